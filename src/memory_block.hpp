// A buffer of fixed size that reports a failure to get its memory instead of
// throwing: where memory has run out, there may be none left for the
// exception either, and the program would abort instead of saying why.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace kovrel {

template <typename T>
class memory_block {
public:
    memory_block() = default;
    explicit memory_block(std::size_t size) : data_(static_cast<T*>(std::calloc(size, sizeof(T)))) {
        if (data_) size_ = size;
    }

    // False when the memory could not be had; the block is then empty.
    bool usable() const { return data_ != nullptr; }
    std::size_t size() const { return size_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_.get()[i]; }

private:
    struct release {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, release> data_;
    std::size_t size_ = 0;
};

}  // namespace kovrel
