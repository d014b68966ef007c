// The run's fuzz target: any bytes as a ROM, run for a few frames, and the
// trace made from what it saw, with the facts held to what they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "code_trace.hpp"
#include "console_run.hpp"
#include "map_writers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    kovrel::run_options options;
    // Few frames keep each input quick; the last byte chooses how many.
    options.frames = size > 0 ? 1 + data[size - 1] % 3 : 1;
    options.seed = size;
    const kovrel::run_facts r = kovrel::run_console(file, options);
    if (r.summary.frames > options.frames) std::abort();
    if (r.summary.ran && r.summary.stopped.empty() && r.summary.frames != options.frames) std::abort();
    for (const kovrel::run_entry& e : r.entries)
        if (e.prg >= r.marks.size() || (r.marks[e.prg] & kovrel::mark::opcode) == 0) std::abort();
    kovrel::trace_options with_run;
    with_run.observed = &r;
    const kovrel::trace_result t = kovrel::trace_rom(file, with_run);
    if (t.marks.size() != t.layout.prg_size) std::abort();
    if (r.summary.ran && r.marks.size() != t.layout.prg_size) std::abort();
    for (const kovrel::traced_instruction& ins : t.instructions) {
        const std::uint64_t at = ins.offset - t.header.prg_start;
        for (std::uint64_t k = 0; k < ins.length; ++k)
            if (at + k >= t.marks.size() || (t.marks[at + k] & kovrel::mark::code) == 0) std::abort();
    }
    for (const std::uint8_t m : t.marks)
        if ((m & kovrel::mark::code) && (m & kovrel::mark::data)) std::abort();  // never both
    for (const kovrel::reference& ref : t.references)
        if (t.instruction_at(ref.to) == nullptr) std::abort();
    if (const auto window = kovrel::info_window_for(t, std::nullopt)) (void)kovrel::da65_info(t, *window, "fuzz.nes");
    (void)kovrel::code_data_log(t);
    (void)kovrel::traced_listing(t, file);
    return 0;
}
