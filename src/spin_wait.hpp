// Waiting between threads that hand work to each other many times a second.
#pragma once

#include <condition_variable>
#include <mutex>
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

// Until `done()` holds: watched first with `lock` released, then slept on
// `changed`, which is notified under the same mutex whenever it may hold.
template <typename Condition>
void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Condition done) {
    if (done()) return;
    lock.unlock();
    spin_until(done);
    lock.lock();
    changed.wait(lock, done);
}

}  // namespace kovrel
