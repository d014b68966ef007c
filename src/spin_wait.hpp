// Waiting between threads that hand work to each other many times a second.
#pragma once

#include <thread>

namespace kovrel {

// Waking a thread that sleeps costs far more than a hand-over takes, on
// virtual machines most of all; so a side that waits first watches for a
// while, giving way to other threads, and sleeps only when that was not
// enough. True once `done()` holds.
template <typename Condition>
bool spin_until(Condition done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return done();
}

}  // namespace kovrel
