#include "platform.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace kovrel::platform {

namespace {

// A file as the system knows it, whichever name or descriptor reaches it.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    static file_identity of(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return {};
        return {st.st_dev, st.st_ino, true};
    }
    bool same_as(const file_identity& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

// What we put on closed standard streams: no file opened by name may be one
// of them (`/dev/stdin` with standard input closed would otherwise be
// listed as an empty file).
std::array<file_identity, 3> stand_ins{};

// The ROM file's descriptor and identity: the pause must never read from it.
int data_fd = -1;
file_identity data_identity;

}  // namespace

void prepare_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one. Opened for
        // the other direction, /dev/null refuses the descriptor's own use.
        const int stand_in = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (stand_in == fd) {
            stand_ins.at(static_cast<std::size_t>(fd)) = file_identity::of(fd);
        } else if (stand_in >= 0) {
            ::close(stand_in);
        }
    }
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

input_file::~input_file() {
    if (fd_ >= 0) ::close(fd_);
}

bool input_file::open(const char* name) {
    do {
        fd_ = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    const file_identity opened = file_identity::of(fd_);
    if (std::ranges::any_of(stand_ins, [&](const file_identity& s) { return opened.same_as(s); })) {
        ::close(fd_);
        fd_ = -1;
        error_ = ENOENT;  // a stream the process was started without
        return false;
    }
    error_ = 0;
    data_fd = fd_;
    data_identity = opened;
    return true;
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

namespace {

// Waits until `fd` can take `events`; false if it never will.
bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        if (::poll(&p, 1, -1) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// All of `texts` to `fd`, in one call where it takes them all: 0, or the
// error number of the write that failed. A descriptor left non-blocking by
// another program is waited on, not given up.
int write_all(int fd, std::span<const std::string_view> texts) {
    std::size_t skip = 0;  // of the first text, the bytes already written
    while (!texts.empty()) {
        std::array<iovec, 16> parts{};
        const std::size_t count = std::min(texts.size(), parts.size());
        for (std::size_t i = 0; i < count; ++i) {
            parts[i] = {const_cast<char*>(texts[i].data()), texts[i].size()};
        }
        parts[0].iov_base = static_cast<char*>(parts[0].iov_base) + skip;
        parts[0].iov_len -= skip;
        const ssize_t n = ::writev(fd, parts.data(), static_cast<int>(count));
        if (n >= 0) {
            skip += static_cast<std::size_t>(n);
            while (!texts.empty() && skip >= texts.front().size()) {
                skip -= texts.front().size();
                texts = texts.subspan(1);
            }
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd, POLLOUT)) return errno;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int write_all(int fd, std::string_view text) { return write_all(fd, std::span(&text, 1)); }

}  // namespace

int write_stdout(std::span<const std::string_view> texts) { return write_all(STDOUT_FILENO, texts); }

// Nowhere is left to report a failure of standard error itself.
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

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

// The first `count` numbers in a file (1 or 2); false if it has fewer,
// as cpu.max has where its quota is "max".
bool read_numbers(const std::string& file, int count, long& first, long& second) {
    std::FILE* f = std::fopen(file.c_str(), "re");
    if (f == nullptr) return false;
    const bool read = std::fscanf(f, count == 2 ? "%ld %ld" : "%ld", &first, &second) == count;
    std::fclose(f);
    return read;
}

// The CPU time the process's cgroup may have, in processors (0: no limit):
// cpu.max under cgroup v2, cpu.cfs_quota_us under v1's cpu controller.
unsigned cpu_quota() {
    std::FILE* membership = std::fopen("/proc/self/cgroup", "re");
    if (membership == nullptr) return 0;
    long quota = 0;
    long period = 0;
    bool limited = false;
    std::array<char, 512> line{};
    while (!limited && std::fgets(line.data(), static_cast<int>(line.size()), membership) != nullptr) {
        // hierarchy:controllers:path
        std::string_view entry(line.data());
        entry = entry.substr(0, entry.find_first_of("\r\n"));
        const std::size_t first = entry.find(':');
        const std::size_t second = entry.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view controllers = entry.substr(first + 1, second - first - 1);
        const std::string path(entry.substr(second + 1));
        if (entry.starts_with("0::")) {
            limited = read_numbers("/sys/fs/cgroup" + path + "/cpu.max", 2, quota, period) ||
                      read_numbers("/sys/fs/cgroup/unified" + path + "/cpu.max", 2, quota, period);
        } else if (controllers == "cpu" || controllers.starts_with("cpu,")) {
            const std::string dir = "/sys/fs/cgroup/" + std::string(controllers) + path;
            long unused = 0;
            limited = read_numbers(dir + "/cpu.cfs_quota_us", 1, quota, unused) &&
                      read_numbers(dir + "/cpu.cfs_period_us", 1, period, unused);
        }
        limited = limited && quota > 0 && period > 0;  // "max" or -1: no limit
    }
    std::fclose(membership);
    return limited ? static_cast<unsigned>(std::max(1L, (quota + period - 1) / period)) : 0;
}

}  // namespace

unsigned spare_cores() {
    unsigned cores = std::thread::hardware_concurrency();
#ifdef CPU_COUNT
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (const unsigned quota = cpu_quota(); quota > 0) cores = std::min(cores, quota);
    // Processors that other work keeps busy: as many as threads are running
    // now, besides this one, or by the last minute's load if that is more.
    if (std::FILE* f = std::fopen("/proc/loadavg", "re")) {
        double load = 0;
        unsigned running = 0;
        if (std::fscanf(f, "%lf %*f %*f %u/", &load, &running) == 2) {
            const unsigned busy = std::max(static_cast<unsigned>(load), running > 0 ? running - 1 : 0);
            cores = busy >= cores ? 1 : cores - busy;
        }
        std::fclose(f);
    }
    return cores;
}

// Measured on long listings, for the time and the CPU time they take:
// - To a file, writing costs more than formatting, so the two overlap, in
//   blocks of 512 KiB; smaller ones cost a hand-over between the threads
//   each, and the CPU time for it. The first 32 MiB are written in turn: a
//   ROM of up to 1 MiB (about 20 MiB of listing) gained nothing from a
//   writing thread and took more CPU time with it.
// - Through a pipe, a larger pipe lets each write move more at once; blocks
//   of half of it went fastest. A writing thread made the run a quarter
//   faster for half as much CPU time again, where the run without it is
//   already faster than cat; so there is none.
// - To /dev/null or a device the output costs next to nothing, and the
//   formatting is what the run waits for.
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
        shape.overlap_after = std::size_t{32} << 20;
    } else if (S_ISFIFO(out.st_mode)) {
        shape.block_size = std::max(shape.block_size, enlarge_pipe(std::size_t{1} << 20) / 2);
    } else if (S_ISCHR(out.st_mode)) {
        shape.formatting_bound = true;
    }
    return shape;
}

namespace {

// ---- the pause ----------------------------------------------------------------------
//
// As full-screen programs do it: the terminal goes into key mode (no echo, a
// key without Enter) at the first pause and stays there until the run ends,
// so that keys typed between two pauses are never echoed. The user's settings
// are saved once, and put back at every way out: the end of the run, every
// signal that ends the process, and while the stop key has it suspended.
// They are put back only while we are in the foreground: from the
// background the terminal belongs to someone else, and touching it would
// stop the process (SIGTTOU) instead of letting it end.

struct key_source {
    bool chosen = false;
    int fd = -1;  // where keys come from; -1: nowhere, so the pauses do not wait
    bool terminal = false;
    bool ended = false;
};
key_source keys;

termios user_settings{};
termios key_settings{};
// Whether the terminal is in key mode now. Set before the change and cleared
// after it, with the handled signals blocked, so a handler never takes the
// terminal to be in the user's settings while it is not.
volatile std::sig_atomic_t key_mode_on = 0;

// Every signal that ends the process by default and can be caught.
constexpr std::array ending_signals = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : ending_signals) sigaddset(&set, signal_number);
    sigaddset(&set, SIGTSTP);
    return set;
}

// Blocks the handled signals for as long as it lives.
class signals_held {
public:
    signals_held() {
        const sigset_t set = handled_signals();
        ::sigprocmask(SIG_BLOCK, &set, &before_);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t before_{};
};

bool in_foreground() { return ::tcgetpgrp(keys.fd) == ::getpgrp(); }

// Safe in a signal handler.
void leave_key_mode() {
    if (key_mode_on == 0) return;
    if (in_foreground()) ::tcsetattr(keys.fd, TCSANOW, &user_settings);
    key_mode_on = 0;
}

void enter_key_mode() {
    if (key_mode_on != 0 || !in_foreground()) return;
    const signals_held held;
    key_mode_on = 1;
    ::tcsetattr(keys.fd, TCSANOW, &key_settings);
}

// Puts the terminal back, then lets the signal do what it would have done
// without us: the process still ends by it, as its parent expects.
extern "C" void restore_terminal_and_reraise(int signal_number) {
    leave_key_mode();
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal_number);
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handled_signals();
    sigaddset(&action.sa_mask, SIGTTOU);           // a restore that races a move to the background must not stop us
    ::sigaction(signal_number, &action, nullptr);  // no SA_RESTART: a wait for a key sees the interruption
}

bool is_ignored(int signal_number) {
    struct sigaction previous {};
    return ::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN;
}

