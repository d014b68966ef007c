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

TEST(closed_standard_error, with_a_full_disk_ends_with_status_1_at_once) {
    scratch_dir dir;
    run_setup setup = stdout_to("/dev/full");
    setup.close_stderr = true;
    const run_result r = run_kovrel({"-s", dir.write("long.nes", long_rom)}, setup);
    EXPECT_EQ(r.status, 1);
}

TEST(non_blocking_standard_output, loses_nothing_when_the_reader_is_slower) {
    // Another program may leave a pipe non-blocking: a full pipe then says
    // "try again", which is no reason to give up.
    scratch_dir dir;
    const std::string file = dir.write("long.nes", long_rom);
    run_setup setup;
    setup.nonblocking_stdout = true;
    const run_result r = run_kovrel({"-s", file}, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const run_result plain = run_kovrel({"-s", file});
    EXPECT_EQ(r.out.size(), plain.out.size());
    EXPECT_TRUE(r.out == plain.out);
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

TEST(memory_limit, never_aborts_whatever_the_limit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here leaves";
#else
    if (windows_program() != nullptr) GTEST_SKIP() << "ulimit is for the Linux build";
    // From too little to start at all up to enough for the whole run: each
    // limit ends in the listing, in a message and status 1, or in the
    // loader's own refusal; never in an abort.
    scratch_dir dir;
    const std::string file = shell_quoted(dir.write("long.nes", long_rom));
    for (int kib = 4096; kib <= 12288; kib += 256) {
        const run_result r =
            run_shell("ulimit -v " + std::to_string(kib) + " && exec \"$KOVREL\" -s " + file + " > /dev/null");
        EXPECT_EQ(r.signal, 0) << kib << " KiB";
        if (r.status == 127) continue;  // the loader could not map the libraries
        EXPECT_TRUE((r.status == 0 && r.err.empty()) || (r.status == 1 && r.err == "kovrel: out of memory\n"))
            << kib << " KiB: status " << r.status << ", " << r.err;
    }
#endif
}

}  // namespace
}  // namespace kovrel::test
