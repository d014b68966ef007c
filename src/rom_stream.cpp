/*
 * Refills one fixed buffer from the byte source and moves through it, keeping position() equal to
 * `start_` + `pos_` throughout.
 */
#include "rom_stream.hpp"

#include <cstring>

namespace kovrel {

rom_stream::rom_stream(byte_source& file) : file_(file), buffer_(capacity) {}

bool rom_stream::top_up() {
    if (ended_ || !usable()) return false;
    const std::size_t kept = end_ - pos_;
    if (kept == capacity) return true;  // full already
    std::memmove(buffer_.data(), buffer_.data() + pos_, kept);
    // Adding `pos_` before it goes to 0 leaves position() unchanged by the move.
    start_ += pos_;
    pos_ = 0;
    end_ = kept;
    const long n = file_.read(buffer_.data() + kept, capacity - kept);
    if (n <= 0) {
        ended_ = true;
        if (n < 0) error_ = file_.error();
        return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
}

bool rom_stream::ready() {
    if (pos_ == end_) top_up();
    return !failed();
}

void rom_stream::skip_to(std::uint64_t position) {
    // A target already buffered needs no seek, and one behind the position changes nothing, so the
    // stream never goes back.
    if (position <= start_ + end_) {
        if (position > start_ + pos_) pos_ = static_cast<std::size_t>(position - start_);
        return;
    }
    if (!ended_ && file_.seek(position)) {
        start_ = position;
        pos_ = end_ = 0;
        return;
    }
    std::uint8_t ignored = 0;
    while (start_ + pos_ < position && next(ignored)) {
    }
}

}  // namespace kovrel
