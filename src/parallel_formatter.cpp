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

bool parallel_formatter::holds_a_range(rom_stream& fp, std::size_t range_bytes) {
    while (fp.window().size() < range_bytes + 2) {
        const std::size_t held = fp.window().size();
        if (!fp.top_up() || fp.window().size() == held) break;
    }
    return fp.window().size() >= range_bytes + 2;
}

parallel_formatter::outcome parallel_formatter::list(rom_stream& fp, listing_output& out, std::uint64_t listing_start) {
    // Where the next instruction of the listing starts, counted from the
    // listing's first byte. The ranges follow each other in the input.
    std::uint64_t entry = fp.position() - listing_start;
    outcome result;
    bool ended = false;
    bool paying = true;
    // Takes the oldest range back, and lists it unless the listing has
    // already ended.
    const auto list_oldest = [&] {
        const range& r = oldest();
        if (ended) return;
        const taken how = list_range(r, entry, out);
        ended = how == taken::ended || out.failed();
        if (how == taken::worker_text && paying) result.paid = true;
        paying = paying && how == taken::worker_text;
    };
    for (;;) {
        std::span<const std::uint8_t> window = fp.window();
        if (window.size() < range_bytes_ + 2) {
            fp.top_up();
            window = fp.window();
            if (window.size() < range_bytes_ + 2) break;
        }
        if (full()) {
            list_oldest();
            if (ended || !paying) break;
        }
        submit(window.first(range_bytes_ + 2), fp.position() - listing_start);
        fp.take(range_bytes_);
    }
    while (pending()) list_oldest();
    if (ended) {
        result.why = stop::ended;
        return result;
    }
    // The stream stands at the end of the last range; the last instruction
    // may have run up to two bytes past it.
    fp.take(static_cast<std::size_t>(entry - (fp.position() - listing_start)));
    result.why = paying ? stop::input_short : stop::not_paying;
    return result;
}

// The lines of a range, from the instruction that starts at `entry` (in
// its first three bytes) on; moves `entry` past the range's last
// instruction, or to the undocumented opcode where the listing ends inside
// the range. The worker's text is taken where its decoding meets the
// listing's within the bytes watched; the rest is formatted here.
parallel_formatter::taken parallel_formatter::list_range(const range& r, std::uint64_t& entry, listing_output& out) {
    taken how = taken::own_text;
    std::size_t i = entry - r.index;
    position at = position::of(entry);
    // The listing's own decoding, a line at a time, until it comes to an
    // instruction the worker's decoding also started.
    for (; i < watched && i < r.size; i += static_cast<std::size_t>(instruction_length(r.bytes[i]))) {
        if (r.line_at[i] >= 0) {
            how = taken::worker_text;
            out.put(r.text.substr(static_cast<std::size_t>(r.line_at[i])));
            i = r.end;
            if (r.bad_opcode) {
                entry = r.index + i;
                return taken::ended;
            }
            at = position::of(r.index + i);
            break;
        }
        if (instruction_length(r.bytes[i]) == 0) {
            entry = r.index + i;
            return taken::ended;
        }
        out.commit(format_next(out.line_space(max_line_length), &r.bytes[i], at));
    }
    // The rest of a range whose text stopped short, or of one where the two
    // decodings had no start in common.
    while (i < r.size) {
        if (instruction_length(r.bytes[i]) == 0) {
            entry = r.index + i;
            return taken::ended;
        }
        const run_result done = format_run(out.space(max_line_length), r.bytes.subspan(i, r.size + 2 - i), at);
        out.commit(done.chars);
        i += done.bytes;
    }
    entry = r.index + i;
    return how;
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
