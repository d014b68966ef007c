// The pause after each line (-p): with standard input redirected, and at a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support.hpp"

namespace kovrel::test {
namespace {

const bytes three_nops = rom({0xEA, 0xEA, 0xEA});
const bytes two_nops_then_bad = rom({0xEA, 0xEA, 0x02});

// ---- redirected standard input ------------------------------------------------------

struct consumption_case {
    const char* name;
    bytes image;
    off_t keys_taken;
    int status;
};

class redirected : public ::testing::TestWithParam<consumption_case> {};

TEST_P(redirected, takes_exactly_one_byte_per_listing_line) {
    const consumption_case& c = GetParam();
    scratch_dir dir;
    const std::string keys = dir.write("keys", bytes(10, 'k'));
    const int in = ::open(keys.c_str(), O_RDONLY);
    const run_result r = run_kovrel({"-p", "-s", dir.write("rom.nes", c.image)}, stdin_from(in));
    EXPECT_EQ(r.status, c.status);
    // The child shared our open file, so its position tells how much it read.
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), c.keys_taken);
    ::close(in);
}

INSTANTIATE_TEST_SUITE_P(pause, redirected,
                         ::testing::Values(consumption_case{"last_line_included", three_nops, 3, 0},
                                           consumption_case{"none_after_a_bad_opcode", two_nops_then_bad, 2, 1},
                                           consumption_case{"none_without_listing_lines", rom({}), 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(pause, leaves_the_rest_of_a_piped_input_for_the_next_reader) {
    const int in = pipe_holding({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    scratch_dir dir;
    const run_result r = run_kovrel({"-p", "-s", dir.write("rom.nes", three_nops)}, stdin_from(in));
    EXPECT_EQ(r.status, 0);
    char rest[16] = {};
    EXPECT_EQ(::read(in, rest, sizeof rest), 5);
    EXPECT_STREQ(rest, "defgh");
    ::close(in);
}

TEST(pause, does_not_wait_once_standard_input_has_ended) {
    const int in = pipe_holding({'k'});
    scratch_dir dir;
    const run_result r = run_kovrel({"-p", "-s", dir.write("rom.nes", three_nops)}, stdin_from(in));
    ::close(in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner +
                         "[00:8000]  EA        NOP          ;No Operation\n"
                         "[00:8001]  EA        NOP          ;No Operation\n"
                         "[00:8002]  EA        NOP          ;No Operation\n");
}

// ---- at a terminal ------------------------------------------------------------------

// kovrel running on the slave side of a fresh pseudo-terminal, which it has
// as its controlling terminal; the test types on the master side.
class terminal_run {
public:
    // Runs kovrel with `args`, or, with `program` given, that program.
    explicit terminal_run(const std::vector<std::string>& args, const std::string& program = KOVREL_PROGRAM) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<std::string> copies = args;
            std::string path = program;
            std::vector<char*> argv{path.data()};
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::setenv("PS1", "$ ", 1);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        // A second hold on the terminal, to read its settings at any time.
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
    ~terminal_run() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(slave_);
        ::close(master_);
    }

    bool started() const { return pid_ > 0 && master_ >= 0 && slave_ >= 0; }

    // Reads the screen until `text` has appeared after what was taken
    // before; gives up after a few seconds. Returns what arrived up to the
    // end of `text`, and keeps the rest for the next read.
    std::string read_until(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (screen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) read_some(100);
        const std::size_t at = screen_.find(text);
        if (at == std::string::npos) return take();
        std::string upto = screen_.substr(0, at + text.size());
        screen_.erase(0, at + text.size());
        return upto;
    }

    // Whatever arrives within `ms` milliseconds.
    std::string read_for(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) read_some(20);
        return take();
    }

    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    termios settings() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

    // Waits until the program has put the terminal into its key mode, that
    // is until it waits for a key. False if that does not happen.
    bool wait_for_key_mode() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!(settings().c_lflag & ECHO)) return true;
            read_some(5);
        }
        return false;
    }

    // The wait status, once the program has ended.
    int wait_for_exit() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            read_some(20);  // keep the terminal drained
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return status;
            }
        }
        return -1;
    }

private:
    void read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
            char chunk[4096];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0) screen_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::string take() {
        std::string s;
        s.swap(screen_);
        return s;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    bool exited_ = false;
    std::string screen_;
};

// A terminal turns each newline into CR LF on the way to the screen.
std::string on_screen(int offset) {
    char label[16];
    std::snprintf(label, sizeof label, "[00:%.4X]", offset);
    return std::string(label) + "  EA        NOP          ;No Operation\r\n";
}

bool cooked(const termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG); }

