// Runs in the surroundings a careless script or an odd shell gives: closed
// standard streams, huge arguments, strange file names, a reader that leaves.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace kovrel::test {
namespace {

const std::string summary_2_1 =
    ";iNES Header:\n"
    ";---------------------------\n"
    ";PRG:      2 x 16kb page(s)\n"
    ";CHR:      1 x 8kb  page(s)\n"
    ";\n"
    ";\n";
const std::string nop_line = "[00:8000]  EA        NOP          ;No Operation\n";

// More than one block of input and of output, so that both are read and
// written more than once.
const bytes long_rom = rom(bytes(200000, 0xEA));

TEST(closed_standard_output, fails_with_a_message_on_standard_error) {
    scratch_dir dir;
    run_setup closed;
    closed.close_stdout = true;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {dir.write("rom.nes", rom({0xEA}))}, {"-s", dir.write("long.nes", long_rom)}}) {
        const run_result r = run_kovrel(args, closed);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.err, "kovrel: cannot write the listing: Bad file descriptor\n") << args.size();
    }
}

TEST(closed_standard_input, pause_does_not_wait_and_the_listing_is_whole) {
    scratch_dir dir;
    const std::string file = dir.write("long.nes", long_rom);
    run_setup closed;
    closed.close_stdin = true;
    const run_result paused = run_kovrel({"-s", "-p", file}, closed);
    const run_result plain = run_kovrel({"-s", file});
    EXPECT_EQ(paused.status, 0);
    EXPECT_EQ(paused.err, "");
    // The file must not be opened as standard input, where the pause would
    // take bytes of it and shift the listing.
    EXPECT_EQ(paused.out.size(), plain.out.size());
    EXPECT_TRUE(paused.out == plain.out);
}

TEST(long_argument, an_unknown_option_of_100000_characters_is_reported_whole) {
    scratch_dir dir;
    const std::string option = "-y" + std::string(99998, 'z');
    const run_result r = run_kovrel({option, dir.write("rom.nes", rom({0xEA}))});
    EXPECT_EQ(r.out, banner + "Unrecognized Option " + option + "\n" + summary_2_1 + nop_line);
    EXPECT_EQ(r.status, 0);
}

class file_name : public ::testing::TestWithParam<const char*> {};

TEST_P(file_name, is_opened_as_given) {
    scratch_dir dir;
    dir.write(GetParam(), rom({0xEA}));
    // Relative to the folder, as a user types it, so "./-..." stays a name.
    const run_result r = run_shell("cd " + shell_quoted(dir.path("")) + " && \"$KOVREL\" " +
                                   shell_quoted(std::string("./") + GetParam()));
    EXPECT_EQ(r.out, banner + summary_2_1 + nop_line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(odd, file_name,
                         ::testing::Values("with  two spaces.nes", "caf\xC3\xA9 \xFF\xFE.nes", "-s.nes", "-p -s"),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST(reader_that_leaves, head_ends_the_run_quietly) {
    scratch_dir dir;
    const run_result r = run_shell("\"$KOVREL\" -s " + shell_quoted(dir.write("long.nes", long_rom)) +
                                   " | head -1; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(r.out, banner.substr(0, banner.find('\n') + 1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 128 + 13) << "ended by SIGPIPE, as the shell reports it";
}

}  // namespace
}  // namespace kovrel::test
