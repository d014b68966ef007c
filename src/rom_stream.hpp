// The ROM image as a stream of bytes, read in large blocks so that inputs of
// any size go by in constant memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "byte_source.hpp"
#include "memory_block.hpp"

namespace kovrel {

class rom_stream {
public:
    explicit rom_stream(byte_source& file);

    // The next byte. False at the end of the input or on a read error, and on
    // every call after that.
    bool next(std::uint8_t& byte) {
        if (pos_ == end_ && !top_up()) return false;
        byte = buffer_[pos_++];
        return true;
    }

    // The next `count` bytes without taking them, when the buffer holds
    // that many; nullptr otherwise, and then next() is the way on.
    const std::uint8_t* ahead(std::size_t count) const {
        return end_ - pos_ >= count ? buffer_.data() + pos_ : nullptr;
    }
    // Takes `count` bytes that ahead() or window() has shown.
    void take(std::size_t count) { pos_ += count; }

    // The bytes read and not yet taken.
    std::span<const std::uint8_t> window() const { return {buffer_.data() + pos_, end_ - pos_}; }

    // Keeps the bytes not yet taken and reads more after them, so that an
    // instruction never has to be put together from two blocks. False when
    // nothing more could be read (the end, or an error).
    bool top_up();

    // False when there was no memory for the buffer: nothing can be read.
    bool usable() const { return buffer_.usable(); }

    // Makes sure the first block has been read, so that an input that cannot
    // be read at all (a directory, say) shows up before anything is decoded.
    bool ready();

    // Moves forward to an absolute position: by seeking where the input can
    // seek, by reading and dropping bytes where it cannot (a pipe or a FIFO).
    // A position past the end leaves the stream at its end.
    void skip_to(std::uint64_t position);

    std::uint64_t position() const { return start_ + pos_; }

    // The bytes from the position to the end, where the input's size is
    // known.
    std::optional<std::uint64_t> bytes_left() const {
        const std::optional<std::uint64_t> size = file_.size();
        if (!size) return std::nullopt;
        return *size > position() ? *size - position() : 0;
    }

    // Whether reading stopped on an error rather than at the end, and which.
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    static constexpr std::size_t capacity = std::size_t{64} * 1024;

    byte_source& file_;
    memory_block<std::uint8_t> buffer_;
    std::size_t pos_ = 0;      // next byte to hand out
    std::size_t end_ = 0;      // bytes in the buffer
    std::uint64_t start_ = 0;  // position in the input of buffer_[0]
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace kovrel
