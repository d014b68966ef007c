// The whole program, run as a user runs it: real files, pipes and exit statuses.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.hpp"

namespace kovrel::test {
namespace {

// The one line a ROM body of a single $EA gives: one byte, listed at $8000 in bank 00. Tests that
// only need the run to get through one instruction compare against it.
const std::string nop_line = "[00:8000]  EA        NOP          ;No Operation\n";

// Compared character for character, so the column spacing counts. There is no newline after the
// last line, since none is expected at the end of the output.
const std::string usage_text =
    "Usage:   kovrel [-s] [-p] file\n"
    "\n"
    "Optional switches:\n"
    "         -s    skip iNES header\n"
    "         -p    pause after each instruction\n"
    "\n"
    "Redirect the output to a file using '>'. I.E.:\n"
    "kovrel -s plomkit.nes > plomkit.asm";

// Builds the summary expected for the two page counts of the header. The two spaces after "8kb"
// belong to the expected text, as do the two closing lines that hold only a semicolon.
std::string summary(int prg, int chr) {
    return ";iNES Header:\n"
           ";---------------------------\n"
           ";PRG:      " +
           std::to_string(prg) +
           " x 16kb page(s)\n"
           ";CHR:      " +
           std::to_string(chr) +
           " x 8kb  page(s)\n"
           ";\n"
           ";\n";
}

TEST(whole_run, with_header_summary_ends_at_a_bad_opcode) {
    scratch_dir dir;
    // The fixture is both the expected output and the source of the input: the ROM body is rebuilt
    // from the bytes its lines show, so listing and input cannot drift apart.
    const std::string expected = read_fixture("whole_run.lst");
    bytes body = bytes_of_listing(expected);
    // $02 is no documented opcode, so it ends the run and gives the exit status of 1 expected
    // below.
    body.push_back(0x02);
    const process_result r = run_kovrel({dir.write("rom.nes", rom(body, 2, 1))});
    // The fixture takes up the output right after the banner's first line, so only that line, with
    // its newline, is put in front of it.
    EXPECT_EQ(r.out, banner.substr(0, banner.find('\n') + 1) + expected);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// Listings run with -s over the instructions named in their own bytes field.
class golden : public ::testing::TestWithParam<const char*> {};

// The listing is turned back into the bytes it shows, and the program must make the same listing
// from them. With -s no header summary stands between the banner and the first line.
TEST_P(golden, listing_is_exact) {
    scratch_dir dir;
    const std::string expected = read_fixture(GetParam());
    const process_result r = run_kovrel({"-s", dir.write("rom.nes", rom(bytes_of_listing(expected)))});
    EXPECT_EQ(r.out, banner + expected);
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(fixtures, golden,
                         ::testing::Values("start_of_rom.lst",    // annotations and shifted columns
                                           "every_opcode.lst"));  // each documented opcode once

TEST(invalid_opcodes, each_ends_the_run_right_after_the_previous_line) {
    // The documented opcodes are those of the hand-written listing; every
    // other value must stop the run.
    std::set<int> documented;
    const std::string listing = read_fixture("every_opcode.lst");
    // Column 11 is where the opcode's two hex digits start: "[00:8000]" takes columns 0 to 8 and
    // two spaces follow, so "EA" in nop_line is at 11 and 12. The last line of the fixture must
    // end in a newline too: without one, find gives npos, npos + 1 wraps to 0 and the loop starts
    // over.
    for (std::size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1)
        documented.insert(std::stoi(listing.substr(at + 11, 2), nullptr, 16));
    // Checked before the loop because the set decides what is tested: 256 values less 151 leave
    // 105 runs. An opcode missing from the fixture would otherwise be expected to stop the
    // program.
    ASSERT_EQ(documented.size(), 151u);

    scratch_dir dir;
    for (int value = 0; value < 256; ++value) {
        if (documented.count(value)) continue;
        const std::uint8_t op = static_cast<std::uint8_t>(value);
        // The NOP before the opcode shows that earlier lines are still written, and the NOP after
        // it would add a second line if the run went on.
        const process_result r = run_kovrel({"-s", dir.write("rom.nes", rom({0xEA, op, 0xEA}))});
        // The message has no newline after it, and the exact comparison holds the program to that.
        EXPECT_EQ(r.out, banner + nop_line + "....Bad opcode....")
            << "opcode " << value << ", standard error: " << r.err;
        EXPECT_EQ(r.status, 1) << "opcode " << value;
    }
}

// ---- options and messages --------------------------------------------------------

TEST(options, no_argument_prints_the_usage_text) {
    const process_result r = run_kovrel({});
    EXPECT_EQ(r.out, banner + usage_text);
    EXPECT_EQ(r.status, 1);
}

// One command line around a ROM file whose path is known only when the test runs, which is why the
// arguments before and after it are kept apart.
struct option_case {
    const char* name;
    std::vector<std::string> before;  // arguments before the file name
    std::vector<std::string> after;   // arguments after it
    std::string expected;             // after the banner
};

// The instantiation below registers these as command_line/options, a suite apart from the plain
// options tests, so the two may use different fixture classes; GoogleTest allows only one class in
// a suite.
class options : public ::testing::TestWithParam<option_case> {};

TEST_P(options, change_the_output_as_documented) {
    const option_case& c = GetParam();
    scratch_dir dir;
    std::vector<std::string> args = c.before;
    // The page counts 3 and 4 differ, so a summary that swapped PRG and CHR would not match.
    args.push_back(dir.write("rom.nes", rom({0xEA}, 3, 4)));
    args.insert(args.end(), c.after.begin(), c.after.end());
    const process_result r = run_kovrel(args);
    EXPECT_EQ(r.out, banner + c.expected);
    EXPECT_EQ(r.status, 0);
}

// The expected texts also fix the order: reports of unknown options come after the banner and
// before the summary or listing. The names become part of the test names, so they may hold only
// letters, digits and underscores and must not repeat.
INSTANTIATE_TEST_SUITE_P(
    command_line, options,
    ::testing::Values(
        option_case{"none", {}, {}, summary(3, 4) + nop_line}, option_case{"skip_header", {"-s"}, {}, nop_line},
        option_case{"only_the_second_letter_counts", {"-skip"}, {}, nop_line},
        option_case{"ps_is_only_p", {"-ps"}, {}, summary(3, 4) + nop_line},
        option_case{"c_and_o_change_nothing", {"-c", "-o"}, {}, summary(3, 4) + nop_line},
        option_case{"repeated", {"-s", "-s"}, {}, nop_line},
        option_case{"unknown_letter_is_reported_and_skipped", {"-x", "-s"}, {}, "Unrecognized Option -x\n" + nop_line},
        option_case{"lone_dash", {"-"}, {}, "Unrecognized Option -\n" + summary(3, 4) + nop_line},
        option_case{
            "whole_argument_is_reported", {"--help"}, {}, "Unrecognized Option --help\n" + summary(3, 4) + nop_line},
        option_case{"options_after_the_file_name_are_ignored", {}, {"-s", "-x"}, summary(3, 4) + nop_line}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(options, letters_after_the_second_are_ignored_so_sp_does_not_pause) {
    scratch_dir dir;
    // Three bytes that a pause could take as key presses. They are in a regular file because its
    // offset can be looked at afterwards, which a pipe does not allow.
    const std::string keys = dir.write("keys", {'a', 'b', 'c'});
    const int in = ::open(keys.c_str(), O_RDONLY);
    const process_result r = run_kovrel({"-sp", dir.write("rom.nes", rom({0xEA, 0xEA}))}, stdin_from(in));
    EXPECT_EQ(r.status, 0);
    // The check rests on the program's standard input sharing its file offset with this
    // descriptor: a read in the program would move the offset seen here. Still at 0 means that not
    // one byte was taken, not even into a buffer.
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 0) << "no key may be read without -p";
    ::close(in);
}

// A command line that names nothing the program can list, with the state of the standard streams
// it starts in and the exact text expected on standard error.
struct unopenable_case {
    const char* name;
    std::vector<std::string> args;
    run_setup setup = {};
    std::string why;  // on standard error
};

// Stands for the default setup in the table below: the fields are filled in order and why comes
// after setup, so setup cannot be left out there.
run_setup as_started() { return run_setup{}; }

run_setup closed_stdin() {
    run_setup setup;
    setup.close_stdin = true;
    return setup;
}

// With standard error closed there is nowhere for the reason to go, so the case using this expects
// an empty text and relies on standard output and the exit status.
run_setup closed_stderr() {
    run_setup setup;
    setup.close_stderr = true;
    return setup;
}

class unopenable : public ::testing::TestWithParam<unopenable_case> {};

// The listing's fixed text on standard output; which file and why on
// standard error.
TEST_P(unopenable, says_so_and_why_and_fails) {
    const process_result r = run_kovrel(GetParam().args, GetParam().setup);
    EXPECT_EQ(r.out, banner + "Unable to open file");
    EXPECT_EQ(r.err, GetParam().why);
    EXPECT_EQ(r.status, 1);
}

// The empty name is expected in quotes, as it would otherwise leave a gap in the message. The
// directories check that a path which exists is still refused, with the system's own wording for
// the reason.
INSTANTIATE_TEST_SUITE_P(
    files, unopenable,
    ::testing::Values(
        unopenable_case{"missing_file",
                        {"/nonexistent/kovrel/rom.nes"},
                        as_started(),
                        "kovrel: cannot open /nonexistent/kovrel/rom.nes: No such "
                        "file or directory\n"},
        unopenable_case{"empty_name", {""}, as_started(), "kovrel: cannot open '': No such file or directory\n"},
        unopenable_case{"directory", {"/"}, as_started(), "kovrel: cannot open /: Is a directory\n"},
        unopenable_case{"directory_after_options",
                        {"-s", "-p", "/tmp"},
                        as_started(),
                        "kovrel: cannot open /tmp: Is a directory\n"},
        unopenable_case{"only_options", {"-s"}, as_started(), "kovrel: no file name: every argument was an option\n"},
        // What stands in for the closed stream is no ROM.
        unopenable_case{"dev_stdin_while_closed",
                        {"/dev/stdin"},
                        closed_stdin(),
                        "kovrel: cannot open /dev/stdin: No such file or directory\n"},
        unopenable_case{"dev_null_standing_in_for_closed_standard_error", {"/dev/null"}, closed_stderr(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Where standard error goes with standard output (2>&1), each message starts
// on a line of its own, after the listing's last line or its messages
// without a newline; a file that is no iNES image is listed, and said so.
TEST(messages, start_on_a_line_of_their_own_where_the_streams_meet) {
    scratch_dir dir;
    const std::string empty = dir.write("empty.nes", {});
    // These are exactly 16 characters, the length of the header that -s skips. A longer or shorter
    // text would move the $02 added next away from the first listed position and change the
    // expected output.
    bytes readme = {'#', ' ', 'k', 'o', 'v', 'r', 'e', 'l', ' ', 'R', 'E', 'A', 'D', 'M', 'E', '\n'};
    readme.push_back(0x02);  // the first byte listed: no opcode
    const std::string text = dir.write("README", readme);
    // The cases cover both ways the output can stand when a message comes. After "Unable to open
    // file" or "....Bad opcode....", which end without a newline, one must be added; after the
    // summary, which ends in a newline, the message follows with no empty line between.
    struct case_ {
        std::string command;
        std::string out;
    } cases[] = {
        {"\"$KOVREL\" /nonexistent/kovrel.nes 2>&1",
         banner + "Unable to open file\nkovrel: cannot open /nonexistent/kovrel.nes: No such file or directory\n"},
        {"\"$KOVREL\" -s " + shell_quoted(text) + " 2>&1",
         banner + "....Bad opcode....\nkovrel: warning: " + text +
             " is no iNES file (it does not start with NES and $1A): listed all the same\n"},
        {"\"$KOVREL\" " + shell_quoted(empty) + " 2>&1",
         banner + summary(0, 0) + "kovrel: warning: " + empty +
             " is no iNES file (it does not start with NES and $1A): listed all the same\n"},
    };
    for (const case_& c : cases) {
        const process_result r = run_shell(c.command);
        EXPECT_EQ(r.out, c.out) << c.command;
    }
}

// ---- the header summary ------------------------------------------------------------

TEST(header, sizes_are_unsigned_bytes_and_nothing_else_counts) {
    scratch_dir dir;
    // Both counts are above 127: read as signed bytes, $FF and $80 would be shown as -1 and -128
    // instead of 255 and 128.
    bytes image = rom({0xEA}, 0xFF, 0x80);
    image[0] = 'X';   // not an iNES identification: a summary all the same
    image[6] = 0xFF;  // mapper bytes and padding are not interpreted
    image[7] = 0xFF;
    for (int i = 8; i < 16; ++i) image[static_cast<std::size_t>(i)] = 0xA5;
    const std::string path = dir.write("rom.nes", image);
    const process_result r = run_kovrel({path});
    EXPECT_EQ(r.out, banner + summary(255, 128) + nop_line);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kovrel: warning: " + path +
                         " is no iNES file (it does not start with NES and $1A): listed all the same\n");
}

// A file with nothing after its header, or with less than a whole header. It is expected to give
// no instruction lines and still exit with 0.
struct short_file_case {
    const char* name;
    bytes content;
    std::vector<std::string> options;
    std::string expected;
};

class short_file : public ::testing::TestWithParam<short_file_case> {};

TEST_P(short_file, has_no_listing_and_succeeds) {
    const short_file_case& c = GetParam();
    scratch_dir dir;
    std::vector<std::string> args = c.options;
    args.push_back(dir.write("rom.nes", c.content));
    const process_result r = run_kovrel(args);
    EXPECT_EQ(r.out, banner + c.expected);
    EXPECT_EQ(r.status, 0);
}

// Header bytes that are missing count as 0. With five bytes the PRG count at offset 4 is there,
// giving 7, but the CHR count at offset 5 is not, so the summary is for 7 and 0; with three bytes
// both are 0.
INSTANTIATE_TEST_SUITE_P(header, short_file,
                         ::testing::Values(short_file_case{"header_only", rom({}, 1, 2), {}, summary(1, 2)},
                                           short_file_case{"header_only_skipped", rom({}, 1, 2), {"-s"}, ""},
                                           short_file_case{"five_bytes", {'N', 'E', 'S', 0x1A, 7}, {}, summary(7, 0)},
                                           short_file_case{"three_bytes", {'N', 'E', 'S'}, {}, summary(0, 0)},
                                           short_file_case{"empty", {}, {}, summary(0, 0)},
                                           short_file_case{"empty_skipped", {}, {"-s"}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Skipping must not list any byte of a header that is not all there.
std::vector<short_file_case> headers_cut_short() {
    std::vector<short_file_case> cases;
    // Sizes 1 to 15 are each cut inside the 16-byte header. The two ends, an empty file and a
    // whole header, are cases of their own in the table above.
    for (std::uint8_t size = 1; size < 16; ++size) {
        // Parentheses matter here: they make a vector of size elements, while braces would make a
        // single element with that value.
        bytes content(size);
        for (std::uint8_t i = 0; i < size; ++i) content[i] = 0xEA;  // each would be a NOP if listed
        // The name stays empty because these cases are named after their content's size instead.
        cases.push_back({"", content, {"-s"}, ""});
    }
    return cases;
}

// A second instantiation of the same test, kept apart by its prefix. Each size occurs once, so the
// names, skipped_1 to skipped_15, do not clash.
INSTANTIATE_TEST_SUITE_P(header_cut_short, short_file, ::testing::ValuesIn(headers_cut_short()),
                         [](const auto& info) { return "skipped_" + std::to_string(info.param.content.size()); });

// ---- a file that ends inside an instruction --------------------------------------------

TEST(truncated, missing_bytes_show_as_question_marks_without_annotation) {
    scratch_dir dir;
    const process_result r = run_kovrel({"-s", dir.write("rom.nes", rom({0xAD, 0x01, 0x02, 0x8D, 0x05}))});
    EXPECT_EQ(r.out, banner +
                         "[00:8000]  AD 01 02  LDA $0201\n"
                         "[00:8003]  8D 05 ??  STA $??05\n");
    EXPECT_EQ(r.status, 0);
}

TEST(truncated, nothing_of_a_previous_instruction_leaks_into_the_last_line) {
    scratch_dir dir;
    const process_result r = run_kovrel({"-s", dir.write("rom.nes", rom({0x20, 0x34, 0x12, 0xA9}))});
    EXPECT_EQ(r.out, banner +
                         "[00:8000]  20 34 12  JSR $1234    ;Jump to subroutine @ $1234\n"
                         "[00:8003]  A9 ??     LDA #$??\n");
    EXPECT_EQ(r.status, 0);
}

// ---- output that cannot be written ---------------------------------------------------------

struct full_disk_case {
    const char* name;
    std::vector<std::string> args;
    bytes content;
};

class full_disk : public ::testing::TestWithParam<full_disk_case> {};

TEST_P(full_disk, fails_with_one_line_on_standard_error) {
    const full_disk_case& c = GetParam();
    scratch_dir dir;
    std::vector<std::string> args = c.args;
    if (!c.content.empty()) args.push_back(dir.write("rom.nes", c.content));
    // Every write to /dev/full fails with "No space left on device", so the test needs no disk
    // that is really full.
    const process_result r = run_kovrel(args, stdout_to("/dev/full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kovrel: cannot write the listing: No space left on device\n");
}

// The sizes matter: a listing of two lines can stay in a buffer until the final flush, so the
// error may first show there, while 200000 NOPs make it show in the middle of the run. Either way
// exactly one message is expected.
INSTANTIATE_TEST_SUITE_P(output, full_disk,
                         ::testing::Values(full_disk_case{"whole_listing", {}, rom({0xEA, 0xEA})},
                                           full_disk_case{
                                               "listing_larger_than_the_buffer", {"-s"}, rom(bytes(200000, 0xEA))},
                                           full_disk_case{"ending_at_a_bad_opcode", {"-s"}, rom({0xEA, 0x02})},
                                           full_disk_case{"usage_text", {}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- input that fails part-way ------------------------------------------------------------

// A disk read that fails part-way through a long listing, with standard
// error joined to standard output: the lines made before the error, whole,
// as a file that ends there lists them, then the message on a line of its
// own, last.
TEST(read_error, the_message_follows_the_last_line_of_the_listing) {
    if (program_under_test() != KOVREL_PROGRAM || windows_program() != nullptr)
        GTEST_SKIP() << "the failing read is put into the program built beside the tests only";
    if (KOVREL_PROGRAM_STATIC)
        GTEST_SKIP() << "a statically linked program takes no LD_PRELOAD; the sanitizer builds run this";
    bytes body;
    // Each round adds six bytes that make three lines: NOP with one byte, LDA # with two and STA
    // absolute with three. In all that is 240000 bytes, far more than the part read before the
    // error.
    for (int i = 0; i < 40000; ++i) body.insert(body.end(), {0xEA, 0xA9, 0x0F, 0x8D, 0x00, 0x10});
    const bytes file = rom(body);
    // This comes to 150020: the header, 25000 whole rounds and four bytes more, which are the NOP,
    // the LDA with its operand and the $8D of the STA. Both operand bytes of that STA are out of
    // reach.
    constexpr std::size_t good = 16 + 6 * 25000 + 4;  // inside a three-byte instruction
    scratch_dir dir;
    const std::string name = dir.write("game.nes", file);
    // Holds the same bytes up to the point of failure, so its listing serves as the expected one,
    // including the last line with its missing operand bytes.
    const std::string cut = dir.write("cut.nes", bytes(file.begin(), file.begin() + good));
    const process_result whole = run_kovrel({"-s", cut});
    ASSERT_EQ(whole.status, 0);
    // Options already in ASAN_OPTIONS are kept and one is added after them: AddressSanitizer
    // otherwise refuses to start when a preloaded library comes before its runtime. The streams
    // are joined by the shell, so that the place of the message within the listing can be checked.
    const process_result r =
        run_shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD=" +
                  shell_quoted(KOVREL_FAILING_READ_SHIM) + " KOVREL_FAIL_READS_OF=" + shell_quoted(name) +
                  " KOVREL_FAIL_AFTER=" + std::to_string(good) + " \"$KOVREL\" -s " + shell_quoted(name) + " 2>&1");
    const std::string expected = whole.out + "kovrel: cannot read " + name + ": Input/output error\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.size(), expected.size());
    // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps a failure from printing two
    // listings of some 75000 lines. The last 300 characters are shown instead, where the message
    // should stand.
    EXPECT_TRUE(r.out == expected) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
}

// ---- inputs that cannot seek ---------------------------------------------------------------

const bytes sample_rom = rom({0x78, 0xD8, 0xA2, 0xFF, 0x9A, 0xAD, 0x02, 0x20, 0x10, 0xFB}, 1, 1);

// Gives the output for the same image in a regular file, which can seek, as the reference for the
// pipe and the FIFO. It returns only the text; the exit status is checked on the unseekable run.
std::string listing_of_file(const std::vector<std::string>& options) {
    scratch_dir dir;
    std::vector<std::string> args = options;
    args.push_back(dir.write("rom.nes", sample_rom));
    return run_kovrel(args).out;
}

class unseekable : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(unseekable, pipe_as_dev_stdin_gives_the_same_listing) {
    // The whole image is 26 bytes, a 16-byte header and ten of code, which fits in a pipe's
    // buffer, so it can be put there before the program starts and needs no thread to feed it.
    const int in = pipe_holding(sample_rom);
    std::vector<std::string> args = GetParam();
    args.push_back("/dev/stdin");
    const process_result r = run_kovrel(args, stdin_from(in));
    ::close(in);
    EXPECT_EQ(r.out, listing_of_file(GetParam()));
    EXPECT_EQ(r.status, 0);
}

TEST_P(unseekable, fifo_gives_the_same_listing) {
    scratch_dir dir;
    const std::string fifo = dir.path("rom.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until some process opens it for reading, so this has to
    // happen beside run_kovrel and not before it.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        // A few bytes first, and the rest only once they have been read: the
        // first read comes back short, inside the header, which must then be
        // skipped by reading, since a FIFO cannot seek.
        if (::write(fd, sample_rom.data(), 3) == 3) {
            // Starts at the number of bytes just written so that the loop is entered; FIONREAD
            // then replaces it with what is still in the FIFO, and 0 means the program has taken
            // the first three.
            int unread = 3;
            // The wait is bounded at 5000 tries of a millisecond, about five seconds. After that,
            // or if the ioctl fails, the rest is written all the same, so the program still gets a
            // complete image.
            for (int tries = 0; unread > 0 && tries < 5000; ++tries) {
                ::usleep(1000);
                if (::ioctl(fd, FIONREAD, &unread) != 0) break;
            }
            if (::write(fd, sample_rom.data() + 3, sample_rom.size() - 3) < 0) ::perror("fifo");
        }
        ::close(fd);
    });
    std::vector<std::string> args = GetParam();
    args.push_back(fifo);
    const process_result r = run_kovrel(args);
    // The thread uses fifo by reference and must be joined before either goes out of scope:
    // destroying a std::thread that is still joinable ends the whole test program.
    writer.join();
    EXPECT_EQ(r.out, listing_of_file(GetParam()));
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(input, unseekable,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-s"}),
                         [](const auto& info) {
                             // The parameter is a plain list of options without a name field, so
                             // the name comes from whether the list is empty. A third set of
                             // options would need another name here, or two tests would share one.
                             return info.param.empty() ? std::string("with_header") : std::string("skipping_header");
                         });

}  // namespace
}  // namespace kovrel::test
