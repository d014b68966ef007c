// The ROM run as the console would run it, headless: the CPU, what it can
// see of the PPU, the APU and the joypads, and the cartridge, with buttons
// pressed as a first-time player would. Nothing is drawn or heard; what
// comes out is what the run saw: which PRG bytes were fetched as code and
// with which banks, and which were read as data. The trace takes these as
// facts. Like the trace, it knows no file, thread or page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "prg_layout.hpp"

namespace kovrel {

struct run_options {
    int frames = 3000;
    std::uint64_t seed = 1;
    bool press_buttons = true;  // false: the joypads read as nothing pressed
    // A person's play instead of the run's own presses: the buttons of each
    // controller, a byte a frame (movie_input.hpp); after its end, none.
    std::span<const std::uint8_t> movie_pad1;
    std::span<const std::uint8_t> movie_pad2;
    bool from_movie = false;
};

// An instruction the run executed in PRG, with the banks of that moment.
struct run_entry {
    std::uint32_t prg = 0;  // offset in PRG
    std::uint16_t address = 0;
    bank_state banks;
    std::int32_t from = -1;  // the PRG offset of the instruction that led here, or -1 (RAM, an interrupt)
};

// Bytes of RAM (or of the work RAM at $6000) the run ran as code, one
// stretch at a time, and the PRG they were copied from where a copy
// showed it: each byte loaded from PRG and stored there by the next
// instruction, the bytes of PRG in a row.
struct ram_code_run {
    std::uint16_t address = 0;
    std::uint16_t length = 0;
    std::int64_t from = -1;  // PRG offset of the first byte's source, or -1
};

// What a run came to, in a few words and figures.
struct run_summary {
    bool ran = false;                // the trace had a run's facts
    run_options asked;               // how it was run
    int frames = 0;                  // frames run to their end
    std::uint64_t instructions = 0;  // instructions run
    std::uint64_t starts = 0;        // PRG bytes run as the first of an instruction
    std::uint32_t ram_code = 0;      // bytes of RAM run as opcodes
    std::vector<ram_code_run> ram_runs;
    std::string stopped;          // why the run stopped before its frames, or ""
    std::string board_not_known;  // the board, where the run does not know it and used the trace's placement
};

struct run_facts {
    // One per PRG byte the file holds: mark::code for a byte fetched as an
    // instruction's, mark::opcode for its first, mark::data for a byte read
    // as data, and the window bits of where it was last seen.
    std::vector<std::uint8_t> marks;
    // Each PRG instruction the run reached other than straight on from the
    // one before (a jump, a branch taken, a call, a return, an interrupt, a
    // switch of banks), once for each set of banks it ran with (up to a
    // few), by the order the run first met them. What runs straight on from
    // these the trace finds by following them.
    std::vector<run_entry> entries;
    run_summary summary;
    std::vector<std::uint8_t> work_ram;  // $6000-$7FFF as the run left it (test ROMs write their results there)
};

// Runs the whole file (an iNES image, header included). A file the run
// cannot start (no PRG, no reset vector in ROM) gets facts with nothing
// seen and the reason in `stopped`.
run_facts run_console(std::span<const std::uint8_t> file, const run_options& options = {});

}  // namespace kovrel
