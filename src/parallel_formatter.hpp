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
//
// Both halves of that hand-over are here: the workers' side, and list(),
// which the run loop calls to list a stretch of the input with them. When
// to stop and list alone for a while is the run loop's own choice.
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

#include "listing_output.hpp"
#include "memory_block.hpp"
#include "rom_stream.hpp"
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

    // `threads` workers for ranges of `range_bytes` each: as many of them as
    // can be started.
    parallel_formatter(unsigned threads, std::size_t range_bytes, const thread_starter& start = start_std_thread);
    ~parallel_formatter();
    parallel_formatter(const parallel_formatter&) = delete;
    parallel_formatter& operator=(const parallel_formatter&) = delete;

    // False when its memory or its threads could not be had: then nothing is
    // formatted here, and the run loop goes on alone.
    bool usable() const { return usable_; }

    // Whether the input holds at least one whole range of `range_bytes` (and
    // the two bytes its last instruction may need) past the stream's
    // position, reading as far as that takes: a worker with no range to
    // format only costs.
    static bool holds_a_range(rom_stream& fp, std::size_t range_bytes);

    // Why list() stopped.
    enum class stop {
        input_short,  // the window holds no whole range: the stream is at the next instruction
        not_paying,   // a worker's text was not the listing's: the same
        ended,        // at an undocumented opcode (the stream at it), or the output failed
    };
    struct outcome {
        stop why = stop::input_short;
        // Some range's text came from a worker: formatting side by side
        // paid on this stretch of the input, whatever stopped it.
        bool paid = false;
    };

    // Lists from the stream's position on, a range at a time, while the
    // input holds whole ranges and the workers' text is the listing's; the
    // labels count from `listing_start`, the stream position of the
    // listing's first byte. The stream's position must start an
    // instruction of the listing.
    outcome list(rom_stream& fp, listing_output& out, std::uint64_t listing_start);

private:
    // A range as a worker formatted it, from a start in its first three bytes
    // on; with no text where it could not tell which start is the listing's.
    struct range {
        std::span<const std::uint8_t> bytes;  // size + 2 bytes: the range and the two after it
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
    struct slot {
        memory_block<std::uint8_t> bytes;
        memory_block<char> text;
        range done;
        bool formatted = false;  // under the mutex
    };
    // How the run loop's listing of one range went.
    enum class taken { worker_text, own_text, ended };

    // Whether the oldest range must be taken before another is queued.
    bool full() const { return submitted_ - taken_back_ == slots_.size(); }
    bool pending() const { return taken_back_ < submitted_; }
    // Queues the range_bytes_ bytes from `index` on; `bytes` holds them and
    // the two after them.
    void submit(std::span<const std::uint8_t> bytes, std::uint64_t index);
    // The oldest range queued, once it is formatted; valid until the next
    // call of submit() or oldest().
    const range& oldest();
    static taken list_range(const range& r, std::uint64_t& entry, listing_output& out);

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