// The signals we handle: those the parent left to their default. A signal it
// set to be ignored (nohup, trap '' INT) stays ignored.
std::array<bool, ending_signals.size()> ending_handled{};
bool stop_handled = false;

extern "C" void stop_with_terminal_restored(int signal_number);

// Our handlers, or while stopped the defaults, on the signals we handle.
void set_handlers(bool ours) {
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        if (!ending_handled.at(i)) continue;
        if (ours) {
            install(ending_signals.at(i), restore_terminal_and_reraise);
        } else {
            std::signal(ending_signals.at(i), SIG_DFL);
        }
    }
    if (stop_handled) {
        if (ours) {
            install(SIGTSTP, stop_with_terminal_restored);
        } else {
            std::signal(SIGTSTP, SIG_DFL);
        }
    }
}

// The stop key (Ctrl-Z): the shell gets the terminal back as the user had
// it. A signal that ends the process while it is stopped is held by the
// system until the process is continued (bash's `kill %1` sends SIGCONT
// after it). While stopped, the defaults are back in force on the signals we
// handle, so that the held signal then ends the process by itself, as it
// does any stopped job: the terminal is already as the user had it, and
// nothing of ours has to run first in a process continued in the
// background. (Where handlers run late, as under ThreadSanitizer, ours left
// such a job stopped.) When the run goes on (fg), the interrupted wait
// takes up key mode again.
extern "C" void stop_with_terminal_restored(int /*signal_number*/) {
    const int saved_errno = errno;
    leave_key_mode();
    set_handlers(false);
    const sigset_t handled = handled_signals();
    ::sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    std::raise(SIGTSTP);  // the process stops here, until it is continued
    // cppcheck-suppress unreachableCode ; raise() returns once the process is continued
    set_handlers(true);
    errno = saved_errno;
}

void install_handlers() {
    for (std::size_t i = 0; i < ending_signals.size(); ++i) ending_handled.at(i) = !is_ignored(ending_signals.at(i));
    stop_handled = !is_ignored(SIGTSTP);
    set_handlers(true);
}

// Whether standard input is the ROM itself, by any route: the same
// descriptor, the same pipe, FIFO or terminal opened again through
// /dev/stdin, or the ROM's own file redirected (`kovrel -p /dev/stdin <
// game.nes`), where each pause would take a byte of the ROM instead of a key.
bool stdin_carries_the_rom() {
    if (data_fd < 0) return false;
    if (data_fd == STDIN_FILENO) return true;
    return file_identity::of(STDIN_FILENO).same_as(data_identity);
}

// Keys come from standard input, unless that is the ROM itself: then, as
// pagers do, from the controlling terminal, and without one, from nowhere.
void choose_key_source() {
    keys.chosen = true;
    keys.fd = STDIN_FILENO;
    if (stdin_carries_the_rom()) keys.fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (keys.fd < 0 || ::tcgetattr(keys.fd, &user_settings) != 0) return;
    keys.terminal = true;
    key_settings = user_settings;
    key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: the interrupt key works
    key_settings.c_cc[VMIN] = 1;                                    // wait for a key, whatever `stty min` says
    key_settings.c_cc[VTIME] = 0;
    install_handlers();
}

// One byte from the key source: 1, 0 at its end, -1 when it cannot be read.
// Waits for the byte even where the descriptor was left non-blocking.
ssize_t read_key() {
    unsigned char key = 0;
    for (;;) {
        if (keys.terminal) enter_key_mode();  // again after a stop and fg
        const ssize_t n = ::read(keys.fd, &key, 1);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{keys.fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

}  // namespace

bool wait_for_key() {
    if (!keys.chosen) choose_key_source();
    if (keys.fd < 0 || keys.ended) return false;
    keys.ended = read_key() != 1;
    return !keys.ended;
}

void release_terminal() {
    if (!keys.terminal) return;
    const signals_held held;
    leave_key_mode();
}

}  // namespace kovrel::platform
