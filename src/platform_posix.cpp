#include "platform.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kovrel::platform {

void prepare_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one. Opened for
        // the other direction, /dev/null refuses the descriptor's own use.
        const int stand_in = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (stand_in >= 0 && stand_in != fd) ::close(stand_in);
    }
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

input_file::~input_file() {
    if (fd_ >= 0) ::close(fd_);
}

bool input_file::open(const char* name) {
    do {
        fd_ = ::open(name, O_RDONLY | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    error_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

long input_file::read(std::uint8_t* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, into, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) {
            error_ = errno;
            return -1;
        }
    }
}

bool input_file::seek(std::uint64_t position) {
    return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) != static_cast<off_t>(-1);
}

int write_stdout(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to report to
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {

// Makes the pipe on standard output hold up to `wanted` bytes, as far as the
// system lets us, and returns what it holds now (0 if it cannot tell).
std::size_t enlarge_pipe(std::size_t wanted) {
#ifdef F_SETPIPE_SZ
    long most = static_cast<long>(wanted);
    if (std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
        long allowed = 0;
        if (std::fscanf(limit, "%ld", &allowed) == 1 && allowed > 0 && allowed < most) most = allowed;
        std::fclose(limit);
    }
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(most));  // refused quietly: the pipe stays as it is
    const int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
#else
    (void)wanted;
    return 0;
#endif
}

}  // namespace

// Measured on a large listing: to a file, writing costs about as much as
// formatting, so the two overlap, in blocks of 512 KiB (1 MiB ones were a
// little faster still, but two of them pass the memory the program may
// take). Through a pipe, a larger pipe lets each write move more at once,
// and overlapped quarter-pipe blocks keep it full while the next is formatted.
// Elsewhere (/dev/null, a device) there is nothing to overlap.
output_shape prepare_stdout() {
    output_shape shape;
    struct stat out {};
    if (::isatty(STDOUT_FILENO) == 1) {
        shape.line_buffered = true;
    } else if (::fstat(STDOUT_FILENO, &out) != 0) {
        return shape;
    } else if (S_ISREG(out.st_mode)) {
        shape.block_size = std::size_t{512} * 1024;
        shape.overlapped = true;
    } else if (S_ISFIFO(out.st_mode)) {
        shape.block_size = std::max(shape.block_size, enlarge_pipe(std::size_t{1} << 20) / 4);
        shape.overlapped = true;
    }
    return shape;
}

namespace {

// The terminal settings to put back, the pause's own, and whether the
// terminal is in the pause's mode right now. The signal handlers read them.
termios saved_settings{};
termios key_settings{};
volatile std::sig_atomic_t in_key_mode = 0;
bool handlers_installed = false;
bool input_ended = false;

constexpr std::array ending_signals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Puts the terminal back, then lets the signal do what it would have done
// without us: the process still ends by the interrupt, as its parent expects.
extern "C" void restore_terminal_and_reraise(int signal_number) {
    if (in_key_mode != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
        in_key_mode = 0;
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

// The stop key (Ctrl-Z) during a pause: the shell gets the terminal back as
// it was, and when the run goes on (fg), the pause is back in its own mode.
extern "C" void stop_with_terminal_restored(int /*signal_number*/) {
    const int saved_errno = errno;
    if (in_key_mode != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    std::raise(SIGTSTP);  // the process stops here, until it is continued
    // cppcheck-suppress unreachableCode ; raise() returns once the process is continued
    install(SIGTSTP, stop_with_terminal_restored);
    if (in_key_mode != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
    errno = saved_errno;
}

bool is_ignored(int signal_number) {
    struct sigaction previous {};
    return ::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN;
}

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    for (int signal_number : ending_signals)
        if (!is_ignored(signal_number)) install(signal_number, restore_terminal_and_reraise);
    if (!is_ignored(SIGTSTP)) install(SIGTSTP, stop_with_terminal_restored);
}

// One byte of standard input: 1, 0 at its end, -1 when it cannot be read.
ssize_t read_one_byte() {
    unsigned char key = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &key, 1);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

bool wait_for_key() {
    if (input_ended) return false;
    termios settings{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &settings) == 0;
    if (terminal) {
        install_handlers();
        saved_settings = settings;
        key_settings = settings;
        key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: the interrupt key works
        key_settings.c_cc[VMIN] = 1;
        key_settings.c_cc[VTIME] = 0;
        in_key_mode = 1;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
    }
    const ssize_t n = read_one_byte();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
        in_key_mode = 0;
    }
    input_ended = n != 1;
    return !input_ended;
}

}  // namespace kovrel::platform
