// The shape of the output on POSIX systems, by where standard output goes,
// and whether a core is spare for a second thread (the CPU set, the
// cgroups' quotas and the load).
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cpu_share.hpp"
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

// The processors this process may run on.
std::vector<int> usable_cpus() {
    std::vector<int> cpus;
#ifdef CPU_COUNT
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
#endif
    return cpus;
}

}  // namespace

cpu_reading read_cpus() { return {cpu_share::read_ticks("/proc/stat", usable_cpus())}; }

unsigned spare_cores(const cpu_reading* since) {
    const std::vector<int> cpus = usable_cpus();
    unsigned cores = cpus.empty() ? std::thread::hardware_concurrency() : static_cast<unsigned>(cpus.size());
    if (const double quota = cpu_share::tightest_quota("/proc/self/cgroup", "/sys/fs/cgroup"); quota > 0)
        cores = std::min(cores, static_cast<unsigned>(std::max(1.0, std::ceil(quota))));
    // Processors that other work keeps busy: as many as threads are running
    // now, besides this one, or by the last minute's load if that is more.
    // Both count the whole machine; where the process may run on only some
    // of its processors, what those did since `since` (this one's own work
    // among it) can show that the work is elsewhere.
    unsigned busy = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "re")) {
        double load = 0;
        unsigned running = 0;
        if (std::fscanf(f, "%lf %*f %*f %u/", &load, &running) == 2)
            busy = std::max(static_cast<unsigned>(load), running > 0 ? running - 1 : 0);
        std::fclose(f);
    }
    if (since != nullptr && busy > 0) {
        const double here = cpu_share::busy_between(since->ticks, cpu_share::read_ticks("/proc/stat", cpus));
        if (here >= 0) busy = std::min(busy, static_cast<unsigned>(std::max(0.0, std::round(here) - 1.0)));
    }
    return busy >= cores ? 1 : cores - busy;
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

run_cost read_thread_cost() {
    timespec cpu{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const auto wall = std::chrono::steady_clock::now().time_since_epoch();
    return {std::chrono::duration<double>(wall).count(),
            static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9};
}

}  // namespace kovrel::platform
