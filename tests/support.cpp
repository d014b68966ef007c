/*
 * Builds inputs for the tests and runs programs as child processes, capturing what they print and
 * how they end. The runners for the program, the map tool and the two shells all go through one
 * fork-and-exec routine, which collects both output pipes to their end before it reaps the child.
 * When the environment names a Windows build, the program is started through Wine and its line
 * ends are converted, so the same expected text serves both builds. Setup that fails in the parent
 * throws std::runtime_error.
 */
#include "support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovrel::test {

// Header bytes 6 to 15 stay zero and the body starts at offset 16. The counts are stored as given,
// not checked against the body's size, so a test can make them disagree.
bytes rom(const bytes& body, std::uint8_t prg, std::uint8_t chr) {
    bytes image(16 + body.size(), 0);
    const std::uint8_t header[6] = {'N', 'E', 'S', 0x1A, prg, chr};
    std::copy(std::begin(header), std::end(header), image.begin());
    std::copy(body.begin(), body.end(), image.begin() + 16);
    return image;
}

bytes bytes_of_listing(std::string_view listing) {
    bytes result;
    std::istringstream lines{std::string(listing)};
    std::string line;
    while (std::getline(lines, line)) {
        // The hex field is columns 11 to 18, hence the minimum of 19 characters. A field of "A9 01
        // " gives the two bytes 0xA9 and 0x01; lines of another shape are skipped.
        if (line.size() < 19 || line[0] != '[' || line.compare(9, 2, "  ") != 0) continue;
        std::istringstream field(line.substr(11, 8));
        std::string hex;
        while (field >> hex) result.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    }
    return result;
}

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KOVREL_FIXTURES) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The content must fit the pipe's buffer, as it is written before anyone reads. Closing the write
// end lets the reader meet end of file after the last byte; the caller owns the returned
// descriptor.
int pipe_holding(const bytes& content) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    if (::write(fds[1], content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        throw std::runtime_error("pipe too small");
    ::close(fds[1]);
    return fds[0];
}

scratch_dir::scratch_dir() {
    // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
    // real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kovrel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

scratch_dir::~scratch_dir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string scratch_dir::write(const std::string& name, const bytes& content) const {
    const std::string file = path(name);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return file;
}

namespace {

// Makes one read and leaves the string unchanged at end of file or on error, which is how
// run_program notices that a pipe is finished.
void drain(int fd, std::string& into) {
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
}

}  // namespace

namespace {

process_result run_program(std::vector<std::string> argv_text, const run_setup& setup) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // A pipe's reader that goes away must end the run as it ends for a
        // user, whatever the test runner did with the signal.
        ::signal(SIGPIPE, SIG_DFL);
        if (setup.close_stdin) {
            ::close(STDIN_FILENO);
        } else {
            // Without a given descriptor the child reads /dev/null, so it meets end of file at
            // once instead of waiting on the runner's input.
            const int in = setup.stdin_fd >= 0 ? setup.stdin_fd : ::open("/dev/null", O_RDONLY);
            ::dup2(in, STDIN_FILENO);
        }
        if (setup.close_stdout) {
            ::close(STDOUT_FILENO);
        } else if (!setup.stdout_file.empty()) {
            ::dup2(::open(setup.stdout_file.c_str(), O_WRONLY), STDOUT_FILENO);
        } else {
            ::dup2(out_pipe[1], STDOUT_FILENO);
            if (setup.nonblocking_stdout) ::fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
        }
        if (setup.close_stderr) {
            ::close(STDERR_FILENO);
        } else {
            ::dup2(err_pipe[1], STDERR_FILENO);
        }
        // The child must not keep a read end of its own output, or it would get no SIGPIPE when
        // the parent's reader goes away.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        // Zero leaves a limit alone. The limits are set before execv because they carry over into
        // the new program.
        const auto limit = [](int resource, unsigned long kib) {
            const rlimit to{kib * 1024, kib * 1024};
            if (kib > 0 && ::setrlimit(resource, &to) != 0) ::_exit(126);
        };
        limit(RLIMIT_AS, setup.address_space_kib);
        limit(RLIMIT_STACK, setup.stack_kib);
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    process_result result;
    // Both pipes are polled together: reading one to its end first could deadlock with a child
    // blocked on the other, full one.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            std::string& into = i == 0 ? result.out : result.err;
            const std::size_t before = into.size();
            drain(fds[i].fd, into);
            if (into.size() == before) {  // end of that pipe
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe reports no more events.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only one of these applies; the other field keeps its initial value.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Text from the Windows build with its CR LF line ends made "\n", so that it
// compares with the same expected text. A bare "\n" is a fault and stays
// visible as such.
std::string from_windows_text(const std::string& text) {
    // For example, "a\r\nb\n" becomes "a\nb<LF without CR>\n". A CR with no LF after it is kept.
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += "<LF without CR>";
        lines += text[i];
    }
    return lines;
}

}  // namespace

const char* windows_program() { return std::getenv("KOVREL_TEST_WINDOWS_EXE"); }

std::string program_under_test() {
    const char* named = std::getenv("KOVREL_TEST_PROGRAM");
    // An empty variable counts as unset.
    return named != nullptr && *named != '\0' ? named : KOVREL_PROGRAM;
}

process_result run_kovrel(const std::vector<std::string>& args, const run_setup& setup) {
    const char* exe = windows_program();
    std::vector<std::string> argv = {program_under_test()};
    // Wine becomes the program to execute and the Windows build its first argument.
    if (exe != nullptr) argv = {KOVREL_TEST_WINE, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    process_result r = run_program(argv, setup);
    // The program prints at least its banner whenever its standard streams
    // are pipes. Now and then on a loaded machine, Wine has started
    // nothing and printed nothing: that run is made again, once, and
    // said on the test's own standard error, so that a Windows build that
    // really loses its output still fails.
    const bool plain_streams = setup.stdin_fd < 0 && setup.stdout_file.empty() && !setup.close_stdout &&
                               !setup.close_stdin && !setup.close_stderr && !setup.nonblocking_stdout;
    if (exe != nullptr && plain_streams && r.out.empty() && r.err.empty()) {
        std::fprintf(stderr, "Wine printed nothing at all (status %d): running it once more\n", r.status);
        r = run_program(argv, setup);
    }
    // Converted after the possible second run, so whichever result is returned has plain line
    // ends.
    if (exe != nullptr) {
        r.out = from_windows_text(r.out);
        r.err = from_windows_text(r.err);
    }
    return r;
}

process_result run_map(const std::vector<std::string>& args, const run_setup& setup) {
    std::vector<std::string> argv = {KOVREL_MAP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, setup);
}

process_result run_windows_shell(const std::string& command_line) {
    process_result r = run_program({KOVREL_TEST_WINE, "cmd", "/c", command_line}, {});
    r.out = from_windows_text(r.out);
    r.err = from_windows_text(r.err);
    return r;
}

// Wine's drive Z: stands for the Unix root, so an absolute "/tmp/a" becomes "Z:\tmp\a".
std::string windows_path(const std::string& path) {
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// The command can refer to the program as "$KOVREL"; quoting keeps a path with spaces in one
// piece.
process_result run_shell(const std::string& command) {
    return run_program({"/bin/bash", "-c", "KOVREL=" + shell_quoted(program_under_test()) + "; " + command}, {});
}

// Within single quotes only the quote itself is special, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace kovrel::test
