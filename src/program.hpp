// The whole program apart from the operating system: options, the header
// summary, the listing and the exit status. What it needs from outside comes
// in as an environment, so that a run can also take place in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "byte_source.hpp"
#include "listing_output.hpp"
#include "thread_payoff.hpp"
#include "thread_start.hpp"

namespace kovrel {

struct environment {
    listing_output::writer write_out;                 // standard output
    output_shape out_shape;                           // blocks, or line by line at a terminal
    std::function<void(std::string_view)> write_err;  // standard error
    // The named file, or nullptr when it cannot be opened, with the reason
    // in `error` (an errno value).
    std::function<std::unique_ptr<byte_source>(const char* name, int& error)> open;
    // The pause after each line: false once there is nothing left to wait on.
    std::function<bool()> wait_for_key;
    // Standard error goes where standard output goes (2>&1, or one
    // terminal): a message then starts on a line of its own.
    bool err_shares_out = false;
    // Warn on standard error where the file does not start as an iNES image
    // does (the command line and the page; not the fuzzer).
    bool warn_if_no_ines = false;
    // Threads that may format long listings side by side (0: the run loop
    // formats alone), the bytes of input each takes at a time, and the bytes
    // of input the run loop lists alone before they start.
    unsigned formatting_threads = 0;
    std::size_t formatting_range_bytes = 16384;
    std::uint64_t formatting_after = 0;
    // Where the input's size is known, the bytes that must be left after
    // those for the threads to pay for their start; fewer, and the run loop
    // lists them alone.
    std::uint64_t formatting_left = 0;
    // Called once while the run lists alone, some way ahead of where the
    // formatting threads may start: what the processors do in between
    // tells whether one is free for them.
    std::function<void()> ahead_of_threads = nullptr;
    // How the writing and formatting threads are started.
    thread_starter start_thread = start_std_thread;
    // The clocks by which the writing thread is judged (the steady one, and
    // the calling thread's CPU time); nullptr: it is not judged.
    cost_clock read_cost = nullptr;
};

// What the program says where memory runs out, wherever that happens.
inline constexpr std::string_view out_of_memory_message = "kovrel: out of memory\n";

// Runs the program on argv as main() gets it and returns the exit status.
int run(int argc, const char* const* argv, const environment& env);

}  // namespace kovrel
