// Standard output through a large buffer of our own: written out in big
// blocks when it goes to a file or a pipe, after every line at a terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace kovrel {

class listing_output {
public:
    // `write` takes a block and returns 0 or the error number of a failed write.
    using writer = std::function<int(std::string_view)>;

    listing_output(writer write, bool line_buffered);

    void put(std::string_view text);

    // Room for one line of up to `size` characters, to be filled and then
    // handed back with commit().
    char* line_space(std::size_t size) {
        if (capacity - used_ < size) flush();
        return buffer_.data() + used_;
    }
    void commit(std::size_t length) {
        used_ += length;
        if (line_buffered_) flush();
    }

    // Writes out whatever is buffered. False once any write has failed: the
    // output is then lost, and nothing more is written.
    bool flush();

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    // A pipe's own buffer on Linux: measured through a pipe, larger blocks
    // were slower, as the buffer then no longer stays in the cache.
    static constexpr std::size_t capacity = std::size_t{64} * 1024;

    writer write_;
    bool line_buffered_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};

}  // namespace kovrel
