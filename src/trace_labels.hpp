// The names the map's files give to places: the vectors, the targets of
// calls, jumps, branches and tables, and the NES's PPU, APU and I/O
// registers. The da65 info file, Mesen's label file and FCEUX's name lists
// all use these, so the three agree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code_trace.hpp"

namespace kovrel {

struct code_label {
    std::uint32_t offset = 0;   // in the file
    std::uint16_t address = 0;  // where the CPU reaches it
    std::uint16_t bank = 0;     // 16 KiB bank
    std::string name;           // empty where the hints give a comment only
    std::string comment;        // the hints'
};

// One per traced place something transfers to, and per place the hints
// name or comment, by file offset. A hint's name replaces the trace's.
std::vector<code_label> code_labels(const trace_result& trace);

struct register_name {
    std::uint16_t address;
    std::string_view name;
    std::string_view what;  // a few words, for comments
};

// $2000-$2007 and $4000-$4017, by the names NES programmers use.
std::span<const register_name> hardware_registers();

// kovrel's label for a place in the file, "[00:C0F2]": its position
// counter, which counts from byte 16.
std::string kovrel_place(std::uint64_t offset);

// The number, two hex digits, of the bank (of the board's unit) that holds
// a file offset in PRG: the number the program writes to the mapper.
std::string bank_number(const trace_result& trace, std::uint64_t offset);

// "$C0F2" as the map's texts write a CPU address.
std::string hex_address(std::uint16_t address);
std::string hex(std::uint64_t value, int digits);

}  // namespace kovrel
