// Runs in the surroundings a careless script or an odd shell gives: closed
// standard streams, huge arguments, strange file names, a reader that leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform.hpp"
#include "program.hpp"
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
        const process_result r = run_kovrel(args, closed);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.err, "kovrel: cannot write the listing: Bad file descriptor\n") << args.size();
    }
}

TEST(closed_standard_error, with_a_full_disk_ends_with_status_1_at_once) {
    scratch_dir dir;
    run_setup setup = stdout_to("/dev/full");
    setup.close_stderr = true;
    const process_result r = run_kovrel({"-s", dir.write("long.nes", long_rom)}, setup);
    EXPECT_EQ(r.status, 1);
}

TEST(non_blocking_standard_output, loses_nothing_when_the_reader_is_slower) {
    // Another program may leave a pipe non-blocking: a full pipe then says
    // "try again", which is no reason to give up.
    scratch_dir dir;
    const std::string file = dir.write("long.nes", long_rom);
    run_setup setup;
    setup.nonblocking_stdout = true;
    const process_result r = run_kovrel({"-s", file}, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const process_result plain = run_kovrel({"-s", file});
    EXPECT_EQ(r.out.size(), plain.out.size());
    EXPECT_TRUE(r.out == plain.out);
}

TEST(closed_standard_input, pause_does_not_wait_and_the_listing_is_whole) {
    scratch_dir dir;
    const std::string file = dir.write("long.nes", long_rom);
    run_setup closed;
    closed.close_stdin = true;
    const process_result paused = run_kovrel({"-s", "-p", file}, closed);
    const process_result plain = run_kovrel({"-s", file});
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
    const process_result r = run_kovrel({option, dir.write("rom.nes", rom({0xEA}))});
    EXPECT_EQ(r.out, banner + "Unrecognized Option " + option + "\n" + summary_2_1 + nop_line);
    EXPECT_EQ(r.status, 0);
}

class file_name : public ::testing::TestWithParam<const char*> {};

TEST_P(file_name, is_opened_as_given) {
    scratch_dir dir;
    dir.write(GetParam(), rom({0xEA}));
    // Relative to the folder, as a user types it, so "./-..." stays a name.
    const process_result r = run_shell("cd " + shell_quoted(dir.path("")) + " && \"$KOVREL\" " +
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
    const process_result r = run_shell("\"$KOVREL\" -s " + shell_quoted(dir.write("long.nes", long_rom)) +
                                       " | head -1; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(r.out, banner.substr(0, banner.find('\n') + 1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 128 + 13) << "ended by SIGPIPE, as the shell reports it";
}

// Under every limit of address space from the lowest the program starts at
// up to one it lists whole under, in steps of 32 KiB: the whole listing, or
// "kovrel: out of memory" and status 1; never a crash, and never a failure
// reported as success. Below the lowest, a statically linked program dies
// before main, in the C library's own start (by SIGSEGV, or with its
// "Cannot allocate TLS block" and status 127), where no code of its own
// runs yet.
struct memory_limit_case {
    const char* name;
    std::vector<std::string> args;  // before the ROM's name
};

class memory_limit : public ::testing::TestWithParam<memory_limit_case> {};

TEST_P(memory_limit, from_the_lowest_it_starts_at_it_lists_whole_or_says_it_is_out_of_memory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than any limit here leaves";
#else
    if (windows_program() != nullptr) GTEST_SKIP() << "address space limits are for the Linux build";
    scratch_dir dir;
    std::vector<std::string> args = GetParam().args;
    args.push_back(dir.write("long.nes", long_rom));
    const process_result whole = run_kovrel(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto under = [&args](unsigned long kib) {
        run_setup setup;
        setup.address_space_kib = kib;
        return run_kovrel(args, setup);
    };
    const auto started = [](const process_result& r) { return r.signal == 0 && r.status != 127; };
    constexpr unsigned long step = 32;
    unsigned long kib = 128;
    while (kib < 65536 && !started(under(kib))) kib += step;
    ASSERT_LT(kib, 65536UL) << "the program never started";
    bool said_so = false;
    for (;; kib += step) {
        const process_result r = under(kib);
        ASSERT_EQ(r.signal, 0) << kib << " KiB";
        if (r.status == 0) {
            EXPECT_EQ(r.err, "") << kib << " KiB";
            EXPECT_TRUE(r.out == whole.out) << kib << " KiB: the listing is not whole";
            break;
        }
        EXPECT_EQ(r.status, 1) << kib << " KiB";
        EXPECT_EQ(r.err, "kovrel: out of memory\n") << kib << " KiB";
        said_so = true;
    }
    EXPECT_TRUE(said_so) << "no limit between starting and listing whole: nothing was tested";
#endif
}

INSTANTIATE_TEST_SUITE_P(scanned, memory_limit,
                         ::testing::Values(memory_limit_case{"a_long_listing", {"-s"}},
                                           // Copying the arguments is what runs short first.
                                           memory_limit_case{"an_argument_of_130000_characters",
                                                             {"-y" + std::string(129998, 'z')}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(small_stack, a_stack_of_64_kib_lists_a_long_listing_whole) {
    if (windows_program() != nullptr) GTEST_SKIP() << "stack limits are for the Linux build";
    cpu_set_t usable;
    if (::sched_getaffinity(0, sizeof usable, &usable) != 0 || CPU_COUNT(&usable) < 3)
        GTEST_SKIP() << "fewer than three usable cores: the formatting thread would not start";
    // Long enough, and to /dev/null, for a formatting thread where a core is spare.
    scratch_dir dir;
    const std::string file = dir.write("longer.nes", rom(bytes(std::size_t{3} << 20, 0xEA)));
    const process_result plain = run_kovrel({"-s", file});
    run_setup setup;
    setup.stack_kib = 64;
    const process_result r = run_kovrel({"-s", file}, setup);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == plain.out);
    setup.stdout_file = "/dev/null";
    const process_result to_null = run_kovrel({"-s", file}, setup);
    EXPECT_EQ(to_null.signal, 0);
    EXPECT_EQ(to_null.status, 0);
    EXPECT_EQ(to_null.err, "");
}

TEST(last_resort, says_it_is_out_of_memory_and_ends_with_status_1) {
    // What the C++ runtime calls where not even the exception for a lack of
    // memory can be made.
    EXPECT_EXIT(platform::give_up(kovrel::out_of_memory_message), ::testing::ExitedWithCode(1),
                "^kovrel: out of memory\n$");
}

// Out of memory while the pause has the terminal in key mode: the last way
// out gives it back as it found it, echo and Enter as before.
TEST(last_resort, gives_back_the_terminal_the_pause_took) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_EQ(::write(master, "k", 1), 1);  // the key the pause takes
    EXPECT_EXIT(
        {
            // The terminal as the controlling one of a session of its own,
            // with this process in its foreground, as at a shell's prompt.
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, STDIN_FILENO);
            if (!platform::wait_for_key()) ::_exit(3);
            termios during{};
            ::tcgetattr(slave, &during);
            if ((during.c_lflag & (ECHO | ICANON)) != 0) ::_exit(2);  // key mode was never taken
            platform::give_up(kovrel::out_of_memory_message);
        },
        ::testing::ExitedWithCode(1), "kovrel: out of memory\n");
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON));
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace kovrel::test
