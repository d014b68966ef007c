#include "listing_output.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace kovrel {

listing_output::listing_output(writer write, const output_shape& shape, thread_starter start, cost_clock clock)
    : write_(std::move(write)),
      start_(std::move(start)),
      line_buffered_(shape.line_buffered),
      overlapped_(shape.overlapped && !shape.line_buffered),
      overlap_after_(shape.overlap_after),
      block_size_(shape.block_size),
      clock_(std::move(clock)),
      timed_bytes_(std::max<std::uint64_t>(shape.timed_bytes, 1)),
      timed_again_after_(shape.timed_again_after) {
    // Timing needs the stretches written in turn to compare with.
    if (!overlapped_ || overlap_after_ < timed_bytes_ * timed_stretches) clock_ = nullptr;
    ring_[0].text = memory_block<char>(block_size_);
    filling_ = ring_[0].text.data();
}

listing_output::~listing_output() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    block_ready_.notify_one();
    thread_.join();
}

void listing_output::put(std::string_view text) {
    if (!usable()) return;
    if (!text.empty()) line_open_ = text.back() != '\n';
    // A text of a block or more, such as a run formatted on another thread,
    // goes out as it is, without a copy, in one write with what is buffered
    // before it, where no second thread writes.
    if (text.size() >= block_size_ && !overlapped_ && !line_buffered_) {
        const std::array<std::string_view, 2> texts = {std::string_view(filling_, used_), text};
        write_now(used_ == 0 ? std::span(texts).last(1) : std::span(texts));
        used_ = 0;
        return;
    }
    while (!text.empty()) {
        if (used_ == block_size_) hand_over();
        const std::size_t n = std::min(text.size(), block_size_ - used_);
        std::memcpy(filling_ + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
    if (line_buffered_) flush();
}

bool listing_output::flush() {
    hand_over();
    if (thread_.joinable()) {
        std::unique_lock lock(mutex_);
        wait_until_written(lock, 0);
    }
    return !failed();
}

void listing_output::write_now(std::span<const std::string_view> texts) {
    if (failed() || texts.empty()) return;
    error_.store(write_(texts), std::memory_order_relaxed);
}

void listing_output::wait_until_written(std::unique_lock<std::mutex>& lock, std::size_t waiting) {
    block_written_.wait(lock, [this, waiting] { return queued_ - written_ <= waiting; });
}

void listing_output::hand_over() {
    if (used_ == 0) return;
    if (clock_) time_the_thread();
    handed_ += used_;
    if (!overlapped_ || in_turn_ || (!thread_.joinable() && (overlap_after_ > 0 || !start_thread()))) {
        const std::string_view text(filling_, used_);
        write_now(std::span(&text, 1));
        overlap_after_ -= std::min(overlap_after_, used_);
        used_ = 0;
        return;
    }
    std::unique_lock lock(mutex_);
    if (!failed()) {
        ring_[queued_ % ring_size].used = used_;
        ++queued_;
        block_ready_.notify_one();
    }
    used_ = 0;
    // The next block is filled once it is written. With the ring full, this
    // side sleeps until half of it is free: one wake-up for every two blocks.
    if (queued_ - written_ == ring_size) wait_until_written(lock, ring_size - most_per_write);
    filling_ = ring_[queued_ % ring_size].text.data();
}

// Called before each block is handed over. The clocks are read at the
// edges of the stretches timed: some written in turn, then as many written
// by the thread once the ring has filled. Where the thread does not pay,
// the blocks are written in turn and the thread waits, idle; now and then
// both ways are timed again, since what a write costs changes over a long
// run, and the way that pays is taken.
void listing_output::time_the_thread() {
    const auto mark = [this] {
        mark_ = process_cost();
        mark_at_ = handed_;
    };
    // The stretch since the mark, as it would have cost for timed_bytes_.
    const auto stretch_cost = [this] {
        return (process_cost() - mark_) * (static_cast<double>(timed_bytes_) / static_cast<double>(handed_ - mark_at_));
    };
    const auto record = [&](stretches& into) {
        if (handed_ - mark_at_ >= timed_bytes_ && into.count < timed_stretches) {
            into.costs[into.count++] = stretch_cost();
            mark();
        }
    };
    switch (timing_) {
        case timing::not_yet:
            if (overlap_after_ <= timed_bytes_ * timed_stretches) {
                mark();
                timing_ = timing::alone;
            }
            break;
        case timing::alone:
            record(alone_);
            // The first time, until the thread starts (with this block).
            if (overlap_after_ == 0 && (!thread_.joinable() || alone_.count == timed_stretches)) {
                in_turn_ = false;
                mark_at_ = handed_;
                timing_ = timing::settling;
            }
            break;
        case timing::settling:
            if (!thread_.joinable()) {
                timing_ = timing::done;  // no thread could be had
            } else if (handed_ - mark_at_ >= timed_bytes_) {
                mark();
                together_.count = 0;
                timing_ = timing::together;
            }
            break;
        case timing::together:
            record(together_);
            if (together_.count == timed_stretches) {
                if (!thread_pays(alone_.taken(), together_.taken())) write_in_turn();
                next_timing_ = handed_ + timed_again_after_;
                timing_ = timing::chosen;
            }
            break;
        case timing::chosen:
            if (handed_ >= next_timing_) {
                write_in_turn();
                alone_.count = 0;
                mark();
                timing_ = timing::alone;
            }
            break;
        case timing::done: break;
    }
}

// From the next block on, blocks are written here, after the last one
// queued: the thread is left waiting.
void listing_output::write_in_turn() {
    std::unique_lock lock(mutex_);
    wait_until_written(lock, 0);
    in_turn_ = true;
}

// This thread's clocks, with the CPU time of the writing thread as of its
// last write: each thread reads its own, since the system adds up a
// process's threads only now and then.
run_cost listing_output::process_cost() {
    run_cost cost = clock_();
    if (thread_.joinable()) {
        const std::lock_guard lock(mutex_);
        cost.cpu += writer_cpu_;
    }
    return cost;
}

// Started with the first full block after those written in turn, so that
// short listings never pay for a thread; where no thread can be had, blocks
// are simply written in turn.
bool listing_output::start_thread() {
    bool memory = true;
    for (std::size_t i = 1; i < ring_size && memory; ++i) {
        ring_[i].text = memory_block<char>(block_size_);
        memory = ring_[i].text.usable();
    }
    if (memory) {
        try {
            thread_ = start_([this] { write_in_background(); });
            return true;
        } catch (const std::system_error&) {  // no thread to be had
        } catch (const std::bad_alloc&) {     // nor the memory for one
        }
    }
    // The rest of the ring is given back to a machine that is short of it.
    for (std::size_t i = 1; i < ring_size; ++i) ring_[i].text = memory_block<char>();
    overlapped_ = false;
    return false;
}

void listing_output::write_in_background() {
    std::unique_lock lock(mutex_);
    for (;;) {
        block_ready_.wait(lock, [this] { return written_ < queued_ || stopping_; });
        if (written_ == queued_) return;
        const std::size_t count = std::min(queued_ - written_, most_per_write);
        std::array<std::string_view, most_per_write> texts;
        for (std::size_t i = 0; i < count; ++i) {
            const block& b = ring_[(written_ + i) % ring_size];
            texts[i] = {b.text.data(), b.used};
        }
        lock.unlock();
        write_now(std::span(texts).first(count));
        const double cpu = clock_ ? clock_().cpu : 0;
        lock.lock();
        writer_cpu_ = cpu;
        written_ += count;
        // The filling side waits for half the ring, or for all of it.
        if (queued_ - written_ <= ring_size - most_per_write) block_written_.notify_one();
    }
}

}  // namespace kovrel
