// The whole program apart from the operating system: options, the header
// summary, the listing and the exit status. What it needs from outside comes
// in as an environment, so that a run can also take place in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "byte_source.hpp"
#include "listing_output.hpp"
#include "thread_start.hpp"

namespace kovrel {

struct environment {
    listing_output::writer write_out;                 // standard output
    output_shape out_shape;                           // blocks, or line by line at a terminal
    std::function<void(std::string_view)> write_err;  // standard error
    // The named file, or nullptr when it cannot be opened.
    std::function<std::unique_ptr<byte_source>(const char* name)> open;
    // The pause after each line: false once there is nothing left to wait on.
    std::function<bool()> wait_for_key;
    // How the writing thread is started.
    thread_starter start_thread = start_std_thread;
};

// Runs the program on argv as main() gets it and returns the exit status.
int run(int argc, const char* const* argv, const environment& env);

}  // namespace kovrel
