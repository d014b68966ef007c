/*
 * Turns the text of cgroup and processor files into two figures: the CPU quota that binds the
 * process, and how many processors were busy over an interval. For the quota, the smallest value
 * so far is handed from one walk up a hierarchy to the next, so the result holds for all of them.
 * For the busy count, a caller takes two readings with read_ticks, some time apart, and gives both
 * to busy_between. Nothing is kept between calls.
 */
#include "cpu_share.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kovrel::cpu_share {
namespace {

// The first `count` numbers in a file (1 or 2); false if it has fewer, as
// cpu.max has where its quota is "max".
bool read_numbers(const std::string& file, int count, long& first, long& second) {
    std::FILE* f = std::fopen(file.c_str(), "re");
    if (f == nullptr) return false;
    const bool read = std::fscanf(f, count == 2 ? "%ld %ld" : "%ld", &first, &second) == count;
    std::fclose(f);
    return read;
}

// The quota set on the group in `dir`, in processors; 0 for none.
double quota_in(const std::string& dir, bool v2) {
    long quota = 0;
    long period = 0;
    long unused = 0;
    const bool set = v2 ? read_numbers(dir + "/cpu.max", 2, quota, period)
                        : read_numbers(dir + "/cpu.cfs_quota_us", 1, quota, unused) &&
                              read_numbers(dir + "/cpu.cfs_period_us", 1, period, unused);
    // A v1 group without a limit has -1 for its quota, which the test for a positive number turns
    // into none. A quota of 150000 over a period of 100000 gives 1.5.
    return set && quota > 0 && period > 0 ? static_cast<double>(quota) / static_cast<double>(period) : 0;
}

// The tightest quota from the group at `path` in the hierarchy mounted at
// `mount` up to the hierarchy's root: a group is held to its parents' too.
double tightest_up_from(const std::string& mount, std::string path, bool v2, double tightest) {
    for (;;) {
        const double quota = quota_in(mount + path, v2);
        if (quota > 0 && (tightest == 0 || quota < tightest)) tightest = quota;
        if (path.empty() || path == "/") return tightest;
        // "/a/b" becomes "/a" and then empty, so the mount point itself is read last, before the
        // loop ends.
        path.erase(path.find_last_of('/'));
    }
}

}  // namespace

double tightest_quota(const std::string& membership, const std::string& root) {
    std::FILE* f = std::fopen(membership.c_str(), "re");
    if (f == nullptr) return 0;
    double tightest = 0;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
        // hierarchy:controllers:path
        std::string_view entry(line.data());
        entry = entry.substr(0, entry.find_first_of("\r\n"));
        const std::size_t first = entry.find(':');
        const std::size_t second = entry.find(':', first + 1);
        // Without a first colon, npos + 1 wraps to 0 and the second search fails as well; both are
        // tested before anything is cut out by position.
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view controllers = entry.substr(first + 1, second - first - 1);
        const std::string path(entry.substr(second + 1));
        if (entry.starts_with("0::")) {
            tightest = tightest_up_from(root, path, true, tightest);
            // Where v1 and v2 are mounted side by side, v2 sits under "unified". A directory that
            // is not there yields no quota, so trying both places changes nothing.
            tightest = tightest_up_from(root + "/unified", path, true, tightest);
        } else if (controllers == "cpu" || controllers.starts_with("cpu,") ||
                   controllers.find(",cpu,") != std::string_view::npos || controllers.ends_with(",cpu")) {
            tightest = tightest_up_from(root + "/" + std::string(controllers), path, false, tightest);
        }
    }
    std::fclose(f);
    return tightest;
}

std::vector<ticks> read_ticks(const std::string& stat, const std::vector<int>& cpus) {
    std::vector<ticks> found;
    std::FILE* f = std::fopen(stat.c_str(), "re");
    if (f == nullptr) return found;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
        std::string_view entry(line.data());
        if (!entry.starts_with("cpu")) break;               // the processors come first
        if (entry.size() < 4 || entry[3] == ' ') continue;  // all of them together
        // cpuN user nice system idle iowait irq softirq steal ...
        ticks t;
        const char* at = line.data() + 3;
        char* end = nullptr;
        t.cpu = static_cast<int>(std::strtol(at, &end, 10));
        if (end == at) continue;
        std::array<std::uint64_t, 8> v{};
        std::size_t read = 0;
        for (; read < v.size(); ++read) {
            at = end;
            v.at(read) = std::strtoull(at, &end, 10);
            if (end == at) break;
        }
        if (read < 4) continue;
        if (std::find(cpus.begin(), cpus.end(), t.cpu) == cpus.end()) continue;
        // Columns after the eighth hold guest time, which Linux already counts in user and nice;
        // adding them would count it twice.
        t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        t.idle = v[3] + v[4];
        found.push_back(t);
    }
    std::fclose(f);
    return found;
}

double busy_between(const std::vector<ticks>& before, const std::vector<ticks>& after) {
    double busy = 0;
    int seen = 0;
    for (const ticks& b : before) {
        const auto a = std::find_if(after.begin(), after.end(), [&](const ticks& t) { return t.cpu == b.cpu; });
        // A counter that went backwards would wrap to a huge number when subtracted, so that
        // processor is left out, as is one missing from the second reading.
        if (a == after.end() || a->busy < b.busy || a->idle < b.idle) continue;
        const std::uint64_t busy_ticks = a->busy - b.busy;
        const std::uint64_t all = busy_ticks + (a->idle - b.idle);
        if (all == 0) continue;
        busy += static_cast<double>(busy_ticks) / static_cast<double>(all);
        ++seen;
    }
    if (seen == 0) return -1;
    // If 3 of 4 processors moved on and their busy shares add up to 1.5, the result is 1.5 * 4 / 3
    // = 2.
    return busy * static_cast<double>(before.size()) / seen;
}

}  // namespace kovrel::cpu_share
