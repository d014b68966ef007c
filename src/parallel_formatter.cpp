#include "parallel_formatter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <system_error>

#include "opcodes.hpp"
#include "position.hpp"

namespace kovrel {

parallel_formatter::parallel_formatter(unsigned threads, std::size_t range_bytes, const thread_starter& start)
    : range_bytes_(range_bytes) {
    // Whatever cannot be had here, memory or a thread, leaves the formatter
    // unusable or with fewer workers, and the run goes on without them.
    // A range for each worker and one for the run loop to format, one it is
    // listing, and one more queued, so that whoever finishes a range finds
    // the next one waiting: with one fewer, the 8 MiB stream took a tenth
    // longer. At most 2 MiB of text with one worker.
    try {
        slots_ = std::vector<slot>(threads + 3);
        threads_.reserve(threads);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (slot& s : slots_) {
        s.bytes = memory_block<std::uint8_t>(range_bytes + 2);
        s.text = memory_block<char>(text_room);
        if (!s.bytes.usable() || !s.text.usable()) return;
    }
    try {
        for (unsigned i = 0; i < threads; ++i) threads_.push_back(start([this] { work(); }));
    } catch (const std::system_error&) {  // the threads started so far go on
    } catch (const std::bad_alloc&) {
    }
    usable_ = !threads_.empty();
}

parallel_formatter::~parallel_formatter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void parallel_formatter::submit(std::span<const std::uint8_t> bytes, std::uint64_t index) {
    slot& s = slots_[submitted_ % slots_.size()];
    std::memcpy(s.bytes.data(), bytes.data(), range_bytes_ + 2);
    s.done.index = index;
    {
        const std::lock_guard lock(mutex_);
        s.formatted = false;
        ++submitted_;
    }
    queued_.notify_one();
}

const parallel_formatter::range& parallel_formatter::oldest() {
    const slot& s = slots_[taken_back_ % slots_.size()];
    {
        std::unique_lock lock(mutex_);
        // Rather than wait while a range lies queued that no worker has
        // taken yet, the run loop formats it itself: a wait here costs a
        // wake-up, which on a busy machine takes longer than a range.
        while (!s.formatted) {
            if (taken_ < submitted_) {
                slot& next = slots_[taken_++ % slots_.size()];
                lock.unlock();
                format(next);
                lock.lock();
                next.formatted = true;
            } else {
                formatted_.wait(lock);
            }
        }
    }
    ++taken_back_;
    return s.done;
}

void parallel_formatter::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return taken_ < submitted_ || stopping_; });
        if (stopping_) return;
        slot& s = slots_[taken_++ % slots_.size()];
        lock.unlock();
        format(s);
        lock.lock();
        s.formatted = true;
        formatted_.notify_one();  // only the run loop waits for text
    }
}

// Where the worker's decoding of a range should start: the listing's next
// instruction starts at one of the range's first three bytes, and a
// decoding from each of them either meets an undocumented opcode (where the
// listing would end, if it is the listing's), or goes on. Where every one
// that goes on passes through one start within the bytes watched, they all
// agree from there on, and the first of them is formatted. Where two go on
// side by side (as they do through a run of BIT $2C2C), none is sure to be
// the listing's, and formatting one would most likely be thrown away: the
// worker leaves the range to the run loop. -1 then.
int parallel_formatter::first_sure_start(std::span<const std::uint8_t> b) {
    const std::size_t window = std::min(watched, b.size() - 2);
    std::array<std::uint8_t, watched> passed{};  // bit c: the decoding from byte c starts an instruction here
    unsigned going_on = 0;
    for (unsigned c = 0; c < 3 && c < window; ++c) {
        std::size_t i = c;
        while (i < window && instruction_length(b[i]) != 0) {
            passed[i] |= static_cast<std::uint8_t>(1U << c);
            i += static_cast<std::size_t>(instruction_length(b[i]));
        }
        if (i >= window) going_on |= 1U << c;
    }
    if (going_on == 0) return -1;
    for (std::size_t i = 0; i < window; ++i)
        if ((passed[i] & going_on) == going_on) return std::countr_zero(going_on);
    return -1;
}

// The range as a listing that started at its sure start would have it: the
// first `watched` bytes a line at a time, noting where each line begins,
// then the rest in one go.
void parallel_formatter::format(slot& s) {
    range& r = s.done;
    r.size = s.bytes.size() - 2;
    r.bytes = {s.bytes.data(), s.bytes.size()};
    r.line_at.fill(-1);
    r.bad_opcode = false;
    r.end = 0;
    r.text = {};
    const int start = first_sure_start(r.bytes);
    if (start < 0) return;
    const std::uint8_t* b = s.bytes.data();
    char* const text = s.text.data();
    char* p = text;
    auto i = static_cast<std::size_t>(start);
    position at = position::of(r.index + i);
    for (; i < watched && i < r.size; i += static_cast<std::size_t>(instruction_length(b[i]))) {
        const std::size_t chars = format_next(p, b + i, at);
        if (chars == 0) break;
        r.line_at[i] = static_cast<std::int32_t>(p - text);
        p += chars;
    }
    const run_result done = format_run(std::span(p, text + s.text.size()), std::span(b + i, r.size + 2 - i), at);
    p += done.chars;
    i += done.bytes;
    r.end = i;
    r.bad_opcode = i < r.size && instruction_length(b[i]) == 0;
    r.text = {text, static_cast<std::size_t>(p - text)};
}

}  // namespace kovrel
