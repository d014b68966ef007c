// Whether a helper thread pays for what it costs, judged from what the run
// measures of itself: a stretch of work done alone against a like stretch
// done with the thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace kovrel {

// The time a stretch of work took on the clock and the CPU time the whole
// process spent on it, in seconds; or a reading of both clocks.
struct run_cost {
    double wall = 0;
    double cpu = 0;
};

inline run_cost operator-(const run_cost& a, const run_cost& b) { return {a.wall - b.wall, a.cpu - b.cpu}; }
inline run_cost operator*(const run_cost& a, double factor) { return {a.wall * factor, a.cpu * factor}; }

// Reads the steady clock and the calling thread's CPU time; nullptr where
// the run does not judge its threads.
using cost_clock = std::function<run_cost()>;

// The median of each clock over stretches of equal work: on a shared or
// virtual machine a stretch is now and then held up by other work, and the
// median is the stretch as it usually goes.
inline run_cost median_cost(std::span<const run_cost> stretches) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const run_cost& c : stretches) {
        wall.push_back(c.wall);
        cpu.push_back(c.cpu);
    }
    const auto median = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        const std::size_t half = v.size() / 2;
        return v.size() % 2 == 1 ? v[half] : (v[half - 1] + v[half]) / 2;
    };
    return {median(wall), median(cpu)};
}

// `alone` and `together` are the costs of stretches of the same amount and
// kind of work, done alone and with the thread. A thread pays where the
// wall time it saves is worth the CPU time it adds: each quarter more CPU
// time must save a tenth of the wall time, in proportion, and more than a
// quarter more must save at least a tenth. One that saves nothing does not
// pay, whatever it costs: the simpler way wins a tie. Where a side could not be timed
// (no stretch, or no time passed), the thread is given the benefit.
inline bool thread_pays(std::span<const run_cost> alone, std::span<const run_cost> together) {
    const run_cost before = median_cost(alone);
    const run_cost with = median_cost(together);
    if (before.wall <= 0 || before.cpu <= 0 || with.wall <= 0) return true;
    const double cpu = with.cpu / before.cpu;
    const double wall = with.wall / before.wall;
    const double saving_needed = 0.4 * std::clamp(cpu - 1.0, 0.0, 0.25);
    return wall < 1.0 - saving_needed;
}

}  // namespace kovrel
