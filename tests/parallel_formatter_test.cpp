// The hand-over between the formatting workers and the run loop, on its own:
// list() over inputs whose ranges' decodings fall in step, never do, or
// meet the listing's end, with ranges short enough to see every edge.
#include "parallel_formatter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kovrel {
namespace {

class bytes_in_memory final : public byte_source {
public:
    explicit bytes_in_memory(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    long read(std::uint8_t* into, std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size() - at_);
        std::memcpy(into, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }
    bool seek(std::uint64_t) override { return false; }
    int error() const override { return 0; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct listed {
    std::string text;
    parallel_formatter::outcome outcome;
    std::uint64_t stopped_at = 0;  // the stream's position after list()
};

// list() from the input's first byte on, with one worker and ranges of
// `range` bytes; the labels count from that byte.
listed list_with_workers(const std::vector<std::uint8_t>& input, std::size_t range) {
    bytes_in_memory file(input);
    rom_stream fp(file);
    listed result;
    {
        listing_output out(
            [&result](std::span<const std::string_view> texts) {
                for (const std::string_view t : texts) result.text.append(t);
                return 0;
            },
            output_shape{.block_size = 4096});
        parallel_formatter formatter(1, range);
        EXPECT_TRUE(formatter.usable());
        EXPECT_TRUE(parallel_formatter::holds_a_range(fp, range));
        result.outcome = formatter.list(fp, out, 0);
        result.stopped_at = fp.position();
        EXPECT_TRUE(out.flush());
    }
    return result;
}

// The vector's bytes, then `more` (push_back, where GCC 12 warns of
// inserting into a vector whose size it knows).
void append(std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> more) {
    for (const std::uint8_t b : more) bytes.push_back(b);
}
void append(std::vector<std::uint8_t>& bytes, std::size_t count, std::uint8_t value) {
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(value);
}

std::string label(std::uint32_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "[00:%04X]", static_cast<unsigned>(offset));
    return text;
}

const std::string nop = "  EA        NOP          ;No Operation\n";
const std::string bit = "  2C 2C 2C  BIT $2C2C\n";
const std::string lda = "  AD 34 12  LDA $1234\n";

std::string nops(std::uint32_t from, std::uint32_t count) {
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) text += label(0x8000 + from + i) + nop;
    return text;
}

// NOPs fall in step from any byte: every range's text is the worker's, and
// the listing stops where the input holds no whole range more, with the
// last range's two bytes after it still to list.
TEST(parallel_formatter, takes_the_workers_text_where_the_decodings_fall_in_step) {
    const std::vector<std::uint8_t> input(5 * 64 + 1, 0xEA);
    const listed l = list_with_workers(input, 64);
    EXPECT_EQ(l.outcome.why, parallel_formatter::stop::input_short);
    EXPECT_TRUE(l.outcome.paid);
    EXPECT_EQ(l.stopped_at, 4 * 64);
    EXPECT_EQ(l.text, nops(0, 4 * 64));
}

// A three-byte instruction at the last byte of each range of 64 runs two
// bytes into the next, which the listing enters at its third byte: the
// worker's decoding from that range's first bytes meets the listing's
// there, and the lines before the meeting (none here) are the run loop's.
TEST(parallel_formatter, enters_a_range_where_the_last_instruction_of_the_one_before_ended) {
    std::vector<std::uint8_t> input(63, 0xEA);
    append(input, {0xAD, 0x34, 0x12});
    append(input, 64 * 3, 0xEA);
    const listed l = list_with_workers(input, 64);
    EXPECT_TRUE(l.outcome.paid);
    const std::string expected = nops(0, 63) + label(0x8000 + 63) + lda + nops(66, 4 * 64 - 66);
    EXPECT_EQ(l.text, expected);
    EXPECT_EQ(l.stopped_at, 4 * 64);
}

// Every byte $2C: decodings from a range's first three bytes go on side by
// side, BIT $2C2C three bytes at a time, and never meet. The worker leaves
// the range; the run loop lists it itself, and list() stops there with
// nothing paid, at the instruction after the last one it listed.
TEST(parallel_formatter, leaves_the_range_to_the_run_loop_where_the_decodings_never_meet) {
    const std::vector<std::uint8_t> input(6 * 64, 0x2C);
    const listed l = list_with_workers(input, 64);
    EXPECT_EQ(l.outcome.why, parallel_formatter::stop::not_paying);
    EXPECT_FALSE(l.outcome.paid);
    ASSERT_EQ(l.stopped_at % 3, 0U);
    std::string expected;
    for (std::uint32_t i = 0; i < l.stopped_at; i += 3) expected += label(0x8000 + i) + bit;
    EXPECT_EQ(l.text, expected);
}

// Code the workers list, then a run of BIT $2C2C: the stretch paid, though
// it ends where a range's decodings never meet.
TEST(parallel_formatter, says_a_stretch_paid_where_it_paid_before_it_stopped) {
    std::vector<std::uint8_t> input(4 * 64 + 8 * 64 + 1, 0x2C);
    std::fill_n(input.begin(), 4 * 64, 0xEA);
    const listed l = list_with_workers(input, 64);
    EXPECT_EQ(l.outcome.why, parallel_formatter::stop::not_paying);
    EXPECT_TRUE(l.outcome.paid);
    ASSERT_GE(l.text.size(), nops(0, 4 * 64).size());
    EXPECT_EQ(l.text.substr(0, nops(0, 4 * 64).size()), nops(0, 4 * 64));
}

// An undocumented opcode inside a range ends the listing: the lines before
// it, and nothing after, whichever decoding made them.
TEST(parallel_formatter, ends_at_an_undocumented_opcode_inside_a_range) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{100}}) {
        std::vector<std::uint8_t> input(6 * 64, 0xEA);
        input[at] = 0x02;
        const listed l = list_with_workers(input, 64);
        EXPECT_EQ(l.outcome.why, parallel_formatter::stop::ended) << at;
        EXPECT_EQ(l.text, nops(0, static_cast<std::uint32_t>(at))) << at;
    }
}

// Ranges shorter than the bytes watched for a meeting, down to one byte,
// where the listing's next instruction may start past the range's end: the
// lines are the listing's all the same, up to where list() stopped.
TEST(parallel_formatter, lists_ranges_shorter_than_an_instruction) {
    std::vector<std::uint8_t> input;
    for (int i = 0; i < 40; ++i) append(input, {0xAD, 0x34, 0x12, 0xEA});
    for (const std::size_t range : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{16}}) {
        const listed l = list_with_workers(input, range);
        EXPECT_NE(l.outcome.why, parallel_formatter::stop::ended) << range;
        std::string expected;
        for (std::uint32_t at = 0; at < l.stopped_at; at += 4) {
            expected += label(0x8000 + at) + lda;
            if (at + 3 < l.stopped_at) expected += label(0x8000 + at + 3) + nop;
        }
        EXPECT_EQ(l.text, expected) << range;
        EXPECT_GT(l.stopped_at, 0U) << range;
    }
}

}  // namespace
}  // namespace kovrel
