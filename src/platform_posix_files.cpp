// Files and the standard streams on POSIX systems: opening and reading the
// ROM, writing standard output and error whole, and stand-ins for standard
// streams the process was started without.
#include "platform_posix_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform.hpp"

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
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) size_ = static_cast<std::uint64_t>(status.st_size);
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

}  // namespace

int write_all(int fd, std::string_view bytes) { return write_all(fd, std::span(&bytes, 1)); }

int write_stdout(std::span<const std::string_view> texts) { return write_all(STDOUT_FILENO, texts); }

// Nowhere is left to report a failure of standard error itself.
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

int write_stdout_bytes(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool stderr_shares_stdout() {
    struct stat out {};
    struct stat err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
           out.st_ino == err.st_ino;
}

bool stdin_carries_the_rom() {
    if (data_fd < 0) return false;
    if (data_fd == STDIN_FILENO) return true;
    return file_identity::of(STDIN_FILENO).same_as(data_identity);
}

}  // namespace kovrel::platform
