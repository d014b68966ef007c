// Prints the file offset of each PRG byte the run executed as an opcode,
// one a line, for a ROM run FRAMES frames with no button pressed: what the
// emulator test compares with the opcodes jsnes executes.
//
// usage: run_opcodes ROM FRAMES
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "code_trace.hpp"
#include "console_run.hpp"
#include "ines_header.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: run_opcodes ROM FRAMES\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kovrel::run_options how;
    how.frames = std::atoi(argv[2]);
    how.from_movie = true;  // and no movie: nothing pressed
    const kovrel::run_facts seen = kovrel::run_console(rom, how);
    const std::uint64_t start = kovrel::read_ines_header(rom).prg_start;
    for (std::size_t i = 0; i < seen.marks.size(); ++i)
        if ((seen.marks[i] & kovrel::mark::opcode) != 0)
            std::printf("%llu\n", static_cast<unsigned long long>(start + i));
    return 0;
}
