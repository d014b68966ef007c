// operator new as the program's objects in the test binary see it (linked
// with --wrap for it): the C++ runtime's, except that a test may make every
// allocation fail from some point on, as they fail where memory has run out.
#include <atomic>
#include <cstddef>
#include <new>

#include "support.hpp"

extern "C" void* __real__Znwm(std::size_t size);  // NOLINT(bugprone-reserved-identifier)
extern "C" void* __real__Znam(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

namespace kovrel::test {
std::atomic<bool> failing_new{false};
}  // namespace kovrel::test

extern "C" void* __wrap__Znwm(std::size_t size) {  // NOLINT(bugprone-reserved-identifier)
    if (kovrel::test::failing_new.load()) throw std::bad_alloc();
    return __real__Znwm(size);
}

extern "C" void* __wrap__Znam(std::size_t size) {  // NOLINT(bugprone-reserved-identifier)
    if (kovrel::test::failing_new.load()) throw std::bad_alloc();
    return __real__Znam(size);
}
