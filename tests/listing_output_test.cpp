// The output buffer gives its writer every text in the order it was put,
// whole, however the texts fall against the blocks, in each way it writes.
#include "listing_output.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace kovrel {
namespace {

constexpr std::size_t block = 4096;

struct shape_case {
    const char* name;
    output_shape shape;
};

class listing_output_order : public ::testing::TestWithParam<shape_case> {};

TEST_P(listing_output_order, writes_every_text_in_order_whatever_its_size) {
    std::string written;
    listing_output out(
        [&written](std::span<const std::string_view> texts) {
            for (const std::string_view text : texts) written.append(text);
            return 0;
        },
        GetParam().shape);
    std::string expected;
    // Lines, then texts just under, at and over a block, several blocks
    // long, and empty, each time after a few lines so that something is
    // already buffered in front of it.
    char fill = 'a';
    for (const std::size_t size : {std::size_t{1}, block - 1, block, block + 1, 3 * block + 17, std::size_t{0}}) {
        for (int i = 0; i < 5; ++i) {
            const std::string line = std::string(40 + i, fill) + "\n";
            std::memcpy(out.line_space(line.size()), line.data(), line.size());
            out.commit(line.size());
            expected += line;
        }
        const std::string text(size, static_cast<char>(fill + 1));
        out.put(text);
        expected += text;
        fill = static_cast<char>(fill + 2);
    }
    // One character alone between two texts of a block or more.
    const std::string big(block, 'y');
    const std::string bigger(block + 3, 'z');
    out.put(big);
    out.put("x");
    out.put(bigger);
    expected += big + "x" + bigger;
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

INSTANTIATE_TEST_SUITE_P(
    output, listing_output_order,
    ::testing::Values(shape_case{"in_turn", {.block_size = block}},
                      shape_case{"by_a_writing_thread", {.block_size = block, .overlapped = true}},
                      shape_case{"by_a_writing_thread_after_some_written_in_turn",
                                 {.block_size = block, .overlapped = true, .overlap_after = 2 * block + 5}},
                      shape_case{"line_by_line", {.block_size = block, .line_buffered = true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovrel
