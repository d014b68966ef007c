// Helpers for tests that run the real kovrel program on real files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kovrel::test {

// What every run prints first.
inline const std::string banner =
    "6502 disassembler (NES) by the kovrel developers (kovrel-dev@example.org)\n"
    "[ver .5]\n"
    "\n";

using bytes = std::vector<std::uint8_t>;

// A 16-byte iNES header with the given sizes, then `body`.
bytes rom(const bytes& body, std::uint8_t prg = 2, std::uint8_t chr = 1);

// The bytes named in the bytes field (columns 12 to 19) of each listing line.
bytes bytes_of_listing(std::string_view listing);

std::string read_fixture(const std::string& name);

// The reading end of a pipe that holds `content` and has no writer left, so
// that a reader gets `content` and then the end. `content` must fit in the
// pipe's buffer.
int pipe_holding(const bytes& content);

// A folder of its own for each test, removed afterwards.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string write(const std::string& name, const bytes& content) const;
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// How a program run as a child process ended, and what it wrote.
struct process_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, if any
};

struct run_setup {
    int stdin_fd = -1;        // -1: /dev/null
    std::string stdout_file;  // empty: captured into process_result::out
    bool close_stdout = false;
    bool close_stdin = false;
    bool close_stderr = false;
    bool nonblocking_stdout = false;  // as another program may leave a pipe
    // Limits set for the program alone, as ulimit -v and -s set them; 0: none.
    unsigned long address_space_kib = 0;
    unsigned long stack_kib = 0;
};

inline run_setup stdin_from(int fd) {
    run_setup setup;
    setup.stdin_fd = fd;
    return setup;
}

inline run_setup stdout_to(std::string file) {
    run_setup setup;
    setup.stdout_file = std::move(file);
    return setup;
}

// While not 0, every calloc() of this many bytes by the program's own code
// in the test binary fails (tests/failing_calloc.cpp).
extern std::atomic<std::size_t> failing_calloc_size;

// While true, every operator new by the code in the test binary throws
// std::bad_alloc (tests/failing_new.cpp).
extern std::atomic<bool> failing_new;

// The program the tests run: the one built beside them, or the one named in
// KOVREL_TEST_PROGRAM (a cross-built kovrel behind an emulator, say).
std::string program_under_test();

// Runs the program built beside the tests, or, when the environment names
// the Windows build in KOVREL_TEST_WINDOWS_EXE, that one under Wine, with its
// CR LF line ends read as "\n".
process_result run_kovrel(const std::vector<std::string>& args, const run_setup& setup = {});

// Runs kovrel-map, built beside the tests.
process_result run_map(const std::vector<std::string>& args, const run_setup& setup = {});

// The Windows build under test, or nullptr.
const char* windows_program();

// A command line for Windows' own shell, cmd, under Wine, with its CR LF
// line ends read as "\n"; and a path as Windows programs under Wine see it.
process_result run_windows_shell(const std::string& command_line);
std::string windows_path(const std::string& path);

// A bash command line, with $KOVREL set to the program's path.
process_result run_shell(const std::string& command);

// `text` quoted for the shell.
std::string shell_quoted(const std::string& text);

}  // namespace kovrel::test
