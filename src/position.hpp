// The position counter that labels each listing line as page:offset.
#pragma once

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
};

}  // namespace kovrel
