// The terminal on POSIX systems, for the pause: the keys, key mode, and the
// signals that must find the terminal as the user had it.
#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform.hpp"
#include "platform_posix_files.hpp"

namespace kovrel::platform {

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
    bool stopped = false;
    for (;;) {
        // In the background, the run stops here, as a read would stop it,
        // but before the read: once it is brought to the foreground (fg),
        // it takes key mode, and the first key too needs no Enter and is
        // not echoed. Where the parent ignores SIGTTIN, or the system does
        // not stop the process (an orphaned process group), the read fails.
        if (keys.terminal && !stopped && !in_foreground() && !is_ignored(SIGTTIN)) {
            stopped = true;
            std::raise(SIGTTIN);  // returns once the process is continued
        }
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
