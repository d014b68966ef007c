// calloc as the program's objects in the test binary see it (linked with
// --wrap=calloc): the C library's, except that a test may make every
// allocation of one size fail, as it fails where memory has run out.
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "support.hpp"

extern "C" void* __real_calloc(std::size_t count, std::size_t size);  // NOLINT(bugprone-reserved-identifier)

namespace kovrel::test {
std::atomic<std::size_t> failing_calloc_size{0};
}  // namespace kovrel::test

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {  // NOLINT(bugprone-reserved-identifier)
    const std::size_t failing = kovrel::test::failing_calloc_size.load();
    if (failing != 0 && count * size == failing) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}
