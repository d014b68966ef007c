#include "listing_output.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kovrel {

listing_output::listing_output(writer write, bool line_buffered)
    : write_(std::move(write)), line_buffered_(line_buffered), buffer_(capacity) {}

void listing_output::put(std::string_view text) {
    while (!text.empty()) {
        if (used_ == capacity) flush();
        const std::size_t n = std::min(text.size(), capacity - used_);
        std::memcpy(buffer_.data() + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
    if (line_buffered_) flush();
}

bool listing_output::flush() {
    if (error_ == 0 && used_ > 0) error_ = write_(std::string_view(buffer_.data(), used_));
    used_ = 0;
    return error_ == 0;
}

}  // namespace kovrel
