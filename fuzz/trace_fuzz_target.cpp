// The trace's fuzz target: any bytes as a ROM (a code/data log, and a
// hints file, taken from its end, where there is room), every file made
// from the trace, and the facts held to what they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <string_view>

#include "code_trace.hpp"
#include "hints.hpp"
#include "map_writers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    kovrel::trace_options options;
    // An odd first byte makes the second half a known log as well.
    if (size > 32 && (data[size - 1] & 1) != 0) options.known_log = file.subspan(size / 2);
    // A second bit makes the last quarter a hints file, in the form its
    // third bit chooses.
    kovrel::hints_read hinted;
    if (size > 32 && (data[size - 1] & 2) != 0) {
        const std::string_view text(reinterpret_cast<const char*>(data + size - size / 4), size / 4);
        hinted = kovrel::read_hints(text, (data[size - 1] & 4) != 0 ? "fuzz.mlb" : "fuzz.hints",
                                    kovrel::read_ines_header(file), kovrel::layout_of(file));
        options.known = &hinted.known;
    }
    const kovrel::trace_result t = kovrel::trace_rom(file, options);
    if (t.marks.size() != t.layout.prg_size) std::abort();
    for (const kovrel::traced_instruction& ins : t.instructions) {
        const std::uint64_t at = ins.offset - t.header.prg_start;
        for (std::uint64_t k = 0; k < ins.length; ++k)
            if (at + k >= t.marks.size() || (t.marks[at + k] & kovrel::mark::code) == 0) std::abort();
    }
    for (std::uint8_t m : t.marks)
        if ((m & kovrel::mark::code) && (m & kovrel::mark::data)) std::abort();  // never both
    for (int bank = -1; bank < 4; ++bank) {
        const auto window = kovrel::info_window_for(t, bank < 0 ? std::nullopt : std::optional<int>(bank));
        if (window) (void)kovrel::da65_info(t, *window, "fuzz.nes");
    }
    (void)kovrel::code_data_log(t);
    (void)kovrel::mesen_labels(t);
    (void)kovrel::fceux_name_lists(t, "fuzz.nes");
    (void)kovrel::traced_listing(t, file);
    (void)kovrel::traced_source_lines(t, file);
    (void)kovrel::source_folder(t, file, "fuzz.nes");
    return 0;
}
