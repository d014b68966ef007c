// The position counter that labels each line: where its pages wrap, in the
// real program's listing, and the label of a byte worked out from its place
// alone, on which the side-by-side formatting relies.
#include "position.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support.hpp"

namespace kovrel {
namespace {

// NOPs from 0x8000 on, then `instruction`, then one more NOP: the line of
// the instruction, and the label of the NOP after it.
TEST(position, labels_past_FFFF_continue_on_the_next_page) {
    struct {
        const char* name;
        std::size_t nops;
        test::bytes instruction;
        std::string its_line;
        std::string next_label;
    } const cases[] = {
        {"one_byte_at_FFFF", 0x7FFF, {0xEA}, "[00:FFFF]  EA        NOP          ;No Operation\n", "[01:0001]"},
        {"two_bytes_at_FFFF", 0x7FFF, {0xA0, 0x07}, "[00:FFFF]  A0 07     LDY #$07\n", "[01:0002]"},
        {"three_bytes_at_FFFF", 0x7FFF, {0xAD, 0x34, 0x12}, "[00:FFFF]  AD 34 12  LDA $1234\n", "[01:0003]"},
        {"three_bytes_at_FFFE", 0x7FFE, {0xAD, 0x34, 0x12}, "[00:FFFE]  AD 34 12  LDA $1234\n", "[01:0002]"},
        // Page 1 runs from 0x0001 to 0xFFFF: 0xFFFF one-byte instructions.
        {"second_page_ends", 0x8000 + 0xFFFE, {0xEA}, "[01:FFFF]  EA        NOP          ;No Operation\n", "[02:0001]"},
    };
    test::scratch_dir dir;
    for (const auto& c : cases) {
        test::bytes body(c.nops, 0xEA);
        for (const std::uint8_t b : c.instruction) body.push_back(b);
        body.push_back(0xEA);
        const test::process_result r = test::run_kovrel({"-s", dir.write("rom.nes", test::rom(body))});
        ASSERT_EQ(r.status, 0) << c.name;
        const std::string tail = c.its_line + c.next_label + "  EA        NOP          ;No Operation\n";
        ASSERT_GE(r.out.size(), tail.size()) << c.name;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.name;
    }
}

// The label of the instruction that starts at a given byte of the listing,
// as the wraps of the lines before it leave it: the same whichever
// instructions those were (the test above lists some).
TEST(position, of_a_byte_follows_from_its_place_alone) {
    struct {
        std::uint64_t index;
        std::int64_t page;
        std::int32_t offset;
    } const cases[] = {{0, 0, 0x8000},
                       {0x7FFF, 0, 0xFFFF},
                       {0x8000, 1, 0x0001},
                       {0x8002, 1, 0x0003},
                       {0x8000 + 0xFFFE, 1, 0xFFFF},
                       {0x8000 + 0xFFFF, 2, 0x0001},
                       {0x8000 + 0xFF * 0xFFFF, 0x100, 0x0001}};
    for (const auto& c : cases) {
        const position at = position::of(c.index);
        EXPECT_EQ(at.page, c.page) << c.index;
        EXPECT_EQ(at.offset, c.offset) << c.index;
    }
}

}  // namespace
}  // namespace kovrel
