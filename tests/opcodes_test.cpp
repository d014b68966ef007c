// Single listing lines, straight from the decoder.
#include "opcodes.hpp"

#include "cpu6502.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovrel {
namespace {

// The line for the instruction made of `stream` (opcode first; fewer bytes
// than the instruction takes means the input ended inside it).
std::string line(const std::vector<std::uint8_t>& stream, std::int64_t page = 0, std::int32_t offset = 0x8000) {
    instruction ins;
    // The stream needs at least its opcode: at() throws on an empty one, which fails the test
    // instead of reading past the end.
    ins.opcode1 = stream.at(0);
    if (stream.size() > 1) ins.opcode2 = stream[1];
    if (stream.size() > 2) ins.opcode3 = stream[2];
    ins.present = static_cast<int>(stream.size());
    // format_line gets a bare pointer and no size, so the buffer must hold the longest line there
    // can be. It returns the number of characters written, and the string is cut to that; a result
    // of 0 makes an empty string.
    std::string out(max_line_length, '\0');
    out.resize(format_line(out.data(), page, offset, ins));
    return out;
}

// One instruction and its whole line, final newline included. The streams hold just the
// instruction's own bytes, or fewer where a truncated input is meant. A line without an annotation
// ends right after its operand, with no padding.
struct line_case {
    std::vector<std::uint8_t> stream;
    const char* expected;
};

// The fixture adds nothing of its own. It carries the parameter type, so that the groups of cases
// below, each with its own prefix, share one test body.
class lines : public ::testing::TestWithParam<line_case> {};

// The page and offset keep their defaults, so each line expected from these cases is labelled
// [00:8000]. Spacing counts too: it differs from opcode to opcode, and the exact comparison holds
// each one to its own columns.
TEST_P(lines, are_exact) { EXPECT_EQ(line(GetParam().stream), GetParam().expected); }

// Operands whose opcodes have no annotation. Addresses are stored low byte first, so 00 03 is
// printed as $0300. A branch shows its raw displacement byte and not the address it leads to: F0
// FE is BEQ $FE, although the branch would go back to itself.
INSTANTIATE_TEST_SUITE_P(operands, lines,
                         ::testing::Values(line_case{{0xC1, 0x44}, "[00:8000]  C1 44     CMP ($44, X)\n"},
                                           line_case{{0xD1, 0x44}, "[00:8000]  D1 44     CMP ($44), Y\n"},
                                           line_case{{0xBC, 0x00, 0x03}, "[00:8000]  BC 00 03  LDY $0300, X\n"},
                                           line_case{{0x96, 0x10}, "[00:8000]  96 10     STX $10, Y\n"},
                                           line_case{{0x1E, 0x00, 0x02}, "[00:8000]  1E 00 02  ASL $0200, X\n"},
                                           line_case{{0x2D, 0x00, 0x20}, "[00:8000]  2D 00 20  AND $2000\n"},
                                           line_case{{0x29, 0x0F}, "[00:8000]  29 0F     AND #$0F\n"},
                                           line_case{{0xC0, 0x08}, "[00:8000]  C0 08     CPY #$08\n"},
                                           line_case{{0xE0, 0x08}, "[00:8000]  E0 08     CPX #$08\n"},
                                           line_case{{0xE4, 0x08}, "[00:8000]  E4 08     CPX $08\n"},
                                           line_case{{0x21, 0x80}, "[00:8000]  21 80     AND ($80, X)\n"},
                                           line_case{{0xF0, 0xFE}, "[00:8000]  F0 FE     BEQ $FE\n"},
                                           line_case{{0x6C, 0x34, 0x12}, "[00:8000]  6C 34 12  JMP ($1234)\n"},
                                           line_case{{0x6A}, "[00:8000]  6A        ROR A\n"},
                                           line_case{{0x90, 0x80}, "[00:8000]  90 80     BCC $80\n"},
                                           line_case{{0xB0, 0x00}, "[00:8000]  B0 00     BCS $00\n"}));

// "%X" prints no leading zeros, "%.2X" always two digits.
INSTANTIATE_TEST_SUITE_P(
    annotations, lines,
    ::testing::Values(
        line_case{{0x8D, 0x00, 0x02}, "[00:8000]  8D 00 02  STA $0200    ;Write value in accumulator to $200\n"},
        line_case{{0x8D, 0x00, 0x00}, "[00:8000]  8D 00 00  STA $0000    ;Write value in accumulator to $0\n"},
        line_case{{0x8D, 0x0F, 0x00}, "[00:8000]  8D 0F 00  STA $000F    ;Write value in accumulator to $F\n"},
        // "%X" at each digit boundary: 1, 2, 3 and 4 digits.
        line_case{{0x8D, 0x10, 0x00}, "[00:8000]  8D 10 00  STA $0010    ;Write value in accumulator to $10\n"},
        line_case{{0x8D, 0xFF, 0x00}, "[00:8000]  8D FF 00  STA $00FF    ;Write value in accumulator to $FF\n"},
        line_case{{0x8D, 0x00, 0x01}, "[00:8000]  8D 00 01  STA $0100    ;Write value in accumulator to $100\n"},
        line_case{{0x8D, 0xFF, 0x0F}, "[00:8000]  8D FF 0F  STA $0FFF    ;Write value in accumulator to $FFF\n"},
        line_case{{0x8D, 0x00, 0x10}, "[00:8000]  8D 00 10  STA $1000    ;Write value in accumulator to $1000\n"},
        line_case{{0x8D, 0xFF, 0xFF}, "[00:8000]  8D FF FF  STA $FFFF    ;Write value in accumulator to $FFFF\n"},
        line_case{{0xA2, 0x0F}, "[00:8000]  A2 0F     LDX #$0F     ;Load X with immediate value $F\n"},
        line_case{{0xA2, 0x10}, "[00:8000]  A2 10     LDX #$10     ;Load X with immediate value $10\n"},
        line_case{{0xA9, 0x0F}, "[00:8000]  A9 0F     LDA #$0F     ;Load Accumulator with $F\n"},
        line_case{{0xA9, 0x10}, "[00:8000]  A9 10     LDA #$10     ;Load Accumulator with $10\n"},
        line_case{{0xA5, 0x0F}, "[00:8000]  A5 0F     LDA $0F    ;Load Acc. with operand @ mem. loc. $F\n"},
        line_case{{0xA5, 0x10}, "[00:8000]  A5 10     LDA $10    ;Load Acc. with operand @ mem. loc. $10\n"},
        line_case{{0xA6, 0x0F}, "[00:8000]  A6 0F     LDX $0F      ;Load X with operand @ $00F\n"},
        line_case{{0xA6, 0x10}, "[00:8000]  A6 10     LDX $10      ;Load X with operand @ $0010\n"},
        line_case{{0xB5, 0x0F},
                  "[00:8000]  B5 0F     LDA $0F, X    ;Load Acc. with (operand @ mem. loc. $F + val. in X reg)\n"},
        line_case{{0xB5, 0x10},
                  "[00:8000]  B5 10     LDA $10, X    ;Load Acc. with (operand @ mem. loc. $10 + val. in X reg)\n"},
        line_case{{0xA9, 0x00}, "[00:8000]  A9 00     LDA #$00     ;Load Accumulator with $0\n"},
        line_case{{0xA9, 0xFF}, "[00:8000]  A9 FF     LDA #$FF     ;Load Accumulator with $FF\n"},
        line_case{{0xA2, 0x05}, "[00:8000]  A2 05     LDX #$05     ;Load X with immediate value $5\n"},
        line_case{{0xA5, 0x00}, "[00:8000]  A5 00     LDA $00    ;Load Acc. with operand @ mem. loc. $0\n"},
        line_case{{0xB5, 0x0A},
                  "[00:8000]  B5 0A     LDA $0A, X    ;Load Acc. with (operand @ mem. loc. $A + val. in X reg)\n"},
        line_case{{0xA6, 0x0A}, "[00:8000]  A6 0A     LDX $0A      ;Load X with operand @ $00A\n"},
        line_case{{0xA6, 0x12}, "[00:8000]  A6 12     LDX $12      ;Load X with operand @ $0012\n"},
        line_case{{0x30, 0x05}, "[00:8000]  30 05     BMI $05      ;Branch on result minus $0005\n"},
        line_case{{0x70, 0x00}, "[00:8000]  70 00     BVS $00      ;Branch on overflow set to $0000\n"},
        line_case{{0xC6, 0x01}, "[00:8000]  C6 01     DEC $01    ;Decrement operand @ $0001 by one\n"},
        line_case{{0xCE, 0x00, 0x00}, "[00:8000]  CE 00 00  DEC $0000    ;Decrement operand @ $0000 by one\n"},
        line_case{{0xAE, 0x05, 0x00}, "[00:8000]  AE 05 00  LDX $0005     ;Load X with operand @ 0005\n"}));

// The input ended inside the instruction: the missing bytes are shown as "??"
// and the annotation, which would describe them, is left out.
INSTANTIATE_TEST_SUITE_P(truncated, lines,
                         ::testing::Values(line_case{{0x8D, 0x05}, "[00:8000]  8D 05 ??  STA $??05\n"},
                                           line_case{{0x8D}, "[00:8000]  8D ?? ??  STA $????\n"},
                                           line_case{{0xA9}, "[00:8000]  A9 ??     LDA #$??\n"},
                                           line_case{{0xD0}, "[00:8000]  D0 ??     BNE $??\n"},
                                           line_case{{0xB5}, "[00:8000]  B5 ??     LDA $??, X\n"},
                                           line_case{{0x20, 0x00}, "[00:8000]  20 00 ??  JSR $??00\n"},
                                           line_case{{0x6C, 0xFF}, "[00:8000]  6C FF ??  JMP ($??FF)\n"},
                                           line_case{{0x91}, "[00:8000]  91 ??     STA ($?\?), Y\n"},
                                           line_case{{0x79, 0x01}, "[00:8000]  79 01 ??   ADC $??01, Y\n"},
                                           line_case{{0x69}, "[00:8000]  69 ??    ADC #$??\n"}));

TEST(labels, show_page_and_offset_with_at_least_two_and_four_digits) {
    // Small numbers are padded with zeros, the page to two digits and the offset to four.
    EXPECT_EQ(line({0xEA}, 0x01, 0x0001), "[01:0001]  EA        NOP          ;No Operation\n");
    // The largest page and offset that still fit a label of the usual nine characters.
    EXPECT_EQ(line({0xEA}, 0xFF, 0xFFFF), "[FF:FFFF]  EA        NOP          ;No Operation\n");
    // A third page digit makes the label one character longer and moves the rest of the line
    // along. Nothing is cut off to keep the columns.
    EXPECT_EQ(line({0xEA}, 0x100, 0x0003), "[100:0003]  EA        NOP          ;No Operation\n");
    // Pages wider than 16 bits are printed in full, here five digits, while the offset keeps its
    // four.
    EXPECT_EQ(line({0x00}, 0x12345, 0x00AB), "[12345:00AB]  00        BRK           ;Force Break\n");
}

// Lines made many at a time: what format_run wrote, and where it stopped.
struct run_case {
    // Becomes part of the test's name through the generator at the end of the list, so it has to
    // be unique there and made of letters, digits and underscores.
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Left as {} in some cases, which by their expected labels means page 0, offset $8000.
    position start;
    // A line is begun only while max_line_length characters are free, however short it turns out.
    // With max_line_length + 10, the first NOP line takes 9 + 39 = 48, which leaves
    // max_line_length - 38, and the run stops although input remains.
    std::size_t room;  // characters of output it may use
    std::string expected;
    // Counts whole instructions only. The bytes after them are untouched, and a caller has to
    // offer them again or deal with them in another way.
    std::size_t bytes_taken;
    // Where the next line's label would stand, so that a second run can carry on from it. When the
    // offset passes $FFFF, the page goes up by one and $FFFF is taken off: three bytes from
    // 00:FFFF lead to 01:0003, and one byte from FF:FFFF leads to 100:0001.
    position end;
};

class runs : public ::testing::TestWithParam<run_case> {};

// Three things end a run: fewer than three bytes left, an opcode without a line, or too little
// room. The cases check the text together with both counters, since a run that printed the right
// lines but reported the wrong position would make the next one repeat or skip instructions.
TEST_P(runs, make_the_lines_and_stop_where_they_must) {
    const run_case& c = GetParam();
    // The string's size is the room: format_run is given no other limit.
    std::string out(c.room, '\0');
    // A copy, because format_run moves the position on in place and the case itself is constant.
    position at = c.start;
    const run_result done = format_run(out, c.bytes, at);
    // Only the first done.chars characters are the result. What lies behind them in the buffer is
    // not checked.
    EXPECT_EQ(out.substr(0, done.chars), c.expected);
    EXPECT_EQ(done.bytes, c.bytes_taken);
    EXPECT_EQ(at.page, c.end.page);
    EXPECT_EQ(at.offset, c.end.offset);
}

// The line without its label, so that each case can put its own in front, whether nine characters
// wide or ten.
const std::string nop = "  EA        NOP          ;No Operation\n";

// Each case is built so that only one reason can stop it. The undocumented opcode, for one, still
// has four bytes from itself on and plenty of room, so neither shortage can be the cause. In the
// first case seven bytes come in, two instructions take 2 + 3 = 5, and the two left are one short
// of the three needed to go on.
INSTANTIATE_TEST_SUITE_P(lines, runs,
                         ::testing::Values(
                             // Every instruction is read as three bytes: the last two bytes are
                             // left, even where they hold a whole instruction.
                             run_case{"leaves_the_last_two_bytes",
                                      {0xA9, 0x10, 0x8D, 0x00, 0x20, 0xEA, 0xEA},
                                      {},
                                      1024,
                                      "[00:8000]  A9 10     LDA #$10     ;Load Accumulator with $10\n"
                                      "[00:8002]  8D 00 20  STA $2000    ;Write value in accumulator to $2000\n",
                                      5,
                                      {0, 0x8005}},
                             run_case{"stops_before_an_undocumented_opcode",
                                      {0xEA, 0x02, 0xEA, 0xEA, 0xEA},
                                      {},
                                      1024,
                                      "[00:8000]" + nop,
                                      1,
                                      {0, 0x8001}},
                             // Room for one line more than max_line_length leaves: one line.
                             run_case{"stops_when_the_room_runs_short",
                                      {0xEA, 0xEA, 0xEA, 0xEA},
                                      {},
                                      max_line_length + 10,
                                      "[00:8000]" + nop,
                                      1,
                                      {0, 0x8001}},
                             run_case{"wraps_at_the_end_of_a_page",
                                      {0xEA, 0xAD, 0x34, 0x12, 0xEA, 0xEA, 0xEA},
                                      {0, 0xFFFE},
                                      1024,
                                      "[00:FFFE]" + nop + "[00:FFFF]  AD 34 12  LDA $1234\n[01:0003]" + nop,
                                      5,
                                      {1, 0x0004}},
                             // Past page FF the page has three digits.
                             run_case{"widens_the_label_past_page_FF",
                                      {0xEA, 0xEA, 0xEA, 0xEA},
                                      {0xFF, 0xFFFF},
                                      1024,
                                      "[FF:FFFF]" + nop + "[100:0001]" + nop,
                                      2,
                                      {0x100, 0x0002}},
                             // From a wide label on: each instruction's length from its own opcode.
                             run_case{"lists_on_from_a_wide_label",
                                      {0x24, 0x07, 0xEA, 0xAD, 0x34, 0x12, 0xEA, 0xEA},
                                      {0x100, 0x0001},
                                      1024,
                                      "[100:0001]  24 07     BIT $07\n[100:0003]" + nop +
                                          "[100:0004]  AD 34 12  LDA $1234\n",
                                      6,
                                      {0x100, 0x0007}},
                             // Room for exactly one line, labels wide: that line.
                             run_case{"fills_room_for_exactly_one_wide_line",
                                      {0xEA, 0xEA, 0xEA, 0xEA},
                                      {0x100, 0x0001},
                                      max_line_length,
                                      "[100:0001]" + nop,
                                      1,
                                      {0x100, 0x0002}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(table, undocumented_values_have_no_length_and_no_line) {
    for (std::uint8_t value : {0x02, 0x03, 0x1A, 0x80, 0x89, 0x9C, 0x9E, 0xEB, 0xFF}) {
        // Zero marks an opcode that is not listed. Code that steps through the input by this
        // length has to check for it, or it would stay on the same byte forever. The cast makes a
        // failure print the number and not a character.
        EXPECT_EQ(instruction_length(value), 0) << int(value);
        // format_line writes nothing for these, not even a label, which is how a caller can tell
        // that the listing has to end.
        EXPECT_EQ(line({value}), "") << int(value);
    }
}

// One opcode for each kind of operand: none or the accumulator makes 1 byte, a one-byte operand 2,
// a 16-bit address 3. An index register is part of the opcode and adds no byte.
TEST(table, length_follows_the_addressing_mode) {
    // The processor skips a byte after BRK when it returns, but the listing counts the opcode
    // alone, so that byte is decoded as the next instruction.
    EXPECT_EQ(instruction_length(0x00), 1);  // BRK
    EXPECT_EQ(instruction_length(0x0A), 1);  // ASL A
    EXPECT_EQ(instruction_length(0xC6), 2);  // DEC zero page
    // The opcode and a signed displacement of one byte.
    EXPECT_EQ(instruction_length(0x10), 2);  // BPL
    // Both indirect forms with an index name a zero page location, so one byte of address is
    // enough. JMP's indirect form below takes a full 16-bit address and is 3 long.
    EXPECT_EQ(instruction_length(0xA1), 2);  // LDA (zp, X)
    EXPECT_EQ(instruction_length(0xB1), 2);  // LDA (zp), Y
    EXPECT_EQ(instruction_length(0x6C), 3);  // JMP (abs)
    EXPECT_EQ(instruction_length(0xBE), 3);  // LDX abs, Y
}

// The listing, the trace and the run read one instruction set: where the
// CPU's table and the decoder's both know an opcode, they say the same.
TEST(table, the_cpu_runs_each_documented_opcode_as_the_decoder_names_it) {
    int documented = 0;
    for (int v = 0; v < 256; ++v) {
        const instruction_kind k = describe(static_cast<std::uint8_t>(v));
        if (k.length == 0) {
            EXPECT_EQ(k.op, operation::jam) << v;
            continue;
        }
        ++documented;
        EXPECT_EQ(cpu_opcodes[v].op, k.op) << v;
        EXPECT_EQ(cpu_opcodes[v].mode, k.mode) << v;
    }
    EXPECT_EQ(documented, 151);
    EXPECT_EQ(describe(0x6C).flow, transfer::jump_indirect);
    EXPECT_EQ(describe(0x4C).operand, access::none);  // JMP names no data
    EXPECT_EQ(describe(0x2C).operand, access::read);  // BIT
    EXPECT_EQ(describe(0x9D).operand, access::write);
    EXPECT_EQ(describe(0x3E).operand, access::modify);
    EXPECT_EQ(describe(0x0A).operand, access::none);  // ASL A
}

}  // namespace
}  // namespace kovrel
