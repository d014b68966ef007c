#include "parallel_formatter.hpp"

#include <cstring>
#include <new>
#include <system_error>

#include "opcodes.hpp"

namespace kovrel {

parallel_formatter::parallel_formatter(unsigned threads, std::size_t run_bytes, const thread_starter& start)
    : run_bytes_(run_bytes) {
    // Whatever cannot be had here, memory or a thread, leaves the formatter
    // unusable or with fewer workers, and the run goes on without them.
    try {
        slots_ = std::vector<slot>(threads + 2);
        threads_.reserve(threads);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Text for the worst case, a run of one-byte instructions; only the
    // pages a run really fills are ever touched.
    for (slot& s : slots_) {
        s.bytes = memory_block<std::uint8_t>(run_bytes + 2);
        s.text = memory_block<char>(run_bytes * max_line_length);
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

void parallel_formatter::submit(std::span<const std::uint8_t> bytes, std::size_t run_size, const position& start) {
    slot& s = slots_[submitted_ % slots_.size()];
    std::memcpy(s.bytes.data(), bytes.data(), bytes.size());
    s.size = run_size;
    s.start = start;
    {
        const std::lock_guard lock(mutex_);
        s.formatted = false;
        ++submitted_;
    }
    queued_.notify_one();
}

std::string_view parallel_formatter::next_text() {
    if (emitted_ == submitted_) return {};
    slot& s = slots_[emitted_ % slots_.size()];
    {
        std::unique_lock lock(mutex_);
        formatted_.wait(lock, [&s] { return s.formatted; });
    }
    ++emitted_;
    return {s.text.data(), s.text_size};
}

void parallel_formatter::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return taken_ < submitted_ || stopping_; });
        if (stopping_) return;
        slot& s = slots_[taken_++ % slots_.size()];
        lock.unlock();
        s.text_size = format_run(s);
        lock.lock();
        s.formatted = true;
        formatted_.notify_one();  // only the run loop waits for text
    }
}

// The same steps as the run loop takes for each instruction.
std::size_t parallel_formatter::format_run(slot& s) {
    position at = s.start;
    char* out = s.text.data();
    const std::uint8_t* b = s.bytes.data();
    instruction ins;
    ins.present = 3;
    for (std::size_t i = 0; i < s.size;) {
        at.wrap();
        ins.opcode1 = b[i];
        ins.opcode2 = b[i + 1];
        ins.opcode3 = b[i + 2];
        out += format_line(out, at.page, at.offset, ins);
        const int length = instruction_length(ins.opcode1);
        at.advance(length);
        i += static_cast<std::size_t>(length);
    }
    return static_cast<std::size_t>(out - s.text.data());
}

}  // namespace kovrel
