// Makes the text of a long listing on several threads at once, and hands it
// back in the order of the input.
//
// Where an instruction starts is known only from the one before it, but a
// decoding that starts at the wrong byte mostly falls in step with the right
// one within a few instructions, and a label depends on its byte alone. So
// the input is cut into ranges of a fixed size. The listing's next
// instruction starts at one of a range's first three bytes; a worker formats
// the range from one of them where the decodings from all three that do not
// meet an undocumented opcode fall in step early, and notes where its
// instructions start in the first bytes. The run loop, which knows where the
// previous range's last instruction ended, picks up the text from the first
// start the two decodings share, and lists any lines before it itself. Where
// they share none, or the worker could not tell, the run loop lists the
// range.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "memory_block.hpp"
#include "thread_start.hpp"

namespace kovrel {

class parallel_formatter {
public:
    // The bytes at the start of a range in which the worker's decoding is
    // looked for: past them, the run loop lists the range itself.
    static constexpr std::size_t watched = 64;
    // Room for each range's text: enough for a range of the usual code
    // (about 25 characters to a byte), and what keeps the memory a run
    // takes the same on any input. A range of long one-byte lines stops
    // short of its end, and the run loop lists the rest.
    static constexpr std::size_t text_room = std::size_t{512} * 1024;

    // A range as a worker formatted it, from a start in its first three bytes
    // on; with no text where it could not tell which start is the listing's.
    struct range {
        std::span<const std::uint8_t> bytes;  // size() + 2 bytes: the range and the two after it
        std::uint64_t index = 0;              // of its first byte, in the listing's input
        std::size_t size = 0;                 // bytes in the range
        std::string_view text;
        // Where in `text` the line of an instruction starting at each of the
        // first `watched` bytes begins; -1 where none of the worker's did.
        std::array<std::int32_t, watched> line_at{};
        // Where the worker's decoding left the range: its first start at or
        // past the range's end, an undocumented opcode inside it, or the
        // start of the first line its text had no room for.
        std::size_t end = 0;
        bool bad_opcode = false;
    };

    // `threads` workers for ranges of `range_bytes` each: as many of them as
    // can be started.
    parallel_formatter(unsigned threads, std::size_t range_bytes, const thread_starter& start = start_std_thread);
    ~parallel_formatter();
    parallel_formatter(const parallel_formatter&) = delete;
    parallel_formatter& operator=(const parallel_formatter&) = delete;

    // False when its memory or its threads could not be had: then nothing is
    // formatted here, and the run loop goes on alone.
    bool usable() const { return usable_; }
    std::size_t range_bytes() const { return range_bytes_; }

    // Whether the oldest range must be taken before another is queued.
    bool full() const { return submitted_ - taken_back_ == slots_.size(); }
    bool pending() const { return taken_back_ < submitted_; }

    // Queues the range_bytes() bytes from `index` on; `bytes` holds them and
    // the two after them.
    void submit(std::span<const std::uint8_t> bytes, std::uint64_t index);

    // The oldest range queued, once it is formatted; valid until the next
    // call of submit() or oldest().
    const range& oldest();

private:
    struct slot {
        memory_block<std::uint8_t> bytes;
        memory_block<char> text;
        range done;
        bool formatted = false;  // under the mutex
    };

    void work();
    static int first_sure_start(std::span<const std::uint8_t> bytes);
    static void format(slot& s);

    std::size_t range_bytes_;
    std::vector<slot> slots_;
    std::vector<std::thread> threads_;
    bool usable_ = false;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable formatted_;
    // Changed under the mutex; the run loop, which alone changes
    // `submitted_` and `taken_back_`, also reads them without it.
    std::size_t submitted_ = 0;   // ranges queued so far
    std::size_t taken_ = 0;       // ranges a worker, or the run loop, has taken
    std::size_t taken_back_ = 0;  // ranges the run loop is done with
    bool stopping_ = false;
};

}  // namespace kovrel
