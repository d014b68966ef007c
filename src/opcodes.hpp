// The 6502 instruction decoder: the table of all 256 opcode values and the
// text of listing lines, one at a time or a run at once. It works on bytes and
// characters only; reading files and writing to the terminal belong to the front end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "instruction_set.hpp"
#include "position.hpp"

namespace kovrel {

// An opcode as the one instruction table has it, for the tools that follow
// the flow of a program rather than print it. `length` is 0 for an
// undocumented opcode.
struct instruction_kind {
    std::string_view mnemonic;
    operation op = operation::jam;
    addressing mode = addressing::implied;
    int length = 0;
    transfer flow = transfer::none;
    access operand = access::none;
};

instruction_kind describe(std::uint8_t opcode);

// Bytes taken by the instruction that starts with each value; 0 when the
// value is not a documented opcode and must not be decoded.
extern const std::array<std::uint8_t, 256> instruction_lengths;

inline int instruction_length(std::uint8_t value) { return instruction_lengths[value]; }

// One instruction as it stands in the stream. `present` counts the bytes the
// stream really held (1 up to the instruction's length): a stream may end
// inside its last instruction.
struct instruction {
    std::uint8_t opcode1 = 0;  // the opcode
    std::uint8_t opcode2 = 0;  // first operand byte, the low byte of an address
    std::uint8_t opcode3 = 0;  // second operand byte, the high byte
    int present = 1;
};

// Room a caller must leave for one line written by format_line.
inline constexpr std::size_t max_line_length = 256;

// Writes the listing line of a documented instruction at `out`, labelled
// page:offset, newline included, and returns the number of characters.
// Bytes the stream did not hold show as "??", and such a line carries no
// annotation, since the annotation would describe bytes that are not there.
std::size_t format_line(char* out, std::int64_t page, std::int32_t offset, const instruction& ins);

// The line of the instruction whose three bytes start at `bytes` (all
// three read, whatever its length), labelled at `at` after its wrap, which
// then moves past it: one step of a listing, as format_line writes it.
// Returns 0 for an undocumented opcode.
std::size_t format_next(char* out, const std::uint8_t* bytes, position& at);

// What format_run took from its bytes and wrote.
struct run_result {
    std::size_t bytes = 0;
    std::size_t chars = 0;
};

// Writes the lines of the instructions at the start of `bytes` into `out`,
// labelled from `at` on, which it moves past them (wrapping before each, as
// a listing does). It stops before an undocumented opcode, before an
// instruction that starts less than three bytes from the end of `bytes`
// (each is read as three bytes, whatever its length), and once `out` has
// less than max_line_length left. The same lines as format_line's, made in
// one go: a long listing is mostly this loop.
run_result format_run(std::span<char> out, std::span<const std::uint8_t> bytes, position& at);

}  // namespace kovrel
