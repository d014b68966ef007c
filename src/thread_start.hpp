// Starting a thread can fail in several ways: no memory for the thread
// object or its stack (std::bad_alloc), or a system that refuses one
// (std::system_error). Every place that starts a thread does it through a
// starter, so that tests can make each of those failures happen.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace kovrel {

using thread_starter = std::function<std::thread(std::function<void()>)>;

inline std::thread start_std_thread(std::function<void()> work) { return std::thread(std::move(work)); }

}  // namespace kovrel
