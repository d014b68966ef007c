// The files kovrel-map writes on POSIX systems: a regular file replaced
// whole or left alone, anything else written into as a shell's `>` would.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.hpp"
#include "platform_posix_files.hpp"

namespace kovrel::platform {
namespace {

std::string reason(int error) { return std::generic_category().message(error != 0 ? error : EIO); }

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name at the end of a chain of symbolic links, as open() would reach
// it: where a link's target does not exist yet, the name it would create.
// Empty, with `error` set, where the chain cannot be followed.
std::string end_of_links(std::string path, int& error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            error = errno;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            error = n < 0 ? errno : ENAMETOOLONG;
            return {};
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.starts_with('/')) {
            path = target;
        } else {
            path = folder_of(path);
            path += '/';
            path += target;
        }
    }
    error = ELOOP;
    return {};
}

// A device, a FIFO or a terminal: opened and written as it is, and a FIFO
// waits for its reader as it does for a shell.
std::string write_in_place(const std::string& path, std::string_view bytes) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return reason(errno);
    int error = write_all(fd, bytes);
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error == 0 ? "" : reason(error);
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Written under a name of its own beside `path`, then renamed over it, so
// that `path` holds all of `bytes` or is as it was. `replaced` is the file
// there now, if there is one: its mode and, where we may, its owner stay.
std::string replace_whole(const std::string& path, std::string_view bytes, const struct stat* replaced) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    // A name of the longest kind leaves room for the temporary one's dot
    // and suffix only if it is cut.
    std::string temporary = path.substr(0, name_at);
    temporary += '.';
    temporary += path.substr(name_at, 200);
    temporary += ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    // A file the writer may change in a folder it may not: written into,
    // as a shell would.
    if (fd < 0 && replaced != nullptr && (errno == EACCES || errno == EPERM)) return write_in_place(path, bytes);
    if (fd < 0) return reason(errno);
    int error = 0;
    if (replaced != nullptr) {
        // Only root may keep another user's file theirs; anyone may keep its
        // group if they are in it. The mode comes after, as a change of
        // owner clears the set-id bits.
        if (::fchown(fd, replaced->st_uid, replaced->st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) != 0) {
            // The file becomes the writer's own, as a copy would.
        }
        if (::fchmod(fd, replaced->st_mode & 07777) != 0) error = errno;
    } else if (::fchmod(fd, new_file_mode()) != 0) {
        error = errno;
    }
    if (error == 0) error = write_all(fd, bytes);
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    // Another user's file in a folder that keeps it theirs (/tmp's sticky
    // bit): ours to write into where its mode lets us, not to replace.
    if (replaced != nullptr && (error == EPERM || error == EACCES)) return write_in_place(path, bytes);
    return error == 0 ? "" : reason(error);
}

}  // namespace

std::string write_file(const std::string& path, std::string_view bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return reason(errno);
        int error = 0;
        const std::string place = end_of_links(path, error);
        return place.empty() ? reason(error) : replace_whole(place, bytes, nullptr);
    }
    if (S_ISDIR(st.st_mode)) return reason(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        // Standard output by another name (/dev/stdout, /dev/fd/1) is
        // written through its descriptor, as bash does: opened afresh, a
        // pipe or terminal that another user made may refuse us.
        struct stat out {};
        if (::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
            const int error = write_stdout_bytes(bytes);
            return error == 0 ? "" : reason(error);
        }
        return write_in_place(path, bytes);
    }
    int error = 0;
    const std::string place = end_of_links(path, error);
    if (place.empty()) return reason(error);
    // A file we may not write into is not ours to replace either.
    if (::access(path.c_str(), W_OK) != 0) return reason(errno);
    // A name that reaches the file but not by links we can follow (such as
    // /dev/stdout to a file already deleted) is written where it leads.
    struct stat at_place {};
    if (::lstat(place.c_str(), &at_place) != 0 || at_place.st_dev != st.st_dev || at_place.st_ino != st.st_ino)
        return write_in_place(path, bytes);
    return replace_whole(place, bytes, &st);
}

}  // namespace kovrel::platform
