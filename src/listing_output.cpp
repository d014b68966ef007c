#include "listing_output.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace kovrel {

listing_output::listing_output(writer write, const output_shape& shape)
    : write_(std::move(write)),
      line_buffered_(shape.line_buffered),
      overlapped_(shape.overlapped && !shape.line_buffered),
      buffer_(shape.block_size) {}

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
    // A text of a block or more, such as a run formatted on another thread,
    // goes out as it is, without a copy, where nothing else is in between.
    if (text.size() >= buffer_.size() && !overlapped_ && !line_buffered_) {
        hand_over();
        write_now(text);
        return;
    }
    while (!text.empty()) {
        if (used_ == buffer_.size()) hand_over();
        const std::size_t n = std::min(text.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, text.data(), n);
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

void listing_output::write_now(std::string_view block) {
    if (failed() || block.empty()) return;
    error_.store(write_(block), std::memory_order_relaxed);
}

void listing_output::wait_until_written(std::unique_lock<std::mutex>& lock, std::size_t waiting) {
    block_written_.wait(lock, [this, waiting] { return queued_ - written_ <= waiting; });
}

void listing_output::hand_over() {
    if (used_ == 0) return;
    if (!overlapped_ || (!thread_.joinable() && !start_thread())) {
        write_now(std::string_view(buffer_.data(), used_));
        used_ = 0;
        return;
    }
    {
        // The block is queued in exchange for a free one.
        std::unique_lock lock(mutex_);
        wait_until_written(lock, queue_length - 1);
        if (!failed()) {
            queued_block& q = queue_[queued_ % queue_length];
            buffer_.swap(q.block);
            q.used = used_;
            ++queued_;
        }
    }
    used_ = 0;
    block_ready_.notify_one();
}

// Started with the first full block, so that short listings never pay for a
// thread; where no thread can be had, blocks are simply written in turn.
bool listing_output::start_thread() {
    for (queued_block& q : queue_) {
        memory_block<char> free(buffer_.size());
        if (!free.usable()) {
            overlapped_ = false;
            return false;
        }
        q.block.swap(free);
    }
    try {
        thread_ = std::thread([this] { write_in_background(); });
        return true;
    } catch (const std::system_error&) {  // no thread to be had
    }
    overlapped_ = false;
    return false;
}

void listing_output::write_in_background() {
    std::unique_lock lock(mutex_);
    for (;;) {
        block_ready_.wait(lock, [this] { return written_ < queued_ || stopping_; });
        if (written_ == queued_) return;
        queued_block& q = queue_[written_ % queue_length];
        lock.unlock();
        write_now(std::string_view(q.block.data(), q.used));
        lock.lock();
        ++written_;
        block_written_.notify_one();
    }
}

}  // namespace kovrel
