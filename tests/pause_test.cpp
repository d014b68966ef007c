// The pause after each line (-p): with standard input redirected, and at a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform.hpp"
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
    std::string stdout_file = {};  // empty: a pipe
};

class redirected : public ::testing::TestWithParam<consumption_case> {};

TEST_P(redirected, takes_exactly_one_byte_per_listing_line) {
    const consumption_case& c = GetParam();
    scratch_dir dir;
    const std::string keys = dir.write("keys", bytes(10, 'k'));
    const int in = ::open(keys.c_str(), O_RDONLY);
    run_setup setup = stdin_from(in);
    setup.stdout_file = c.stdout_file;
    const process_result r = run_kovrel({"-p", "-s", dir.write("rom.nes", c.image)}, setup);
    EXPECT_EQ(r.status, c.status);
    // The child shared our open file, so its position tells how much it read.
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), c.keys_taken);
    ::close(in);
}

INSTANTIATE_TEST_SUITE_P(pause, redirected,
                         ::testing::Values(consumption_case{"last_line_included", three_nops, 3, 0},
                                           consumption_case{"none_after_a_bad_opcode", two_nops_then_bad, 2, 1},
                                           consumption_case{"none_without_listing_lines", rom({}), 0, 0},
                                           consumption_case{"none_once_the_output_fails", three_nops, 0, 1,
                                                            "/dev/full"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(pause, leaves_the_rest_of_a_piped_input_for_the_next_reader) {
    const int in = pipe_holding({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    scratch_dir dir;
    const process_result r = run_kovrel({"-p", "-s", dir.write("rom.nes", three_nops)}, stdin_from(in));
    EXPECT_EQ(r.status, 0);
    char rest[16] = {};
    EXPECT_EQ(::read(in, rest, sizeof rest), 5);
    EXPECT_STREQ(rest, "defgh");
    ::close(in);
}

TEST(pause, does_not_wait_once_standard_input_has_ended) {
    const int in = pipe_holding({'k'});
    scratch_dir dir;
    const process_result r = run_kovrel({"-p", "-s", dir.write("rom.nes", three_nops)}, stdin_from(in));
    ::close(in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner +
                         "[00:8000]  EA        NOP          ;No Operation\n"
                         "[00:8001]  EA        NOP          ;No Operation\n"
                         "[00:8002]  EA        NOP          ;No Operation\n");
}

// A non-blocking pipe, as another program may leave one, empty at the first
// pause and closed a little later: the pause waits for it without spinning,
// then the run ends at once with every line.
TEST(pause, a_non_blocking_input_that_ends_while_waited_on_ends_the_waiting) {
    int keys[2];
    ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(keys[0], F_SETFL, O_NONBLOCK), 0);
    std::thread closer([writer = keys[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(writer);
    });
    scratch_dir dir;
    const process_result r = run_kovrel({"-p", "-s", dir.write("rom.nes", three_nops)}, stdin_from(keys[0]));
    closer.join();
    ::close(keys[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner +
                         "[00:8000]  EA        NOP          ;No Operation\n"
                         "[00:8001]  EA        NOP          ;No Operation\n"
                         "[00:8002]  EA        NOP          ;No Operation\n");
}

// Loads and NOPs, more than one block of input.
bytes long_body() {
    bytes body;
    for (int i = 0; i < 30000; ++i) body.insert(body.end(), {0xA9, static_cast<std::uint8_t>(i), 0xEA});
    return body;
}

TEST(pause, a_piped_rom_without_a_terminal_is_listed_whole_without_waiting) {
    // The keys cannot come from the pipe that carries the ROM, and there is
    // no terminal (setsid) to take them from instead.
    if (windows_program() != nullptr) GTEST_SKIP() << "/dev/stdin is for POSIX systems";
    scratch_dir dir;
    const std::string file = dir.write("rom.nes", rom(long_body()));
    const process_result piped = run_shell("cat " + shell_quoted(file) + " | setsid -w \"$KOVREL\" -p -s /dev/stdin");
    const process_result plain = run_kovrel({"-s", file});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out.size(), plain.out.size());
    EXPECT_TRUE(piped.out == plain.out);
}

TEST(pause, never_reads_keys_from_the_rom_descriptor) {
    // Standard input closed and nothing put in its place: the ROM is opened
    // as descriptor 0, where a pause would read it.
    scratch_dir dir;
    const std::string file = dir.write("rom.nes", three_nops);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();  // no controlling terminal to take keys from instead
        ::close(STDIN_FILENO);
        platform::input_file rom_file;
        if (!rom_file.open(file.c_str()) || ::lseek(STDIN_FILENO, 0, SEEK_CUR) != 0) ::_exit(2);
        const bool waited = platform::wait_for_key();
        ::_exit(!waited && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the pause read the ROM; 2: the ROM was not on descriptor 0";
}

// ---- at a terminal ------------------------------------------------------------------

// kovrel running on the slave side of a fresh pseudo-terminal, which it has
// as its controlling terminal; the test types on the master side.
class terminal_run {
public:
    // Runs kovrel with `args`, or, with `program` given, that program.
    explicit terminal_run(const std::vector<std::string>& args, const std::string& program = program_under_test(),
                          void (*before_exec)() = nullptr) {
        // The child waits at a gate until the terminal's first settings are
        // read, so that they are never read after it has changed them.
        int gate[2] = {-1, -1};
        if (::pipe2(gate, O_CLOEXEC) != 0) return;
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::close(gate[1]);
            char go = 0;
            while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
            }
            // Every signal as a login session starts with it, whatever this
            // test run inherited (nohup's ignored SIGHUP, say): the program
            // keeps a signal its parent ignores ignored, and the tests of
            // the ending signals expect each to end it.
            for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
                if (signal_number != SIGKILL && signal_number != SIGSTOP) std::signal(signal_number, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (before_exec != nullptr) before_exec();
            std::vector<std::string> copies = args;
            std::string path = program;
            std::vector<char*> argv{path.data()};
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::setenv("PS1", "$ ", 1);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(gate[0]);
        // A second hold on the terminal, to read its settings at any time.
        if (pid_ > 0) {
            slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
            initial_ = settings();
        }
        ::close(gate[1]);  // opens the gate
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
    pid_t pid() const { return pid_; }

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

    // The terminal's settings before the program ran, as the user had them.
    const termios& initial() const { return initial_; }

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
    termios initial_{};
    std::string screen_;
};

// The line of a NOP at `offset`.
std::string nop_line(int offset) {
    char label[16];
    std::snprintf(label, sizeof label, "[00:%.4X]", offset);
    return std::string(label) + "  EA        NOP          ;No Operation\n";
}

// A terminal turns each newline into CR LF on the way to the screen.
std::string on_screen(int offset) {
    std::string line = nop_line(offset);
    line.pop_back();
    return line + "\r\n";
}

bool cooked(const termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG); }

TEST(pause_at_a_terminal, shows_one_line_per_key_without_echo_and_restores_the_terminal) {
    scratch_dir dir;
    terminal_run run({"-p", "-s", dir.write("rom.nes", three_nops)});
    ASSERT_TRUE(run.started());
    const termios before = run.initial();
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
    const process_result r = run_windows_shell(windows_path(exe) + " -p -s " + windows_path(rom_file) + " < NUL");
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
    const termios before = run.initial();
    run.read_until(on_screen(0x8000));
    ASSERT_TRUE(run.wait_for_key_mode());

    run.type(std::string(1, static_cast<char>(before.c_cc[VINTR])));
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the interrupt must still end the process, status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(run.settings().c_lflag, before.c_lflag);
}

// An interactive bash, which does the job control as it would for a user.
const std::vector<std::string> interactive_bash = {"--norc", "--noprofile", "--noediting", "-i"};

// Runs kovrel -p -s on `rom` from the shell's prompt, with the terminal's
// settings at the prompt kept in `before`; true once it waits for a key.
bool start_paused_from(terminal_run& shell, const std::string& rom, termios& before) {
    shell.read_until("$ ");
    before = shell.settings();
    shell.type(program_under_test() + " -p -s " + rom + "\n");
    shell.read_until(on_screen(0x8000));
    return shell.wait_for_key_mode();
}

TEST(pause_at_a_terminal, stop_key_gives_the_shell_its_terminal_and_fg_resumes_the_pause) {
    scratch_dir dir;
    terminal_run shell(interactive_bash, "/bin/bash");
    ASSERT_TRUE(shell.started());
    termios before{};
    ASSERT_TRUE(start_paused_from(shell, dir.write("rom.nes", three_nops), before));

    // Twice in the same run: each stop gives the user's settings back, and
    // each fg takes up key mode again.
    for (int label : {0x8001, 0x8002}) {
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
        EXPECT_EQ(shell.read_until(on_screen(label)), on_screen(label));
    }
    shell.type("k");  // the last pause
    shell.read_until("$ ");
    EXPECT_TRUE(cooked(shell.settings()));
    EXPECT_EQ(shell.settings().c_lflag, before.c_lflag);
}

// Started in the background (&), the pause stops the job before it reads a
// key; brought to the foreground (fg), it takes key mode: the first key
// too shows one line, needs no Enter, and is not echoed.
TEST(pause_at_a_terminal, a_pause_started_in_the_background_takes_key_mode_at_fg) {
    scratch_dir dir;
    terminal_run shell(interactive_bash, "/bin/bash");
    ASSERT_TRUE(shell.started());
    shell.read_until("$ ");
    const termios before = shell.settings();
    // With job control on, wait returns as soon as the job changes state:
    // here, when it stops for its first key (SIGTTIN, 128 + 21).
    shell.type(program_under_test() + " -p -s " + dir.write("rom.nes", three_nops) +
               " & wait %1; echo \"stop\"\"ped $?.\"\n");
    shell.read_until("stopped ");
    EXPECT_EQ(shell.read_until("."), std::to_string(128 + SIGTTIN) + ".");
    shell.read_until("$ ");
    EXPECT_EQ(shell.settings().c_lflag, before.c_lflag) << "the shell keeps its terminal as it was";
    shell.type("fg\n");
    shell.read_until("fg");
    ASSERT_TRUE(shell.wait_for_key_mode()) << "brought to the foreground, the pause takes key mode";
    shell.read_for(100);
    shell.type("k");  // one key, no Enter
    EXPECT_EQ(shell.read_until(on_screen(0x8001)), on_screen(0x8001));
    shell.type("k");
    EXPECT_EQ(shell.read_until(on_screen(0x8002)), on_screen(0x8002));
    shell.type("k");  // the last pause
    shell.read_until("$ ");
    EXPECT_EQ(shell.settings().c_lflag, before.c_lflag);
}

// In a background job that ignores SIGTTIN and SIGTTOU, the terminal is
// someone else's: the pause reads no key and never touches it, and the
// listing goes on to its end.
TEST(pause_at_a_terminal, a_background_job_that_ignores_ttin_and_ttou_leaves_the_terminal_as_found) {
    scratch_dir dir;
    terminal_run shell(interactive_bash, "/bin/bash");
    ASSERT_TRUE(shell.started());
    shell.read_until("$ ");
    const termios before = shell.settings();
    shell.type("(trap '' TTIN TTOU; exec " + program_under_test() + " -p -s " + dir.write("rom.nes", three_nops) +
               ") & wait; echo \"end\"\"ed $?.\"\n");
    const std::string shown = shell.read_until("ended ");
    EXPECT_NE(shown.find(on_screen(0x8002)), std::string::npos) << shown;
    EXPECT_EQ(shell.read_until("."), "0.");
    shell.read_until("$ ");
    const termios after = shell.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

// Ctrl-Z, then the job is ended from the shell while it is stopped: it must
// die by that signal, not stop again on the way out.
class stopped_job : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(stopped_job, ends_by_the_signal_the_shell_sends) {
    scratch_dir dir;
    terminal_run shell(interactive_bash, "/bin/bash");
    ASSERT_TRUE(shell.started());
    termios before{};
    ASSERT_TRUE(start_paused_from(shell, dir.write("rom.nes", three_nops), before));
    shell.type(std::string(1, static_cast<char>(before.c_cc[VSUSP])));
    shell.read_until("Stopped");
    shell.read_until("$ ");

    // The signal is held while the job is stopped; fg continues it and
    // waits until it ends, or stops again, and $? is 128 + the signal that
    // did it. (The quotes split the word, so that the command's echo does
    // not read as its answer.)
    shell.type(std::string("kill -") + GetParam().first + " %1; fg; echo \"end\"\"ed $?.\"\n");
    const std::string shown = shell.read_until("ended ");
    const std::string end = shell.read_until(".");
    EXPECT_EQ(end, std::to_string(128 + GetParam().second) + ".") << shown;
    shell.read_until("$ ");
    EXPECT_TRUE(cooked(shell.settings()));
}

INSTANTIATE_TEST_SUITE_P(pause_at_a_terminal, stopped_job,
                         ::testing::Values(std::pair{"TERM", SIGTERM}, std::pair{"HUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.first); });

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

// A terminal sees each line as soon as it is made, without -p too: with the
// ROM coming down a FIFO in two parts, the first part's lines are on the
// screen before the second is sent, and an interrupt loses none of them.
TEST(pause_at_a_terminal, each_line_is_on_screen_before_the_rest_of_the_input_comes) {
    scratch_dir dir;
    const std::string fifo = dir.path("rom.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    terminal_run run({"-s", fifo});
    ASSERT_TRUE(run.started());
    const int writer = ::open(fifo.c_str(), O_WRONLY);  // waits for kovrel to open it
    ASSERT_GE(writer, 0);
    const bytes first = rom({0xEA, 0xEA});
    ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    const std::string shown = run.read_until(on_screen(0x8001));
    EXPECT_NE(shown.find(on_screen(0x8000) + on_screen(0x8001)), std::string::npos) << shown;
    const std::uint8_t second[] = {0xEA};
    ASSERT_EQ(::write(writer, second, 1), 1);
    EXPECT_EQ(run.read_until(on_screen(0x8002)), on_screen(0x8002));

    run.type(std::string(1, static_cast<char>(run.settings().c_cc[VINTR])));
    const int status = run.wait_for_exit();
    ::close(writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// The ROM typed at the terminal as /dev/stdin: the end it reports (Ctrl-D
// at the start of a line) ends the run, once.
TEST(pause_at_a_terminal, a_rom_typed_at_the_terminal_ends_at_one_end_of_file_key) {
    terminal_run run({"-s", "/dev/stdin"});
    ASSERT_TRUE(run.started());
    const termios t = run.settings();
    // Sixteen bytes of header, then NOP (the x is 78, SEI) and the newline
    // (0A, ASL A) that hands the line to the program.
    run.type("0123456789abcdef\xEAx\n");
    run.read_until("[00:8002]  0A        ASL A");
    run.type(std::string(1, static_cast<char>(t.c_cc[VEOF])));
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFEXITED(status)) << "one end-of-file key must end the run, status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Started with standard input closed (`<&-`), the pauses have nothing to
// wait on: every line is listed at once and the run ends with status 0.
TEST(pause_at_a_terminal, closed_standard_input_lists_every_line_without_waiting) {
    scratch_dir dir;
    terminal_run run({"-p", "-s", dir.write("rom.nes", three_nops)}, program_under_test(),
                     [] { ::close(STDIN_FILENO); });
    ASSERT_TRUE(run.started());
    const std::string shown = run.read_until(on_screen(0x8002));
    EXPECT_NE(shown.find(on_screen(0x8000) + on_screen(0x8001) + on_screen(0x8002)), std::string::npos) << shown;
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// `kovrel -p /dev/stdin < game.nes`: standard input is the ROM's own file,
// so the keys come from the terminal, one line per key, and the ROM is
// listed whole.
TEST(pause_at_a_terminal, the_rom_redirected_as_standard_input_takes_its_keys_from_the_terminal) {
    scratch_dir dir;
    terminal_run shell(interactive_bash, "/bin/bash");
    ASSERT_TRUE(shell.started());
    shell.read_until("$ ");
    shell.type(program_under_test() + " -p -s /dev/stdin < " + dir.write("rom.nes", three_nops) + "\n");
    shell.read_until(on_screen(0x8000));
    ASSERT_TRUE(shell.wait_for_key_mode()) << "the first pause must wait for a key from the terminal";
    EXPECT_EQ(shell.read_for(300), "");
    for (int label : {0x8001, 0x8002}) {
        shell.type("k");
        EXPECT_EQ(shell.read_until(on_screen(label)), on_screen(label));
        ASSERT_TRUE(shell.wait_for_key_mode());
    }
    shell.type("k");
    shell.read_until("$ ");
}

// Every signal that ends a process: the terminal is as the user had it, and
// the process still ends by that signal, as its parent expects.
class ending_signal : public ::testing::TestWithParam<int> {};

TEST_P(ending_signal, restores_the_terminal_and_still_ends_the_process) {
    scratch_dir dir;
    terminal_run run({"-p", "-s", dir.write("rom.nes", three_nops)});
    ASSERT_TRUE(run.started());
    const termios before = run.initial();
    run.read_until(on_screen(0x8000));
    ASSERT_TRUE(run.wait_for_key_mode());
    ::kill(run.pid(), GetParam());
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_EQ(run.settings().c_lflag, before.c_lflag);
}

INSTANTIATE_TEST_SUITE_P(pause_at_a_terminal, ending_signal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE),
                         [](const auto& info) { return std::string(::sigabbrev_np(info.param)); });

// After the first line of three NOPs: no second one until a key is typed,
// then one line per key, and the end after the last pause.
void expect_one_line_per_key_after_the_first(terminal_run& run) {
    EXPECT_EQ(run.read_for(300), "") << "the second line must wait for a key";
    run.type("k");
    EXPECT_EQ(run.read_until(on_screen(0x8001)), on_screen(0x8001));
    EXPECT_EQ(run.read_for(300), "");
    run.type("k");
    EXPECT_EQ(run.read_until(on_screen(0x8002)), on_screen(0x8002));
    run.type("k");
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The terminal as other programs may leave it, or the shell may set it up.
struct terminal_case {
    const char* name;
    const char* shell_setup;  // run by sh before kovrel
    void (*before_exec)();    // run in the child before sh
};

class pause_at_an_odd_terminal : public ::testing::TestWithParam<terminal_case> {};

TEST_P(pause_at_an_odd_terminal, still_waits_for_each_key) {
    scratch_dir dir;
    const std::string command =
        std::string(GetParam().shell_setup) + " exec \"$0\" -p -s " + shell_quoted(dir.write("rom.nes", three_nops));
    terminal_run run({"-c", command, program_under_test()}, "/bin/sh", GetParam().before_exec);
    ASSERT_TRUE(run.started());
    EXPECT_NE(run.read_until(on_screen(0x8000)).find(on_screen(0x8000)), std::string::npos);
    expect_one_line_per_key_after_the_first(run);
}

INSTANTIATE_TEST_SUITE_P(pause, pause_at_an_odd_terminal,
                         ::testing::Values(  // A read that may return at once with nothing.
                             terminal_case{"stty_min_0", "stty min 0 time 0;", nullptr},
                             // "Try again" is no end of input.
                             terminal_case{
                                 "non_blocking", "",
                                 [] { ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(pause_at_a_terminal, a_piped_rom_takes_its_keys_from_the_terminal) {
    scratch_dir dir;
    const std::string file = dir.write("rom.nes", three_nops);
    terminal_run run({"-c", "cat \"$1\" | \"$0\" -p -s /dev/stdin", program_under_test(), file}, "/bin/sh");
    ASSERT_TRUE(run.started());
    EXPECT_NE(run.read_until(on_screen(0x8000)).find(on_screen(0x8000)), std::string::npos);
    expect_one_line_per_key_after_the_first(run);
}

TEST(pause_at_a_terminal, an_interrupt_the_parent_ignores_stays_ignored) {
    scratch_dir dir;
    terminal_run run(
        {"-c", "trap '' INT; exec \"$0\" -p -s \"$1\"", program_under_test(), dir.write("rom.nes", three_nops)},
        "/bin/sh");
    ASSERT_TRUE(run.started());
    const termios before = run.initial();
    run.read_until(on_screen(0x8000));
    ASSERT_TRUE(run.wait_for_key_mode());
    run.type(std::string(1, static_cast<char>(before.c_cc[VINTR])));
    EXPECT_EQ(run.read_for(300), "") << "the interrupt is no key, and ends nothing";
    expect_one_line_per_key_after_the_first(run);
}

TEST(pause_at_a_terminal, keys_typed_between_pauses_are_never_echoed) {
    // As a key held down sends them: one at a time while the run goes on.
    scratch_dir dir;
    constexpr int keys = 50;
    terminal_run run({"-p", "-s", dir.write("rom.nes", rom(bytes(keys + 1, 0xEA)))});
    ASSERT_TRUE(run.started());
    run.read_until(on_screen(0x8000));
    ASSERT_TRUE(run.wait_for_key_mode());
    std::string expected;
    for (int i = 1; i <= keys; ++i) {
        run.type("q");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        expected += on_screen(0x8000 + i);
    }
    EXPECT_EQ(run.read_until(on_screen(0x8000 + keys)), expected);
    run.type("q");  // the last pause
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The number of lines in `path` once it has `lines` of them, or what it has
// after a few seconds.
std::string file_once_it_has(const std::string& path, std::size_t lines) {
    std::string text;
    for (int tries = 0; tries < 500; ++tries) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        text = read.str();
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

TEST(pause_at_a_terminal, interrupt_keeps_the_lines_listed_so_far_in_the_output_file) {
    scratch_dir dir;
    const std::string out = dir.path("part.asm");
    terminal_run run({"-c", "exec \"$0\" -p -s \"$1\" > \"$2\"", program_under_test(),
                      dir.write("rom.nes", rom(bytes(10, 0xEA))), out},
                     "/bin/sh");
    ASSERT_TRUE(run.started());
    const termios before = run.initial();
    ASSERT_TRUE(run.wait_for_key_mode());
    std::string expected = banner + nop_line(0x8000);
    const std::size_t banner_lines = 3;
    EXPECT_EQ(file_once_it_has(out, banner_lines + 1), expected);
    for (int key = 1; key <= 3; ++key) {
        run.type("k");
        expected += nop_line(0x8000 + key);
        EXPECT_EQ(file_once_it_has(out, banner_lines + 1 + key), expected);
    }
    run.type(std::string(1, static_cast<char>(before.c_cc[VINTR])));
    const int status = run.wait_for_exit();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(file_once_it_has(out, 0), expected);
}

}  // namespace
}  // namespace kovrel::test