TEST(pause_at_a_terminal, shows_one_line_per_key_without_echo_and_restores_the_terminal) {
    scratch_dir dir;
    terminal_run run({"-p", "-s", dir.write("rom.nes", three_nops)});
    ASSERT_TRUE(run.started());
    const termios before = run.settings();
    ASSERT_TRUE(cooked(before));

    EXPECT_NE(run.read_until(on_screen(0x8000)).find(on_screen(0x8000)), std::string::npos);
    ASSERT_TRUE(run.wait_for_key_mode());
    EXPECT_EQ(run.read_for(300), "") << "the second line must wait for a key";
    const termios waiting = run.settings();
    EXPECT_FALSE(waiting.c_lflag & ICANON) << "a key must count without Enter";
    EXPECT_FALSE(waiting.c_lflag & ECHO) << "the key must not show";
    EXPECT_TRUE(waiting.c_lflag & ISIG) << "the interrupt key must still work";

    run.type("k");
    EXPECT_EQ(run.read_until(on_screen(0x8001)), on_screen(0x8001));
    EXPECT_EQ(run.read_for(300), "");

    ASSERT_TRUE(run.wait_for_key_mode());
    run.type("k");
    EXPECT_EQ(run.read_until(on_screen(0x8002)), on_screen(0x8002));
    ASSERT_TRUE(run.wait_for_key_mode());
    run.type("k");  // the pause after the last line
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const termios after = run.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

// The Windows build under Wine, which gives a program started at a terminal
// a console: the pause takes each key from it with _getch.
TEST(pause_at_the_windows_console, shows_one_line_per_key_without_echo) {
    const char* exe = windows_program();
    if (exe == nullptr) GTEST_SKIP() << "for the Windows build only (tools/wine-tests.sh)";
    scratch_dir dir;
    terminal_run run({exe, "-p", "-s", dir.write("rom.nes", three_nops)}, KOVREL_TEST_WINE);
    ASSERT_TRUE(run.started());
    ASSERT_NE(run.read_until("[00:8000]").find("[00:8000]"), std::string::npos);
    EXPECT_EQ(run.read_for(500).find("[00:8001]"), std::string::npos) << "the second line must wait for a key";
    for (const char* label : {"[00:8001]", "[00:8002]"}) {
        run.type("z");
        const std::string shown = run.read_until(label);
        EXPECT_NE(shown.find(label), std::string::npos);
        EXPECT_EQ(shown.find('z'), std::string::npos) << "the key must not show";
    }
    run.type("z");  // the pause after the last line
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// NUL passes for a terminal with _isatty; the pause must see that it is no
// console, read its end and stop waiting.
TEST(pause_at_the_windows_console, standard_input_from_nul_does_not_wait) {
    const char* exe = windows_program();
    if (exe == nullptr) GTEST_SKIP() << "for the Windows build only (tools/wine-tests.sh)";
    scratch_dir dir;
    const std::string rom_file = dir.write("rom.nes", three_nops);
    const run_result r = run_windows_shell(windows_path(exe) + " -p -s " + windows_path(rom_file) + " < NUL");
    EXPECT_EQ(r.out, banner +
                         "[00:8000]  EA        NOP          ;No Operation\n"
                         "[00:8001]  EA        NOP          ;No Operation\n"
                         "[00:8002]  EA        NOP          ;No Operation\n");
    EXPECT_EQ(r.status, 0);
}

TEST(pause_at_a_terminal, keys_typed_ahead_each_release_one_line) {
    scratch_dir dir;
    terminal_run run({"-p", "-s", dir.write("rom.nes", three_nops)});
    ASSERT_TRUE(run.started());
    run.read_until(on_screen(0x8000));
    ASSERT_TRUE(run.wait_for_key_mode());
    run.type("kk");
    const std::string shown = run.read_until(on_screen(0x8002));
    EXPECT_EQ(shown, on_screen(0x8001) + on_screen(0x8002));
    EXPECT_EQ(run.read_for(300), "") << "two keys, two lines";
}

TEST(pause_at_a_terminal, interrupt_key_ends_the_run_and_restores_the_terminal) {
    scratch_dir dir;
    terminal_run run({"-p", "-s", dir.write("rom.nes", three_nops)});
    ASSERT_TRUE(run.started());
    const termios before = run.settings();
    run.read_until(on_screen(0x8000));
    ASSERT_TRUE(run.wait_for_key_mode());

    run.type(std::string(1, static_cast<char>(before.c_cc[VINTR])));
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the interrupt must still end the process, status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(run.settings().c_lflag, before.c_lflag);
}

TEST(pause_at_a_terminal, stop_key_gives_the_shell_its_terminal_and_fg_resumes_the_pause) {
    // bash does the job control, as it would for a user.
    scratch_dir dir;
    terminal_run shell({"--norc", "--noprofile", "--noediting", "-i"}, "/bin/bash");
    ASSERT_TRUE(shell.started());
    shell.read_until("$ ");
    const termios before = shell.settings();
    shell.type(std::string(KOVREL_PROGRAM) + " -p -s " + dir.write("rom.nes", three_nops) + "\n");
    shell.read_until(on_screen(0x8000));
    ASSERT_TRUE(shell.wait_for_key_mode());

    shell.type(std::string(1, static_cast<char>(before.c_cc[VSUSP])));
    EXPECT_NE(shell.read_until("Stopped").find("Stopped"), std::string::npos);
    shell.read_until("$ ");
    const termios stopped = shell.settings();
    EXPECT_TRUE(stopped.c_lflag & ECHO) << "the shell must get an echoing terminal back";

    shell.type("fg\n");
    shell.read_until("fg");
    ASSERT_TRUE(shell.wait_for_key_mode()) << "the pause must be back in its own mode";
    shell.read_for(100);
    shell.type("k");  // one key, no Enter
    EXPECT_EQ(shell.read_until(on_screen(0x8001)), on_screen(0x8001));

    shell.type(std::string(1, static_cast<char>(before.c_cc[VINTR])));
    shell.read_until("$ ");
    EXPECT_TRUE(cooked(shell.settings()));
}

TEST(pause_at_a_terminal, listing_lines_reach_the_screen_before_each_wait) {
    // Without -p too, output to a terminal goes out line by line.
    scratch_dir dir;
    terminal_run run({"-s", dir.write("rom.nes", three_nops)});
    ASSERT_TRUE(run.started());
    const std::string shown = run.read_until(on_screen(0x8002));
    EXPECT_NE(shown.find(on_screen(0x8000) + on_screen(0x8001) + on_screen(0x8002)), std::string::npos);
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kovrel::test
