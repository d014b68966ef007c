// Formats long runs of whole instructions on several threads at once, and
// hands their text back in the order the runs came in.
//
// Decoding is linear, but once the run loop knows where each run of
// instructions starts and how its first line is labelled (a cheap scan of
// the instruction lengths), the text of the runs, which is most of the work,
// can be made side by side. On a machine with cores to spare the listing is
// then made about as fast as it can be moved.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "memory_block.hpp"
#include "position.hpp"
#include "thread_start.hpp"

namespace kovrel {

class parallel_formatter {
public:
    // `threads` workers for runs of up to `run_bytes` bytes each: as many of
    // them as can be started.
    parallel_formatter(unsigned threads, std::size_t run_bytes, const thread_starter& start = start_std_thread);
    ~parallel_formatter();
    parallel_formatter(const parallel_formatter&) = delete;
    parallel_formatter& operator=(const parallel_formatter&) = delete;

    // False when its memory or its threads could not be had: then nothing is
    // formatted here, and the run loop goes on alone.
    bool usable() const { return usable_; }
    std::size_t run_bytes() const { return run_bytes_; }

    // Whether a run must first make room by giving back the oldest text.
    bool full() const { return submitted_ - emitted_ == slots_.size(); }

    // Queues a run of whole documented instructions, `run_size` bytes long,
    // the first labelled at `start` (before its wrap). `bytes`, at most
    // run_bytes() + 2 long, holds each instruction's first byte and the two
    // after it, so that every instruction can be read as three bytes.
    void submit(std::span<const std::uint8_t> bytes, std::size_t run_size, const position& start);

    // Whether runs were queued whose text has not been given back.
    bool pending() const { return emitted_ < submitted_; }

    // The text of the oldest run not yet given back, once it is made; empty
    // when there is none. Valid until the next call.
    std::string_view next_text();

private:
    struct slot {
        memory_block<std::uint8_t> bytes;
        std::size_t size = 0;
        position start;
        memory_block<char> text;
        std::size_t text_size = 0;
        bool formatted = false;  // under the mutex
    };

    void work();
    static std::size_t format_run(slot& s);

    std::size_t run_bytes_;
    std::vector<slot> slots_;
    std::vector<std::thread> threads_;
    bool usable_ = false;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable formatted_;
    // Changed under the mutex; the run loop, which alone changes
    // `submitted_` and `emitted_`, also reads them without it.
    std::size_t submitted_ = 0;  // runs queued so far
    std::size_t taken_ = 0;      // runs a worker has taken
    std::size_t emitted_ = 0;    // runs whose text was given back
    bool stopping_ = false;
};

}  // namespace kovrel
