// The shape of the output on POSIX systems, by where standard output goes,
// and whether a core is spare for a second thread (the CPU set, the
// cgroup's quota and the load).
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.hpp"

namespace kovrel::platform {

namespace {

// Makes the pipe on standard output hold up to `wanted` bytes, as far as the
// system lets us, and returns what it holds now (0 if it cannot tell).
std::size_t enlarge_pipe(std::size_t wanted) {
#ifdef F_SETPIPE_SZ
    long most = static_cast<long>(wanted);
    if (std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
        long allowed = 0;
        if (std::fscanf(limit, "%ld", &allowed) == 1 && allowed > 0 && allowed < most) most = allowed;
        std::fclose(limit);
    }
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(most));  // refused quietly: the pipe stays as it is
    const int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
#else
    (void)wanted;
    return 0;
#endif
}

// The first `count` numbers in a file (1 or 2); false if it has fewer,
// as cpu.max has where its quota is "max".
bool read_numbers(const std::string& file, int count, long& first, long& second) {
    std::FILE* f = std::fopen(file.c_str(), "re");
    if (f == nullptr) return false;
    const bool read = std::fscanf(f, count == 2 ? "%ld %ld" : "%ld", &first, &second) == count;
    std::fclose(f);
    return read;
}

// The CPU time the process's cgroup may have, in processors (0: no limit):
// cpu.max under cgroup v2, cpu.cfs_quota_us under v1's cpu controller.
unsigned cpu_quota() {
    std::FILE* membership = std::fopen("/proc/self/cgroup", "re");
    if (membership == nullptr) return 0;
    long quota = 0;
    long period = 0;
    bool limited = false;
    std::array<char, 512> line{};
    while (!limited && std::fgets(line.data(), static_cast<int>(line.size()), membership) != nullptr) {
        // hierarchy:controllers:path
        std::string_view entry(line.data());
        entry = entry.substr(0, entry.find_first_of("\r\n"));
        const std::size_t first = entry.find(':');
        const std::size_t second = entry.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view controllers = entry.substr(first + 1, second - first - 1);
        const std::string path(entry.substr(second + 1));
        if (entry.starts_with("0::")) {
            limited = read_numbers("/sys/fs/cgroup" + path + "/cpu.max", 2, quota, period) ||
                      read_numbers("/sys/fs/cgroup/unified" + path + "/cpu.max", 2, quota, period);
        } else if (controllers == "cpu" || controllers.starts_with("cpu,")) {
            const std::string dir = "/sys/fs/cgroup/" + std::string(controllers) + path;
            long unused = 0;
            limited = read_numbers(dir + "/cpu.cfs_quota_us", 1, quota, unused) &&
                      read_numbers(dir + "/cpu.cfs_period_us", 1, period, unused);
        }
        limited = limited && quota > 0 && period > 0;  // "max" or -1: no limit
    }
    std::fclose(membership);
    return limited ? static_cast<unsigned>(std::max(1L, (quota + period - 1) / period)) : 0;
}

}  // namespace

unsigned spare_cores() {
    unsigned cores = std::thread::hardware_concurrency();
#ifdef CPU_COUNT
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (const unsigned quota = cpu_quota(); quota > 0) cores = std::min(cores, quota);
    // Processors that other work keeps busy: as many as threads are running
    // now, besides this one, or by the last minute's load if that is more.
    if (std::FILE* f = std::fopen("/proc/loadavg", "re")) {
        double load = 0;
        unsigned running = 0;
        if (std::fscanf(f, "%lf %*f %*f %u/", &load, &running) == 2) {
            const unsigned busy = std::max(static_cast<unsigned>(load), running > 0 ? running - 1 : 0);
            cores = busy >= cores ? 1 : cores - busy;
        }
        std::fclose(f);
    }
    return cores;
}

// Measured on long listings, for the time and the CPU time they take:
// - To a file, writing costs more than formatting, so the two overlap, in
//   blocks of 512 KiB; smaller ones cost a hand-over between the threads
//   each, and the CPU time for it. The first 32 MiB are written in turn: a
//   ROM of up to 1 MiB (about 20 MiB of listing) gained nothing from a
//   writing thread and took more CPU time with it.
// - Through a pipe, a larger pipe lets each write move more at once; blocks
//   of half of it went fastest. A writing thread made the run a quarter
//   faster for half as much CPU time again, where the run without it is
//   already faster than cat; so there is none.
// - To /dev/null or a device the output costs next to nothing, and the
//   formatting is what the run waits for.
output_shape prepare_stdout() {
    output_shape shape;
    struct stat out {};
    if (::isatty(STDOUT_FILENO) == 1) {
        shape.line_buffered = true;
    } else if (::fstat(STDOUT_FILENO, &out) != 0) {
        return shape;
    } else if (S_ISREG(out.st_mode)) {
        shape.block_size = std::size_t{512} * 1024;
        shape.overlapped = true;
        shape.overlap_after = std::size_t{32} << 20;
    } else if (S_ISFIFO(out.st_mode)) {
        shape.block_size = std::max(shape.block_size, enlarge_pipe(std::size_t{1} << 20) / 2);
    } else if (S_ISCHR(out.st_mode)) {
        shape.formatting_bound = true;
    }
    return shape;
}

}  // namespace kovrel::platform
