// The position counter that labels each listing line as page:offset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovrel {

// Page 0 runs from 0x8000 to 0xFFFF; then the offset drops by 0xFFFF (not
// 0x10000), so later pages start at 0x0001 to 0x0003. Listings are compared
// against each other, so this numbering is kept as it is.
struct position {
    std::int64_t page = 0;
    std::int32_t offset = 0x8000;

    // Before each instruction: the label never shows an offset past 0xFFFF.
    void wrap() {
        if (offset > 0xFFFF) {
            ++page;
            offset -= 0xFFFF;
        }
    }
    void advance(int length) { offset += length; }

    // Longest run that advance_run() takes: under a page, so it wraps once at most.
    static constexpr std::size_t longest_run = 0x8000;

    // As wrap() and advance() for each instruction of a run of `size` bytes
    // whose last instruction starts at byte `last`, in one step: the run
    // wraps before the first instruction whose offset has passed 0xFFFF.
    void advance_run(std::size_t last, std::size_t size) {
        if (offset + static_cast<std::int64_t>(last) > 0xFFFF) {
            ++page;
            offset -= 0xFFFF;
        }
        offset += static_cast<std::int32_t>(size);
    }
};

}  // namespace kovrel
