// The program run in-process, with its input and outputs in memory: the
// fuzz target's seed corpus and past findings, and inputs that fail to read.
#include "program.hpp"
#include "opcodes.hpp"
#include "parallel_formatter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "run_check.hpp"
#include "support.hpp"

namespace kovrel {
namespace {

std::vector<std::filesystem::path> fuzz_cases() {
    std::vector<std::filesystem::path> files;
    for (const char* dir : {"corpus", "regressions"})
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KOVREL_FUZZ_CASES) / dir))
            // Hidden files (.gitkeep) are the repository's, not fuzz cases.
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with('.'))
                files.push_back(entry.path());
    return files;
}

class fuzz_case : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(fuzz_case, every_listing_property_holds) {
    std::ifstream in(GetParam(), std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(fuzz::run_and_check(data.data(), data.size()), "");
}

INSTANTIATE_TEST_SUITE_P(corpus_and_findings, fuzz_case, ::testing::ValuesIn(fuzz_cases()), [](const auto& info) {
    std::string name = info.param.parent_path().filename().string() + "_" + info.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// Gives `good` bytes, then fails the way a disk read can.
class failing_file final : public byte_source {
public:
    explicit failing_file(std::vector<std::uint8_t> good, int error = EIO) : good_(std::move(good)), error_(error) {}
    long read(std::uint8_t* into, std::size_t size) override {
        if (given_ == good_.size()) return -1;
        const std::size_t n = std::min(size, good_.size() - given_);
        std::memcpy(into, good_.data() + given_, n);
        given_ += n;
        return static_cast<long>(n);
    }
    bool seek(std::uint64_t) override { return false; }
    int error() const override { return error_; }

private:
    std::vector<std::uint8_t> good_;
    int error_;
    std::size_t given_ = 0;
};

struct captured {
    std::string out;
    std::string err;
    int status = -1;
};

// An environment whose standard output and error are kept in `c`.
environment writing_into(captured& c) {
    environment env;
    env.write_out = [&c](std::span<const std::string_view> texts) {
        for (const std::string_view text : texts) c.out.append(text);
        return 0;
    };
    env.write_err = [&c](std::string_view text) { c.err.append(text); };
    return env;
}

captured run_on(std::vector<std::uint8_t> file) {
    captured c;
    environment env = writing_into(c);
    env.open = [&file](const char*, int&) { return std::make_unique<failing_file>(file); };
    env.wait_for_key = [] { return true; };
    const char* argv[] = {"kovrel", "-s", "game.nes"};
    c.status = run(3, argv, env);
    return c;
}

TEST(read_error, after_some_of_the_listing_keeps_it_and_fails_with_a_message) {
    std::vector<std::uint8_t> file = {'N', 'E', 'S', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), {0xEA, 0xA9, 0x05});
    const captured c = run_on(file);
    EXPECT_EQ(c.out, test::banner +
                         "[00:8000]  EA        NOP          ;No Operation\n"
                         "[00:8001]  A9 05     LDA #$05     ;Load Accumulator with $5\n");
    EXPECT_EQ(c.err, "kovrel: cannot read game.nes: Input/output error\n");
    EXPECT_EQ(c.status, 1);
}

// Serves `parts` one after the other, none of them together in one read,
// then reports the end. An empty part is an end the source reports early,
// as a terminal does after Ctrl-D. It tells its size, as a regular file
// does, where asked to.
class parted_file final : public byte_source {
public:
    explicit parted_file(std::vector<std::vector<std::uint8_t>> parts, bool tells_size = false)
        : parts_(std::move(parts)) {
        if (!tells_size) return;
        size_ = 0;
        for (const std::vector<std::uint8_t>& part : parts_) *size_ += part.size();
    }
    long read(std::uint8_t* into, std::size_t size) override {
        if (next_ == parts_.size()) return 0;
        const std::vector<std::uint8_t>& part = parts_[next_];
        const std::size_t n = std::min(size, part.size() - given_);
        if (n > 0) std::memcpy(into, part.data() + given_, n);
        given_ += n;
        if (given_ == part.size()) {
            ++next_;
            given_ = 0;
        }
        return static_cast<long>(n);
    }
    bool seek(std::uint64_t) override { return false; }
    int error() const override { return 0; }
    std::optional<std::uint64_t> size() const override { return size_; }

private:
    std::vector<std::vector<std::uint8_t>> parts_;
    std::optional<std::uint64_t> size_;
    std::size_t next_ = 0;
    std::size_t given_ = 0;  // of the part next_
};

// Runs `kovrel -s game.nes` in `env` on `file`, read whole, and returns the
// exit status.
int run_whole(environment& env, const std::vector<std::uint8_t>& file, bool tells_size = false) {
    env.open = [&file, tells_size](const char*, int&) {
        return std::make_unique<parted_file>(std::vector<std::vector<std::uint8_t>>{file}, tells_size);
    };
    const char* argv[] = {"kovrel", "-s", "game.nes"};
    return run(3, argv, env);
}

// A read error part-way through a long listing, with standard error joined
// to standard output as `2>&1` joins them: every line made before the error
// is written, whole, and then the message, last, on a line of its own. The
// listing is the one a file ending where the error struck gives.
struct read_error_case {
    const char* name;
    unsigned formatting_threads;
    output_shape shape;
};

class read_error_part_way : public ::testing::TestWithParam<read_error_case> {};

std::vector<std::uint8_t> listing_rom() {
    test::bytes body;
    for (int i = 0; i < 30000; ++i) body.insert(body.end(), {0xEA, 0xA9, 0x0F, 0x8D, 0x00, 0x10});
    return test::rom(body);
}

TEST_P(read_error_part_way, writes_every_line_made_then_the_message) {
    const std::vector<std::uint8_t> file = listing_rom();
    // Where the reads fail: early in the first block, at the end of the
    // first block the input is read in, inside a three-byte instruction,
    // and near the end.
    for (const std::size_t good : {std::size_t{16 + 100}, std::size_t{65536}, std::size_t{16 + 6000 * 6 + 5},
                                   std::size_t{65536 + 16 + 7}, file.size() - 5}) {
        const auto run_with = [&](std::unique_ptr<byte_source> (*source)(std::vector<std::uint8_t>)) {
            captured c;
            environment env;
            env.out_shape = GetParam().shape;
            env.formatting_threads = GetParam().formatting_threads;
            env.write_out = [&c](std::span<const std::string_view> texts) {
                for (const std::string_view text : texts) c.out.append(text);
                return 0;
            };
            env.write_err = [&c](std::string_view text) { c.out.append(text); };
            const std::vector<std::uint8_t> given(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(good));
            env.open = [&](const char*, int&) { return source(given); };
            const char* argv[] = {"kovrel", "-s", "game.nes"};
            c.status = run(3, argv, env);
            return c;
        };
        const captured failed = run_with([](std::vector<std::uint8_t> b) -> std::unique_ptr<byte_source> {
            return std::make_unique<failing_file>(std::move(b));
        });
        const captured cut = run_with([](std::vector<std::uint8_t> b) -> std::unique_ptr<byte_source> {
            return std::make_unique<parted_file>(std::vector<std::vector<std::uint8_t>>{std::move(b)});
        });
        ASSERT_EQ(cut.status, 0) << good;
        const std::string expected = cut.out + "kovrel: cannot read game.nes: Input/output error\n";
        EXPECT_EQ(failed.status, 1) << good;
        EXPECT_EQ(failed.out.size(), expected.size()) << good;
        EXPECT_TRUE(failed.out == expected) << good << ": " << failed.out.substr(failed.out.size() - 200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    listing, read_error_part_way,
    ::testing::Values(read_error_case{"in_turn", 0, {.block_size = 4096}},
                      read_error_case{"by_a_writing_thread", 0, {.block_size = 4096, .overlapped = true}},
                      read_error_case{"side_by_side", 2, {.block_size = 4096}},
                      read_error_case{
                          "side_by_side_with_a_writing_thread", 2, {.block_size = 4096, .overlapped = true}},
                      read_error_case{"line_by_line", 0, {.block_size = 4096, .line_buffered = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// The very first read fails: the file cannot be opened, as the listing
// says, and standard error says why: a directory cannot be opened, and any
// other failure is a read error, as it is later on.
TEST(first_read, that_fails_says_unable_to_open_and_why) {
    for (const auto& [error_number, why] :
         {std::pair{EIO, std::string("kovrel: cannot read game.nes: Input/output error\n")},
          std::pair{EISDIR, std::string("kovrel: cannot open game.nes: Is a directory\n")}}) {
        const int error = error_number;  // clang 14 lets no lambda capture a structured binding
        captured c;
        environment env = writing_into(c);
        env.open = [error](const char*, int&) {
            return std::make_unique<failing_file>(std::vector<std::uint8_t>{}, error);
        };
        const char* argv[] = {"kovrel", "game.nes"};
        EXPECT_EQ(run(2, argv, env), 1);
        EXPECT_EQ(c.out, test::banner + "Unable to open file");
        EXPECT_EQ(c.err, why);
    }
}

// A file the system will not open: which and why, on standard error.
TEST(open, that_fails_says_which_file_and_why) {
    captured c;
    environment env = writing_into(c);
    env.open = [](const char*, int& error) -> std::unique_ptr<byte_source> {
        error = EACCES;
        return nullptr;
    };
    const char* argv[] = {"kovrel", "game.nes"};
    EXPECT_EQ(run(2, argv, env), 1);
    EXPECT_EQ(c.out, test::banner + "Unable to open file");
    EXPECT_EQ(c.err, "kovrel: cannot open game.nes: Permission denied\n");
}

// An input that reports its end and would then give more bytes, as a
// terminal does after Ctrl-D: the first end is final, wherever it falls.
struct early_end_case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> parts;  // an empty part is the end
    bool skip_header;
    std::string listing;  // after the banner
};

class early_end : public ::testing::TestWithParam<early_end_case> {};

TEST_P(early_end, is_the_end_of_the_listing) {
    captured c;
    environment env = writing_into(c);
    env.open = [&](const char*, int&) { return std::make_unique<parted_file>(GetParam().parts); };
    const char* with_s[] = {"kovrel", "-s", "game.nes"};
    const char* without[] = {"kovrel", "game.nes"};
    EXPECT_EQ(GetParam().skip_header ? run(3, with_s, env) : run(2, without, env), 0);
    EXPECT_EQ(c.out, test::banner + GetParam().listing);
}

INSTANTIATE_TEST_SUITE_P(reading, early_end,
                         ::testing::Values(early_end_case{"at_an_opcode",
                                                          {test::rom({0xEA}), {}, {0xEA, 0xEA}},
                                                          true,
                                                          "[00:8000]  EA        NOP          ;No Operation\n"},
                                           early_end_case{
                                               "inside_the_header",
                                               {{'N', 'E', 'S', 0x1A, 3, 2, 0, 0, 0, 0}, {}, {0, 0, 0, 0, 0, 0, 0xEA}},
                                               false,
                                               ";iNES Header:\n"
                                               ";---------------------------\n"
                                               ";PRG:      3 x 16kb page(s)\n"
                                               ";CHR:      2 x 8kb  page(s)\n"
                                               ";\n"
                                               ";\n"},
                                           early_end_case{"inside_an_instruction",
                                                          {test::rom({0x8D, 0x00}), {}, {0x10, 0xEA}},
                                                          true,
                                                          "[00:8000]  8D 00 ??  STA $??00\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A listing several blocks long, to an output whose first write fails and
// whose later ones would succeed, written in turn or by the writing thread.
class output_failing_once : public ::testing::TestWithParam<output_shape> {};

TEST_P(output_failing_once, fails_and_writes_nothing_after_the_lost_block) {
    captured c;
    int writes = 0;
    environment env;
    env.out_shape = GetParam();
    env.write_out = [&](std::span<const std::string_view> texts) {
        if (writes++ == 0) return EIO;
        for (const std::string_view text : texts) c.out.append(text);
        return 0;
    };
    env.write_err = [&c](std::string_view text) { c.err.append(text); };
    std::vector<std::uint8_t> file(16 + 20000, 0xEA);
    std::fill_n(file.begin(), 16, 0);
    std::copy_n("NES\x1A", 4, file.begin());
    c.status = run_whole(env, file);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "kovrel: cannot write the listing: Input/output error\n");
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(writes, 1);
}

INSTANTIATE_TEST_SUITE_P(output, output_failing_once,
                         ::testing::Values(output_shape{.block_size = 4096},
                                           output_shape{.block_size = 4096, .overlapped = true}));

// An unknown option long enough to fill the output buffer to within a line
// of its end, so that the first listing line must start a new block.
TEST(output, a_line_that_does_not_fit_the_buffer_starts_a_new_block) {
    constexpr std::size_t block = 4096;
    const std::string line =
        "[00:8000]  B5 0A     LDA $0A, X    ;Load Acc. with (operand @ mem. loc. $A + val. in X reg)\n";
    const std::string before = test::banner + "Unrecognized Option -y\n";
    for (std::size_t left = 0; left <= 2 * line.size(); ++left) {
        const std::string option = "-y" + std::string(block - before.size() - left, 'z');
        captured c;
        environment env = writing_into(c);
        env.out_shape = {.block_size = block};
        const std::vector<std::uint8_t> file = test::rom({0xB5, 0x0A});
        env.open = [&file](const char*, int&) {
            return std::make_unique<parted_file>(std::vector<std::vector<std::uint8_t>>{file});
        };
        const char* argv[] = {"kovrel", "-s", option.c_str(), "game.nes"};
        run(4, argv, env);
        EXPECT_EQ(c.out, test::banner + "Unrecognized Option " + option + "\n" + line) << left << " characters left";
    }
}

// The same listing whether its lines are made one at a time, as they are at
// a terminal, many at a time, in runs that end wherever a block of output
// fills up, or on other threads, a range of the input each, which may start
// inside an instruction.
struct in_runs_case {
    const char* name;
    std::vector<std::uint8_t> body;
};

std::vector<std::uint8_t> mixed_instructions(std::size_t count, std::uint8_t last) {
    // Every length and both kinds of annotation number, over two pages.
    const std::vector<std::vector<std::uint8_t>> pieces = {
        {0xEA}, {0xA9, 0x0F}, {0x8D, 0x00, 0x10}, {0xB5, 0x10}, {0x4C, 0x34, 0x12}, {0x0A}, {0xA6, 0x0A}};
    std::vector<std::uint8_t> body;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& piece = pieces[(i * 7 + i / 3) % pieces.size()];
        body.insert(body.end(), piece.begin(), piece.end());
    }
    body.push_back(last);
    return body;
}

// Documented instructions picked at random (the same each time): a range
// that starts inside one is decoded wrongly for a while, and falls in step
// again after a varying number of instructions, or ends at an undocumented
// opcode before it does.
std::vector<std::uint8_t> random_instructions(std::size_t count) {
    std::vector<std::uint8_t> body;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245U + 12345U;
        return static_cast<std::uint8_t>(state >> 16);
    };
    while (body.size() < count) {
        const std::uint8_t op = next();
        const int length = instruction_length(op);
        if (length == 0) continue;
        body.push_back(op);
        for (int i = 1; i < length; ++i) body.push_back(next());
    }
    return body;
}

// `code` bytes of random instructions, then `table` bytes of $2C, `times`
// times over; a table of a multiple of three bytes ends where an
// instruction starts, so that the listing goes on into the code after it.
std::vector<std::uint8_t> code_and_tables(std::size_t code, std::size_t table, int times) {
    const std::vector<std::uint8_t> instructions = random_instructions(code);
    std::vector<std::uint8_t> body;
    for (int i = 0; i < times; ++i) {
        body.insert(body.end(), instructions.begin(), instructions.end());
        body.resize(body.size() + table / 3 * 3, 0x2C);
    }
    return body;
}

// `file` as reads of the given sizes deliver it, the sizes taken in turn.
std::vector<std::vector<std::uint8_t>> in_reads_of(const std::vector<std::uint8_t>& file,
                                                   const std::vector<std::size_t>& sizes) {
    std::vector<std::vector<std::uint8_t>> parts;
    for (std::size_t at = 0, i = 0; at < file.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], file.size() - at);
        parts.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return parts;
}

// Two ranges of 4,096 side by side, and one byte more: the last three-byte
// instruction starts at the second range's last byte and the input ends
// after its second byte. Whether the window is topped up to hold it all, or
// stays a range and a byte short of it, the listing ends with that
// instruction cut short, as the input ends, and status 0.
TEST(side_by_side, a_range_and_one_byte_more_with_an_instruction_cut_short) {
    std::vector<std::uint8_t> file(16, 0);
    file.insert(file.end(), 4096 + 4095, 0xEA);
    file.insert(file.end(), {0xAD, 0x34});
    const std::string last = "[00:9FFF]  AD 34 ??  LDA $??34\n";
    const std::vector<std::vector<std::size_t>> reads = {{file.size()}, {16 + 4097, 4096, 1}, {16 + 4096, 1, 4096}};
    for (const std::vector<std::size_t>& sizes : reads) {
        const std::vector<std::vector<std::uint8_t>> parts = in_reads_of(file, sizes);
        captured c;
        environment env = writing_into(c);
        env.out_shape = {.block_size = 4096};
        env.formatting_threads = 1;
        env.formatting_range_bytes = 4096;
        env.open = [&parts](const char*, int&) { return std::make_unique<parted_file>(parts); };
        const char* argv[] = {"kovrel", "-s", "game.nes"};
        EXPECT_EQ(run(3, argv, env), 0) << sizes[0];
        ASSERT_GE(c.out.size(), last.size()) << sizes[0];
        EXPECT_EQ(c.out.substr(c.out.size() - last.size()), last) << sizes[0];
        EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), 3 + 8191 + 1) << sizes[0];
    }
}

class in_runs : public ::testing::TestWithParam<in_runs_case> {};

TEST_P(in_runs, gives_the_listing_line_by_line_gives) {
    std::vector<std::uint8_t> file(16, 0);
    file.insert(file.end(), GetParam().body.begin(), GetParam().body.end());
    const auto run_with = [&file](const output_shape& shape, unsigned threads = 0, std::size_t range = 0,
                                  std::uint64_t after = 0) {
        captured c;
        environment env = writing_into(c);
        env.out_shape = shape;
        env.formatting_threads = threads;
        env.formatting_range_bytes = range;
        env.formatting_after = after;
        c.status = run_whole(env, file);
        return c;
    };
    const captured line_by_line = run_with({.block_size = 4096, .line_buffered = true});
    // Blocks with room for a single line, for a few, and for many.
    for (const std::size_t block : {max_line_length, std::size_t{1000}, std::size_t{65536}}) {
        const captured in_blocks = run_with({.block_size = block});
        EXPECT_EQ(in_blocks.status, line_by_line.status) << block;
        EXPECT_EQ(in_blocks.out.size(), line_by_line.out.size()) << block;
        EXPECT_TRUE(in_blocks.out == line_by_line.out) << block;
    }
    // Ranges shorter than the bytes watched for a start in common, about as
    // long, long, and too long for the text of some to fit the room a worker
    // has; and ranges that start only after the first part has been listed,
    // up to a limit inside an instruction.
    for (const std::size_t range :
         {std::size_t{3}, std::size_t{16}, std::size_t{70}, std::size_t{4096}, std::size_t{16384}}) {
        const captured together = run_with({.block_size = 4096}, 2, range);
        EXPECT_EQ(together.status, line_by_line.status) << range;
        EXPECT_EQ(together.out.size(), line_by_line.out.size()) << range;
        EXPECT_TRUE(together.out == line_by_line.out) << range;
    }
    const captured after_a_while = run_with({.block_size = 4096}, 2, 4096, 30001);
    EXPECT_EQ(after_a_while.status, line_by_line.status);
    EXPECT_TRUE(after_a_while.out == line_by_line.out);
    // The input in reads of odd sizes around the ends of ranges of 4096:
    // at times the window holds a range and one byte, one fewer than a
    // range's last instruction may need, and must wait for more. Then in
    // small bursts, as a slow pipe delivers: the one formatter started
    // serves every time the window fills again.
    const std::vector<std::size_t> odd_sizes = {16 + 4097, 1, 4095, 3, 4094, 5};
    const std::vector<std::size_t> bursts = {1000};
    for (const std::vector<std::size_t>& sizes : {odd_sizes, bursts}) {
        const std::vector<std::vector<std::uint8_t>> parts = in_reads_of(file, sizes);
        captured in_parts;
        environment env = writing_into(in_parts);
        env.out_shape = {.block_size = 4096};
        env.formatting_threads = 2;
        env.formatting_range_bytes = 4096;
        int starts = 0;
        env.start_thread = [&starts](std::function<void()> work) {
            ++starts;
            return std::thread(std::move(work));
        };
        env.open = [&parts](const char*, int&) { return std::make_unique<parted_file>(parts); };
        const char* argv[] = {"kovrel", "-s", "game.nes"};
        in_parts.status = run(3, argv, env);
        EXPECT_EQ(in_parts.status, line_by_line.status) << sizes[0];
        EXPECT_TRUE(in_parts.out == line_by_line.out) << sizes[0];
        EXPECT_LE(starts, 2) << sizes[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    listing, in_runs,
    ::testing::Values(in_runs_case{"ends_inside_an_instruction", mixed_instructions(40000, 0x8D)},
                      in_runs_case{"ends_at_a_bad_opcode", mixed_instructions(40000, 0x02)},
                      in_runs_case{"ends_at_an_instruction", mixed_instructions(40000, 0xEA)},
                      in_runs_case{"random_instructions", random_instructions(100000)},
                      in_runs_case{"ends_at_a_bad_opcode_far_from_the_end",
                                   [] {
                                       std::vector<std::uint8_t> body = random_instructions(50000);
                                       body.push_back(0x02);
                                       const std::vector<std::uint8_t> more = random_instructions(50000);
                                       body.insert(body.end(), more.begin(), more.end());
                                       return body;
                                   }()},
                      // One-byte instructions with long lines: their text
                      // fills a worker's room before the range ends.
                      in_runs_case{"long_lines", std::vector<std::uint8_t>(70000, 0x08)},
                      // A three-byte instruction at the last byte of each range
                      // of 4096: it needs two bytes past the range.
                      in_runs_case{"long_instructions_at_the_ends_of_ranges",
                                   [] {
                                       std::vector<std::uint8_t> body(4095, 0xEA);
                                       for (int i = 0; i < 8; ++i) {
                                           body.insert(body.end(), {0xAD, 0x34, 0x12});
                                           body.insert(body.end(), 4093, 0xEA);
                                       }
                                       return body;
                                   }()},
                      // Decodings from a range's first three bytes that never
                      // fall in step: the run loop lists alone for a while,
                      // longer each time, and the workers take over again
                      // where the input becomes code they can be sure of.
                      in_runs_case{"bit_2c2c_throughout", std::vector<std::uint8_t>(300001, 0x2C)},
                      in_runs_case{"a_pattern_never_in_step",
                                   [] {
                                       const std::vector<std::uint8_t> pattern = {0x10, 0xA2, 0x20, 0x8D, 0x10, 0x2C,
                                                                                  0x8D, 0x8D, 0x20, 0x20, 0xA2};
                                       std::vector<std::uint8_t> body;
                                       while (body.size() < 200000)
                                           body.insert(body.end(), pattern.begin(), pattern.end());
                                       return body;
                                   }()},
                      in_runs_case{"bit_2c2c_then_random_instructions",
                                   [] {
                                       std::vector<std::uint8_t> body(100000, 0x2C);
                                       const std::vector<std::uint8_t> more = random_instructions(200000);
                                       body.insert(body.end(), more.begin(), more.end());
                                       return body;
                                   }()},
                      // Code and tables in turn, as many ROMs have them:
                      // stretches of code the workers list, then runs of
                      // BIT $2C2C they cannot, short and long.
                      in_runs_case{"code_and_short_tables", code_and_tables(9000, 1500, 12)},
                      in_runs_case{"code_and_long_tables", code_and_tables(40000, 70000, 3)},
                      in_runs_case{"short_code_and_long_tables", code_and_tables(3000, 20000, 8)},
                      // Across the first page's end, one byte at a time.
                      in_runs_case{"one_byte_instructions_across_the_page", std::vector<std::uint8_t>(70000, 0xEA)}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting a thread can fail at any of the starts a long listing makes: the
// formatting threads first, then the writing thread with the first full
// block. Whatever fails, and however, the run goes on without that thread
// and the listing is whole.
struct failed_start_case {
    const char* name;
    int failing_start;   // counted from 0; -1: every start fails
    bool out_of_memory;  // std::bad_alloc, else std::system_error
};

class failed_thread_start : public ::testing::TestWithParam<failed_start_case> {};

TEST_P(failed_thread_start, leaves_the_listing_whole) {
    const std::vector<std::uint8_t> file = test::rom(mixed_instructions(40000, 0x02));
    const auto run_with = [&file](unsigned threads, thread_starter start) {
        captured c;
        environment env = writing_into(c);
        env.out_shape = {.block_size = 4096, .overlapped = true};
        env.formatting_threads = threads;
        env.formatting_range_bytes = 4096;
        env.start_thread = std::move(start);
        c.status = run_whole(env, file);
        return c;
    };
    const captured alone = run_with(0, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    int starts = 0;
    const failed_start_case& how = GetParam();
    const captured failing = run_with(2, [&starts, how](std::function<void()> work) {
        const int start = starts++;
        if (how.failing_start < 0 || start == how.failing_start) {
            if (how.out_of_memory) throw std::bad_alloc();
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(work));
    });
    EXPECT_GT(starts, how.failing_start);
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.err, "");
    EXPECT_EQ(failing.out.size(), alone.out.size());
    EXPECT_TRUE(failing.out == alone.out);
}

INSTANTIATE_TEST_SUITE_P(threads, failed_thread_start,
                         ::testing::Values(failed_start_case{"first_formatting_thread_refused", 0, false},
                                           failed_start_case{"first_formatting_thread_out_of_memory", 0, true},
                                           failed_start_case{"last_formatting_thread_refused", 1, false},
                                           failed_start_case{"last_formatting_thread_out_of_memory", 1, true},
                                           failed_start_case{"writing_thread_refused", 2, false},
                                           failed_start_case{"writing_thread_out_of_memory", 2, true},
                                           failed_start_case{"every_thread_refused", -1, false},
                                           failed_start_case{"every_thread_out_of_memory", -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A formatting thread starts only where a whole range of input (and the two
// bytes after it) is left once the first part has been listed alone: from
// an input that ends at that part, or a range short of it, no thread. Where
// the input tells its size, as a regular file does, it starts only where
// `formatting_left` bytes are left after that part.
TEST(formatting_thread, starts_only_where_enough_is_left_for_it) {
    constexpr std::size_t alone = 1 << 20;
    constexpr std::size_t range = 16384;
    constexpr std::size_t left = 4 * range;
    struct {
        std::size_t body_size;
        bool tells_size;
        bool thread;
    } const cases[] = {{alone, false, false},
                       {alone + range + 1, false, false},
                       {alone + range + 2, false, true},
                       {alone + range + 2, true, false},
                       {alone + left - 1, true, false},
                       {alone + left, true, true}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> file = test::rom(std::vector<std::uint8_t>(c.body_size, 0xEA));
        const auto run_with = [&file, &c](unsigned threads, int& starts) {
            captured out;
            environment env = writing_into(out);
            env.out_shape = {.block_size = 4096};
            env.formatting_threads = threads;
            env.formatting_range_bytes = range;
            env.formatting_after = alone;
            env.formatting_left = left;
            env.start_thread = [&starts](std::function<void()> work) {
                ++starts;
                return std::thread(std::move(work));
            };
            out.status = run_whole(env, file, c.tells_size);
            return out;
        };
        int none = 0;
        int starts = 0;
        const captured one_thread = run_with(0, none);
        const captured with_threads = run_with(1, starts);
        EXPECT_EQ(starts, c.thread ? 1 : 0) << c.body_size << (c.tells_size ? ", size told" : "");
        EXPECT_EQ(with_threads.status, 0) << c.body_size;
        EXPECT_TRUE(with_threads.out == one_thread.out) << c.body_size;
    }
}

// The formatter's memory, a block for each range's bytes and one for its
// text, may not be had: then it starts no thread, and the run lists alone.
class formatter_memory : public ::testing::TestWithParam<std::size_t> {};

TEST_P(formatter_memory, that_cannot_be_had_leaves_the_listing_to_the_run_loop) {
    const std::vector<std::uint8_t> file = test::rom(random_instructions(100000));
    int starts = 0;
    const auto run_with = [&file, &starts](unsigned threads) {
        captured c;
        environment env = writing_into(c);
        env.out_shape = {.block_size = 4096};
        env.formatting_threads = threads;
        env.formatting_range_bytes = 4096;
        env.start_thread = [&starts](std::function<void()> work) {
            ++starts;
            return std::thread(std::move(work));
        };
        c.status = run_whole(env, file);
        return c;
    };
    const captured alone = run_with(0);
    test::failing_calloc_size = GetParam();
    const captured without = run_with(2);
    test::failing_calloc_size = 0;
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(without.status, alone.status);
    EXPECT_EQ(without.err, "");
    EXPECT_EQ(without.out.size(), alone.out.size());
    EXPECT_TRUE(without.out == alone.out);
}

INSTANTIATE_TEST_SUITE_P(blocks, formatter_memory,
                         ::testing::Values(std::size_t{4096 + 2}, parallel_formatter::text_room),
                         [](const auto& info) { return info.index == 0 ? "range_bytes" : "range_text"; });

// Memory runs out once the first formatting thread has started: every
// operator new fails from then on, the second thread's start among them.
// The run goes on with the thread it has, and ends as it would have, with
// no message and never by std::terminate.
TEST(formatting_thread, an_allocation_that_fails_after_one_started_leaves_the_listing_whole) {
    bool threw = false;
    test::failing_new = true;
    try {
        ::operator delete(::operator new(16));
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    test::failing_new = false;
    EXPECT_TRUE(threw) << "operator new is made to fail";
    const std::vector<std::uint8_t> file = test::rom(random_instructions(100000));
    captured alone;
    environment plain = writing_into(alone);
    plain.out_shape = {.block_size = 4096};
    alone.status = run_whole(plain, file);

    captured c;
    c.out.reserve(alone.out.size() + 4096);  // the test's own capture must not need memory
    c.err.reserve(4096);
    environment env = writing_into(c);
    env.out_shape = {.block_size = 4096};
    env.formatting_threads = 2;
    env.formatting_range_bytes = 4096;
    int starts = 0;
    env.start_thread = [&starts](std::function<void()> work) {
        ++starts;
        std::thread started(std::move(work));
        test::failing_new = true;
        return started;
    };
    c.status = run_whole(env, file);
    test::failing_new = false;
    EXPECT_EQ(starts, 2) << "the second start was tried, and failed for memory";
    EXPECT_EQ(c.status, alone.status);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out.size(), alone.out.size());
    EXPECT_TRUE(c.out == alone.out);
}

}  // namespace
}  // namespace kovrel
