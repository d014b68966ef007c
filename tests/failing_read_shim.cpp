// Loaded into kovrel with LD_PRELOAD by the tests: reads of the file named in
// KOVREL_FAIL_READS_OF fail with EIO once KOVREL_FAIL_AFTER bytes of it have
// been read, as a failing disk makes them fail part-way. Every other read,
// the pause's among them, goes through untouched.
// The checked build's headers define read() inline, to check its size;
// this file defines read() itself.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using read_call = ssize_t (*)(int, void*, size_t);

bool is_the_failing_file(int fd) {
    const char* name = std::getenv("KOVREL_FAIL_READS_OF");
    struct stat wanted {};
    struct stat open {};
    return name != nullptr && ::stat(name, &wanted) == 0 && ::fstat(fd, &open) == 0 && wanted.st_dev == open.st_dev &&
           wanted.st_ino == open.st_ino;
}

size_t given = 0;

}  // namespace

extern "C" ssize_t read(int fd, void* into, size_t size) {
    static const auto real_read = reinterpret_cast<read_call>(::dlsym(RTLD_NEXT, "read"));
    if (fd <= STDERR_FILENO || !is_the_failing_file(fd)) return real_read(fd, into, size);
    const char* after = std::getenv("KOVREL_FAIL_AFTER");
    const size_t limit = after != nullptr ? std::strtoul(after, nullptr, 10) : 0;
    if (given >= limit) {
        errno = EIO;
        return -1;
    }
    const ssize_t n = real_read(fd, into, size < limit - given ? size : limit - given);
    if (n > 0) given += static_cast<size_t>(n);
    return n;
}
