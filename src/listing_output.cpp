#include "listing_output.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace kovrel {

listing_output::listing_output(writer write, const output_shape& shape, thread_starter start)
    : write_(std::move(write)),
      start_(std::move(start)),
      line_buffered_(shape.line_buffered),
      overlapped_(shape.overlapped && !shape.line_buffered),
      overlap_after_(shape.overlap_after),
      block_size_(shape.block_size) {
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
    if (!overlapped_ || (!thread_.joinable() && (overlap_after_ > 0 || !start_thread()))) {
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
        lock.lock();
        written_ += count;
        // The filling side waits for half the ring, or for all of it.
        if (queued_ - written_ <= ring_size - most_per_write) block_written_.notify_one();
    }
}

}  // namespace kovrel
