// The 6502 instruction decoder: the table of all 256 opcode values and the
// text of one listing line. It works on bytes and characters only; reading
// files and writing to the terminal belong to the front end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kovrel {

// How an instruction names its operand. The operand text after the mnemonic
// is given for each, with ll the first operand byte and hh the second.
enum class addressing : std::uint8_t {
    implied,           // nothing
    accumulator,       // " A"
    immediate,         // " #$ll"
    zero_page,         // " $ll"
    zero_page_x,       // " $ll, X"
    zero_page_y,       // " $ll, Y"
    relative,          // " $ll", the branch offset as stored, no target computed
    indexed_indirect,  // " ($ll, X)"
    indirect_indexed,  // " ($ll), Y"
    absolute,          // " $hhll"
    absolute_x,        // " $hhll, X"
    absolute_y,        // " $hhll, Y"
    indirect,          // " ($hhll)", JMP only
};

// Bytes an instruction takes in the stream, opcode included. Derived from the
// addressing mode alone, so that the two can never disagree.
constexpr int length_of(addressing mode) {
    switch (mode) {
        case addressing::implied:
        case addressing::accumulator:
            return 1;
        case addressing::absolute:
        case addressing::absolute_x:
        case addressing::absolute_y:
        case addressing::indirect:
            return 3;
        default:
            return 2;
    }
}

// What fills the one conversion an annotation text may hold.
enum class fill : std::uint8_t {
    none,   // the text has no conversion
    ll,     // the first operand byte
    hh_ll,  // the second operand byte, then the first ("%.2X%.2X")
    temp,   // the 16-bit address hh * 256 + ll
};

// The comment some lines carry after the operand: `blanks` spaces, then the
// text, whose conversion ("%.2X", "%.2X%.2X" or "%X") is filled as `with` says.
struct annotation {
    std::uint8_t blanks = 0;
    std::string_view text;
    fill with = fill::none;
};

struct opcode {
    constexpr opcode() = default;  // an undocumented opcode
    constexpr opcode(std::string_view mnemonic_, addressing mode_, annotation note_ = {}, int column_shift_ = 0)
        : mnemonic(mnemonic_), mode(mode_), note(note_), column_shift(static_cast<std::int8_t>(column_shift_)) {}

    std::string_view mnemonic;  // empty for an undocumented opcode
    addressing mode = addressing::implied;
    annotation note;
    // Blanks after the bytes field, relative to the regular number: a handful
    // of lines stand one column left or right of the others.
    std::int8_t column_shift = 0;

    constexpr bool documented() const { return !mnemonic.empty(); }
    constexpr int length() const { return length_of(mode); }
};

extern const std::array<opcode, 256> opcode_table;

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

}  // namespace kovrel
