// The output buffer gives its writer every text in the order it was put,
// whole, however the texts fall against the blocks, in each way it writes.
#include "listing_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kovrel {
namespace {

constexpr std::size_t block = 4096;

struct shape_case {
    const char* name;
    output_shape shape;
    // Each write takes its time, so that the blocks filled meanwhile queue
    // up behind it.
    bool slow_writes = false;
};

class listing_output_order : public ::testing::TestWithParam<shape_case> {};

TEST_P(listing_output_order, writes_every_text_in_order_whatever_its_size) {
    std::string written;
    listing_output out(
        [&written](std::span<const std::string_view> texts) {
            if (GetParam().slow_writes)
                for (int i = 0; i < 20000; ++i) std::this_thread::yield();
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
                      shape_case{"by_a_slow_writing_thread", {.block_size = block, .overlapped = true}, true},
                      shape_case{"line_by_line", {.block_size = block, .line_buffered = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether a thread pays, from stretches timed alone and with it (wall and
// CPU seconds): each quarter more CPU time must buy a tenth of the wall
// time, and more than a quarter at least a tenth.
TEST(thread_payoff, asks_a_tenth_of_the_wall_time_for_a_quarter_more_cpu) {
    struct {
        run_cost alone;
        run_cost together;
        bool pays;
    } const cases[] = {
        {{1.0, 1.0}, {0.5, 1.0}, true},                                        // twice as fast for nothing
        {{1.0, 1.0}, {0.95, 1.30}, false},                                     // 30% more CPU, 5% faster
        {{1.0, 1.0}, {0.89, 1.30}, true},                                      // 30% more CPU, 11% faster
        {{1.0, 1.0}, {0.89, 2.00}, true},                                      // more than a quarter: a tenth is enough
        {{1.0, 1.0}, {0.91, 2.00}, false}, {{1.0, 1.0}, {0.95, 1.10}, true},   // 10% more CPU asks 4%
        {{1.0, 1.0}, {0.97, 1.10}, false}, {{1.0, 1.0}, {1.02, 0.95}, false},  // slower, though cheaper
        {{0.0, 0.0}, {1.0, 1.0}, true},  // nothing timed alone: the benefit of the doubt
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thread_pays(std::span(&c.alone, 1), std::span(&c.together, 1)), c.pays)
            << c.together.wall << " wall, " << c.together.cpu << " CPU";
    }
    // One stretch held up by other work does not decide.
    const std::vector<run_cost> alone = {{1.0, 1.0}, {1.0, 1.0}, {9.0, 1.0}};
    const std::vector<run_cost> together = {{0.6, 1.1}, {5.0, 1.1}, {0.6, 1.1}};
    EXPECT_TRUE(thread_pays(alone, together));
}

// A writing thread on a long output, judged by clocks this test keeps: each
// byte put costs 1 of wall and CPU time while the blocks are written in
// turn, and `wall` and `cpu` while the thread writes them. The thread
// writes where it pays, and the filling side does where it does not; both
// ways are timed again after a long stretch, and whoever writes, every byte
// arrives in order.
struct judged_case {
    const char* name;
    double wall;  // per byte put while the thread writes, against 1 in turn
    double cpu;
    bool pays;
};

class judged_writing_thread : public ::testing::TestWithParam<judged_case> {};

TEST_P(judged_writing_thread, writes_where_it_pays_and_leaves_the_writing_where_it_does_not) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t total = 3 * 1024 * kib;
    const judged_case& c = GetParam();
    const std::thread::id filling = std::this_thread::get_id();
    std::atomic<std::uint64_t> put = 0;       // bytes put so far
    std::atomic<bool> thread_writes = false;  // the last write was the thread's
    std::uint64_t arrived = 0;                // written, in order, so far
    bool in_order = true;
    std::vector<std::pair<std::uint64_t, bool>> writes;  // where each write began, and whether the thread made it
    // The clocks move by the bytes put since they were last read, at the
    // rate of whoever writes now; each thread reads its own CPU time.
    std::mutex clock_mutex;
    std::uint64_t put_when_read = 0;
    run_cost spent;  // wall, and the filling side's CPU time
    double thread_cpu = 0;
    cost_clock clock = [&]() -> run_cost {
        const std::lock_guard lock(clock_mutex);
        const auto more = static_cast<double>(put - put_when_read);
        put_when_read = put;
        if (thread_writes) {
            spent.wall += more * c.wall;
            thread_cpu += more * c.cpu;
        } else {
            spent.wall += more;
            spent.cpu += more;
        }
        return {spent.wall, std::this_thread::get_id() == filling ? spent.cpu : thread_cpu};
    };
    const auto byte_at = [](std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 4099) % 26); };
    {
        listing_output out(
            [&](std::span<const std::string_view> texts) {
                const bool thread = std::this_thread::get_id() != filling;
                thread_writes = thread;
                writes.emplace_back(arrived, thread);
                for (const std::string_view t : texts) {
                    for (std::size_t i = 0; i < t.size(); ++i) in_order = in_order && t[i] == byte_at(arrived + i);
                    arrived += t.size();
                }
                return 0;
            },
            // Written in turn up to 256 KiB; timed in stretches of 16 KiB: in
            // turn from 128 KiB, by the thread from 272 KiB, judged at 400
            // KiB; timed again from 2448 KiB, judged at 2720 KiB.
            output_shape{.block_size = 1024,
                         .overlapped = true,
                         .overlap_after = 256 * kib,
                         .timed_bytes = 16 * kib,
                         .timed_again_after = 2048 * kib},
            start_std_thread, clock);
        // A block at a time, so that the clocks, read as each block is handed
        // over, see the bytes put in whole blocks.
        std::string text(1024, ' ');
        for (std::uint64_t at = 0; at < total; at += text.size()) {
            for (std::size_t i = 0; i < text.size(); ++i) text[i] = byte_at(at + i);
            out.put(text);
            put += text.size();
        }
        ASSERT_TRUE(out.flush());
    }
    EXPECT_EQ(arrived, total);
    EXPECT_TRUE(in_order);
    // Who wrote the byte at `at`, in KiB.
    const auto by_the_thread = [&writes](std::uint64_t at) {
        const auto after = std::ranges::upper_bound(writes, std::pair{at * kib, true});
        return std::prev(after)->second;
    };
    EXPECT_FALSE(by_the_thread(100)) << "the first 256 KiB are written in turn";
    EXPECT_TRUE(by_the_thread(300)) << "the thread is timed";
    EXPECT_EQ(by_the_thread(1000), c.pays);
    EXPECT_FALSE(by_the_thread(2500)) << "written in turn, to be timed again";
    EXPECT_TRUE(by_the_thread(2650)) << "the thread timed again";
    EXPECT_EQ(by_the_thread(2900), c.pays);
}

INSTANTIATE_TEST_SUITE_P(output, judged_writing_thread,
                         ::testing::Values(judged_case{"that_pays", 0.6, 1.1, true},
                                           judged_case{"that_saves_nothing_for_more_cpu", 1.0, 1.5, false},
                                           judged_case{"that_is_slower", 1.2, 1.0, false},
                                           judged_case{"that_saves_a_little_for_much", 0.95, 1.5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovrel
