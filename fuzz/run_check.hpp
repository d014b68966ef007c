// One whole run of the program in-process on arbitrary bytes, and a check of
// what it printed against properties that hold for every input. Shared by the
// fuzz target and by the test that replays its corpus and past findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovrel::fuzz {

// The first byte of `data` chooses how the program is run; the rest is the
// ROM file. Each bit of the first byte:
enum run_choice : std::uint8_t {
    skip_header = 1 << 0,     // -s
    pause = 1 << 1,           // -p, with a key always at hand
    unknown_option = 1 << 2,  // an unrecognised option in front
    unseekable = 1 << 3,      // the file cannot seek, like a pipe
    short_reads = 3 << 4,     // 0: whole blocks; else reads of 1, 3 or 7 bytes
    line_buffered = 1 << 6,   // output as if to a terminal
    failing_output = 1 << 7,  // every write of standard output fails
};

// Runs the program and checks it: empty when every property held, otherwise
// what broke and where.
std::string run_and_check(const std::uint8_t* data, std::size_t size);

}  // namespace kovrel::fuzz
