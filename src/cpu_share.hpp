// How much of the machine this process may use, from the files Linux keeps
// about it: the cgroups' CPU quotas and the processors' busy and idle time.
// The paths are parameters so that the reading can be tried on files made
// for the purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovrel::cpu_share {

// The tightest CPU quota, in processors, on the way from the process's
// cgroups (as `membership`, /proc/self/cgroup, lists them) up to the roots
// of their hierarchies under `root` (/sys/fs/cgroup): cpu.max under cgroup
// v2, cpu.cfs_quota_us and cpu.cfs_period_us under v1's cpu controller.
// 0 where no group on the way has one.
double tightest_quota(const std::string& membership, const std::string& root);

// A processor's time so far, in clock ticks.
struct ticks {
    int cpu = -1;
    std::uint64_t busy = 0;  // user, nice, system, irq, softirq, steal
    std::uint64_t idle = 0;  // idle, iowait
};

// The time of each of the processors `cpus` from `stat` (/proc/stat); those
// it does not list are left out.
std::vector<ticks> read_ticks(const std::string& stat, const std::vector<int>& cpus);

// How many of the processors were busy between two readings, from those
// whose time moved on by a tick or more, and counted for all of `before`;
// -1 where none did (a reading only ticks apart).
double busy_between(const std::vector<ticks>& before, const std::vector<ticks>& after);

}  // namespace kovrel::cpu_share
