// Standard output through large buffers of our own: written out in blocks
// whose size suits where the output goes, or after every line at a terminal.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include "memory_block.hpp"
#include "thread_payoff.hpp"
#include "thread_start.hpp"

namespace kovrel {

// How the listing is best written to where standard output goes: the
// platform finds out, the output follows it.
struct output_shape {
    std::size_t block_size = std::size_t{64} * 1024;
    bool line_buffered = false;  // each line out as soon as it is complete
    // Full blocks are written by a second thread while the next ones are
    // being filled, so that formatting and writing overlap instead of taking
    // turns. Worth it where a write costs about as much as the formatting
    // (a regular file); elsewhere, a pipe included, a thread only adds
    // hand-overs.
    bool overlapped = false;
    // Overlapped, the bytes written in turn before the thread starts: a
    // short listing is done before a thread would have paid for its start.
    std::size_t overlap_after = 0;
    // Overlapped and judged, the thread is timed over stretches of this
    // many bytes, and timed again after this many more.
    std::uint64_t timed_bytes = std::uint64_t{2} << 20;
    std::uint64_t timed_again_after = std::uint64_t{256} << 20;
    // Writing costs next to nothing (/dev/null, a device), so that the
    // formatting alone sets the pace: where it may be shared out.
    bool formatting_bound = false;
};

class listing_output {
public:
    // `write` takes texts to be written one after the other, and returns 0
    // or the error number of a failed write.
    using writer = std::function<int(std::span<const std::string_view>)>;

    // With a `clock` (which reads the calling thread's), a writing thread is
    // timed against the blocks written in turn before it, and stopped where
    // it does not pay.
    listing_output(writer write, const output_shape& shape, thread_starter start = start_std_thread,
                   cost_clock clock = nullptr);
    // Waits for blocks still being written; what is buffered and not yet
    // handed over is dropped, so every way out goes through flush().
    ~listing_output();
    listing_output(const listing_output&) = delete;
    listing_output& operator=(const listing_output&) = delete;

    void put(std::string_view text);

    // Room for one line of up to `size` characters (at most the block
    // size), to be filled and then handed back with commit().
    char* line_space(std::size_t size) { return space(size).data(); }
    // The same for many lines: room for at least `size` characters, and
    // all the rest of the block being filled.
    std::span<char> space(std::size_t size) {
        if (block_size_ - used_ < size) hand_over();
        return {filling_ + used_, block_size_ - used_};
    }
    void commit(std::size_t length) {
        if (length > 0) line_open_ = filling_[used_ + length - 1] != '\n';
        used_ += length;
        if (line_buffered_) flush();
    }

    // Writes out whatever is buffered and waits until it is written. False
    // once any write has failed: the output is then lost, and nothing more is
    // written.
    bool flush();

    // The last character put or committed was not a newline: text that
    // follows on the same stream would go on that line.
    bool line_open() const { return line_open_; }
    // False when there was no memory for the buffer: nothing can be written.
    bool usable() const { return filling_ != nullptr; }

    bool failed() const { return error() != 0; }
    int error() const { return error_.load(std::memory_order_relaxed); }

private:
    // The block being filled is full, or must go out: written here, or
    // queued for the writing thread.
    void hand_over();
    void write_now(std::span<const std::string_view> texts);
    // Until at most `waiting` full blocks are still to be written.
    void wait_until_written(std::unique_lock<std::mutex>& lock, std::size_t waiting);
    bool start_thread();
    void write_in_background();
    // The writing thread is timed over stretches of `timed_bytes_` of
    // output: some written in turn, and as many after a stretch it writes
    // first (which fills the ring, and costs what later ones do not). Where
    // it does not pay, blocks are written in turn until both ways are timed
    // again.
    static constexpr std::size_t timed_stretches = 8;
    void time_the_thread();
    void write_in_turn();
    run_cost process_cost();

    writer write_;
    thread_starter start_;
    bool line_buffered_;
    bool overlapped_;
    std::size_t overlap_after_;
    std::size_t block_size_;
    char* filling_ = nullptr;  // the block being filled
    std::size_t used_ = 0;
    bool line_open_ = false;
    std::atomic<int> error_ = 0;

    cost_clock clock_;
    std::uint64_t timed_bytes_;
    std::uint64_t timed_again_after_;
    std::uint64_t handed_ = 0;  // bytes handed over so far
    enum class timing { not_yet, alone, settling, together, chosen, done };
    timing timing_ = timing::not_yet;
    bool in_turn_ = false;  // blocks written here while the thread waits
    std::uint64_t next_timing_ = 0;
    run_cost mark_;              // the clocks where the stretch being timed began
    std::uint64_t mark_at_ = 0;  // and the bytes handed over by then
    struct stretches {
        std::array<run_cost, timed_stretches> costs;
        std::size_t count = 0;
        std::span<const run_cost> taken() const { return std::span(costs).first(count); }
    };
    stretches alone_;
    stretches together_;

    // Written in turn, the first block is the only one. Overlapped, the
    // blocks form a ring: those from `written_` to `queued_` are full and
    // wait for the writing thread (started with the first full block), and
    // the next is being filled. Several full blocks may wait, so the thread
    // goes from one write to the next without waiting to be woken, and the
    // side that fills them is woken while there is still writing to do; with
    // a single block between them, each would wait out the other's wake-up
    // at every block. The thread writes up to half the ring at once: larger
    // writes cost less each, while the other half is filled.
    static constexpr std::size_t ring_size = 4;
    static constexpr std::size_t most_per_write = ring_size / 2;
    struct block {
        memory_block<char> text;
        std::size_t used = 0;
    };
    std::array<block, ring_size> ring_;
    // Under the mutex. Each side sleeps until the other has news for it:
    // watching instead cost several times the CPU the listing takes, and
    // made it no faster.
    std::size_t queued_ = 0;   // blocks handed over so far
    std::size_t written_ = 0;  // of those, blocks written
    double writer_cpu_ = 0;    // the writing thread's CPU time, after its last write
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable block_ready_;
    std::condition_variable block_written_;
    std::thread thread_;
};

}  // namespace kovrel
