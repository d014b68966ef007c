// The files kovrel-map writes from a trace, each in the format its owner
// defines: da65's info file, the code/data log FCEUX and Mesen share,
// Mesen's label file, FCEUX's name lists, and the listing of traced code in
// kovrel's own line format. Pure: a trace (and the file's bytes) in, text
// or bytes out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code_trace.hpp"

namespace kovrel {

// The part of the file one info file covers: a bank (16 KiB, 8 KiB on MMC3)
// or the whole of a PRG of up to 32 KiB, at the CPU address where it runs.
struct info_window {
    std::uint64_t offset = 0;  // in the file
    std::uint32_t size = 0;
    std::uint16_t address = 0;
};

// The size of the banks --bank names: 8 KiB where the board switches 8 KiB
// at a time (MMC3), else 16 KiB.
std::uint32_t info_bank_bytes(const prg_layout& layout);

// The window of the bank the vectors are in (all of PRG for NROM), or of
// bank `bank` (of 16 KiB, or 8 KiB on MMC3); nothing where that bank is not
// in the file.
std::optional<info_window> info_window_for(const trace_result& trace, std::optional<int> bank);

// A da65 info file for `window`, naming the ROM as `input_name` so that
// `da65 -i` runs on the .nes file as it is.
std::string da65_info(const trace_result& trace, const info_window& window, std::string_view input_name);

// A code/data log: one byte per PRG byte of the header's size, then one
// per CHR byte (all 0).
std::string code_data_log(const trace_result& trace);

// The same log in Mesen 2's form: "CDLv2", the CRC-32 of the PRG, then a
// byte per PRG byte (bit 0 code, bit 1 data, bit 2 a jump's target, bit 3 a
// routine's entry) and per CHR byte (all 0).
std::string mesen2_code_data_log(const trace_result& trace, std::span<const std::uint8_t> file);

// A code/data log given to the trace, in the form trace_options::known_log
// takes (FCEUX's). Mesen 2's form, told by its "CDLv2", is converted: its
// code is placed in the window the layout can run its bank in. `problem`
// says why the log cannot be used (it was written for another ROM).
struct read_log {
    std::vector<std::uint8_t> bytes;
    bool mesen2 = false;
    std::string problem;
};
read_log read_code_data_log(std::span<const std::uint8_t> log, std::span<const std::uint8_t> file);

// The CRC-32 (as zlib computes it) of the PRG the file holds.
std::uint32_t prg_crc32(std::span<const std::uint8_t> file);

// Mesen's label file (.mlb).
std::string mesen_labels(const trace_result& trace);

struct named_text {
    std::string name;
    std::string text;
};

// FCEUX's name lists: one per 16 KiB bank that has a label, named
// "ROM.N.nl" (N the bank in hexadecimal), and "ROM.ram.nl" for the
// registers, where ROM is the ROM's file name.
std::vector<named_text> fceux_name_lists(const trace_result& trace, std::string_view rom_name);

// The traced code in file order, each line as kovrel lists those bytes at
// that place, each region after a comment naming its entry, and a comment
// for each stretch of data or unknown bytes between them.
std::string traced_listing(const trace_result& trace, std::span<const std::uint8_t> file);

// Beside each line of traced_listing(), one line of the same: empty for a
// comment, and for an instruction its CPU address, its label where it has
// one, and the instruction as source ("$C0E1  reset: JSR sub_D0EC"). The
// hints' comment lines are left out of its count: it goes beside the
// listing of the same trace without the hints' names.
std::string traced_source_lines(const trace_result& trace, std::span<const std::uint8_t> file);

// The ROM as source that ca65 and ld65 rebuild it from, byte for byte: each
// file of the folder by name (main.s, nes.inc, header.s, a .s per bank, the
// trainer, CHR and what follows as .bin files, rom.cfg for ld65, build.sh
// and a Makefile that rebuild it and compare it with `rom_path`).
std::vector<named_text> source_folder(const trace_result& trace, std::span<const std::uint8_t> file,
                                      std::string_view rom_path);

// "1,234".
std::string with_commas(std::uint64_t value);

}  // namespace kovrel
