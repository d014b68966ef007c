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

    // The label of an instruction that starts `index` bytes into the
    // listing's input, whichever instructions came before it: page 0 holds
    // the offsets up to 0xFFFF, and each later page 0xFFFF more, so that
    // where the wraps fall depends on the byte alone. This lets a run of
    // lines be made without the lines before it.
    static position of(std::uint64_t index) {
        const std::uint64_t unwrapped = 0x8000 + index;
        const std::uint64_t wraps = (unwrapped - 1) / 0xFFFF;
        return {static_cast<std::int64_t>(wraps), static_cast<std::int32_t>(unwrapped - wraps * 0xFFFF)};
    }
};

}  // namespace kovrel
