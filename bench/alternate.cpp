// Times commands against each other, one run of each in turn, so that a
// machine whose speed drifts (a virtual machine's does, by tens of percent
// over a minute) slows them all alike and their ratios still hold. Running
// all the runs of one command and then all of the next, as most timing
// tools do, lets the drift land on one of them.
//
// Each round runs every command once, starting one further along the list
// each time; three rounds warm up first. Standard input is /dev/null, and
// standard output goes to DEST:
//   pipe   a pipe this program drains, as `kovrel ... | less` would read it
//   PATH   the file or device, truncated before each run (not timed)
// For each command it prints one line, in milliseconds:
//   median-wall min-wall max-wall median-cpu
// where the CPU time is user + system, children included.
//
// usage: alternate RUNS DEST -- COMMAND [ARG...] [-- COMMAND [ARG...]]...
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

struct timing {
    double wall = 0;
    double cpu = 0;
};

// One run of `command` with its output going where `dest` says.
bool run_once(char* const* command, std::string_view dest, timing& t) {
    int out = -1;
    int drain = -1;
    if (dest == "pipe") {
        std::array<int, 2> ends{};
        if (pipe(ends.data()) != 0) return false;
        drain = ends[0];
        out = ends[1];
    } else {
        out = open(std::string(dest).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) return false;
    }
    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        execvp(command[0], command);
        _exit(127);
    }
    close(out);
    if (drain >= 0) {
        static std::array<char, 1 << 17> sink;
        while (read(drain, sink.data(), sink.size()) > 0) {
        }
        close(drain);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return false;
    t.wall = now_ms() - start;
    t.cpu = ms(usage.ru_utime) + ms(usage.ru_stime);
    // kovrel ends with 1 at a bad opcode; only a command that could not run fails here.
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: alternate RUNS DEST -- COMMAND [ARG...] [-- COMMAND [ARG...]]...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string_view dest = argv[2];
    // The commands, each a null-terminated argv: "--" marks each start.
    std::vector<std::vector<char*>> commands;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
        } else {
            commands.back().push_back(argv[i]);
        }
    }
    for (auto& c : commands) {
        if (c.empty()) {
            std::fprintf(stderr, "alternate: an empty command\n");
            return 2;
        }
        c.push_back(nullptr);
    }
    const std::size_t n = commands.size();
    std::vector<std::vector<double>> wall(n);
    std::vector<std::vector<double>> cpu(n);
    constexpr int warm_up = 3;
    for (int round = -warm_up; round < runs; ++round) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = (i + static_cast<std::size_t>(round + warm_up)) % n;
            timing t;
            if (!run_once(commands[k].data(), dest, t)) {
                std::fprintf(stderr, "alternate: %s could not be run\n", commands[k][0]);
                return 1;
            }
            if (round < 0) continue;
            wall[k].push_back(t.wall);
            cpu[k].push_back(t.cpu);
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        std::printf("%.3f %.3f %.3f %.3f\n", median(wall[k]), *std::min_element(wall[k].begin(), wall[k].end()),
                    *std::max_element(wall[k].begin(), wall[k].end()), median(cpu[k]));
    }
    return 0;
}
