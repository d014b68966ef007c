// Standard output through large buffers of our own: written out in blocks
// whose size suits where the output goes, or after every line at a terminal.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include "memory_block.hpp"

namespace kovrel {

// How the listing is best written to where standard output goes: the
// platform finds out, the output follows it.
struct output_shape {
    std::size_t block_size = std::size_t{64} * 1024;
    bool line_buffered = false;  // each line out as soon as it is complete
    // Full blocks are written by a second thread while the next ones are
    // being filled, so that formatting and writing overlap instead of taking
    // turns. Worth it where a write costs about as much as the formatting
    // (a regular file, a pipe); elsewhere a thread only adds hand-overs.
    bool overlapped = false;
};

class listing_output {
public:
    // `write` takes a block and returns 0 or the error number of a failed write.
    using writer = std::function<int(std::string_view)>;

    listing_output(writer write, const output_shape& shape);
    // Waits for a block still being written; what is buffered and not yet
    // handed over is dropped, so every way out goes through flush().
    ~listing_output();
    listing_output(const listing_output&) = delete;
    listing_output& operator=(const listing_output&) = delete;

    void put(std::string_view text);

    // Room for one line of up to `size` characters (at most the block
    // size), to be filled and then handed back with commit().
    char* line_space(std::size_t size) {
        if (buffer_.size() - used_ < size) hand_over();
        return buffer_.data() + used_;
    }
    void commit(std::size_t length) {
        used_ += length;
        if (line_buffered_) flush();
    }

    // Writes out whatever is buffered and waits until it is written. False
    // once any write has failed: the output is then lost, and nothing more is
    // written.
    bool flush();

    // False when there was no memory for the buffer: nothing can be written.
    bool usable() const { return buffer_.usable(); }

    bool failed() const { return error() != 0; }
    int error() const { return error_.load(std::memory_order_relaxed); }

private:
    // The buffer is full, or must go out: written here, or given to the
    // writing thread in exchange for the block it has finished.
    void hand_over();
    void write_now(std::string_view block);
    // Until at most `waiting` full blocks are still to be written.
    void wait_until_written(std::unique_lock<std::mutex>& lock, std::size_t waiting);
    bool start_thread();
    void write_in_background();

    writer write_;
    bool line_buffered_;
    bool overlapped_;
    memory_block<char> buffer_;  // being filled
    std::size_t used_ = 0;
    std::atomic<int> error_ = 0;

    // The writing thread's side, started with the first full block. Several
    // full blocks may wait for it: then it goes from one write to the next
    // without waiting to be woken, and the thread that fills them is woken
    // while there is still writing to do. With one block between them, each
    // side would wait out the other's wake-up at every block.
    static constexpr std::size_t queue_length = 3;
    struct queued_block {
        memory_block<char> block;  // full, or free once written
        std::size_t used = 0;
    };
    std::array<queued_block, queue_length> queue_;
    std::size_t queued_ = 0;   // blocks handed over so far; only the filling side changes it
    std::size_t written_ = 0;  // of those, blocks written; only the writing thread changes it
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable block_ready_;
    std::condition_variable block_written_;
    std::thread thread_;
};

}  // namespace kovrel
