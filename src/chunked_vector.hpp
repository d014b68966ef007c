// A sequence that grows a chunk at a time and never moves what it holds:
// where a vector of millions of small records doubles, it holds the old and
// the new copy at once, and that, not the records, sets the peak memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace kovrel {

template <typename T>
class chunked_vector {
public:
    static constexpr std::size_t chunk_bits = 12;
    static constexpr std::size_t chunk_size = std::size_t{1} << chunk_bits;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void push_back(const T& item) {
        if (size_ % chunk_size == 0) chunks_.emplace_back().reserve(chunk_size);
        chunks_.back().push_back(item);
        ++size_;
    }

    T& operator[](std::size_t i) { return chunks_[i >> chunk_bits][i & (chunk_size - 1)]; }
    const T& operator[](std::size_t i) const { return chunks_[i >> chunk_bits][i & (chunk_size - 1)]; }
    T& back() { return (*this)[size_ - 1]; }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const_iterator(const chunked_vector* of, std::size_t at) : of_(of), at_(at) {}
        const T& operator*() const { return (*of_)[at_]; }
        const T* operator->() const { return &(*of_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        const chunked_vector* of_ = nullptr;
        std::size_t at_ = 0;
    };

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    std::vector<std::vector<T>> chunks_;  // each reserved whole, so never moved
    std::size_t size_ = 0;
};

}  // namespace kovrel
