/*
 * Turns a ROM image into a trace_result and answers lookups by file offset on it. input_of reads
 * the header, places the PRG and settles the mirror, and trace_rom hands that one input to each
 * pass in turn: the search builds a graph, the observed run is pinned onto it, the judging weighs
 * it against bytes known to be data, and collect fills the result. The lookups binary-search
 * vectors that must stay in the order trace_result states.
 */
#include "code_trace.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "trace_collect.hpp"
#include "trace_explore.hpp"
#include "trace_judge.hpp"
#include "trace_observed.hpp"

namespace kovrel {
namespace {

// What every pass reads. A 16 KiB ROM is traced at the mirror its reset
// vector names.
tracing::trace_input input_of(std::span<const std::uint8_t> file, const trace_options& options) {
    tracing::trace_input in;
    in.header = read_ines_header(file);
    in.options = options;
    const std::uint64_t start = in.header.prg_start;
    const std::uint64_t in_file = file.size() > start ? file.size() - start : 0;
    in.layout = place_prg(in.header, in_file);
    // A view into the caller's bytes, not a copy, so `file` has to outlive the input.
    in.prg = file.size() > start ? file.subspan(start, in.layout.prg_size) : std::span<const std::uint8_t>{};
    const int reset_lo = in.byte_at(power_on(in.layout), 0xFFFC);
    const int reset_hi = in.byte_at(power_on(in.layout), 0xFFFD);
    // The vector is little-endian: $00 at $FFFC and $C0 at $FFFD give $C000. If either byte is
    // negative, the layout stays as place_prg made it.
    if (reset_lo >= 0 && reset_hi >= 0) in.layout.choose_mirror(static_cast<std::uint16_t>(reset_lo | (reset_hi << 8)));
    return in;
}

}  // namespace

prg_layout layout_of(std::span<const std::uint8_t> file) { return input_of(file, {}).layout; }

// The passes, each over what the one before made: the search, then what
// an emulator saw, then the judging, then the facts the outputs read.
trace_result trace_rom(std::span<const std::uint8_t> file, const trace_options& options) {
    const tracing::trace_input input = input_of(file, options);
    trace_result result;
    result.header = input.header;
    result.layout = input.layout;
    result.file_size = file.size();
    const std::uint64_t start = input.header.prg_start;
    // With 32768 bytes claimed and 16384 held past the header, this is true.
    result.prg_short = (file.size() > start ? file.size() - start : 0) < input.header.prg_bytes;
    result.marks.assign(input.prg.size(), 0);
    if (options.observed != nullptr) result.run = options.observed->summary;
    if (options.known != nullptr) result.names = options.known->names;
    // Without PRG no pass runs, yet the three entries are still listed, with offset -1 and
    // readable false.
    if (input.prg.empty()) {
        for (std::string_view name : {"reset", "nmi", "irq"}) {
            entry_point e;
            e.name = name;
            e.vector = name == "reset" ? 0xFFFC : name == "nmi" ? 0xFFFA : 0xFFFE;
            result.entries.push_back(e);
        }
        return result;
    }
    tracing::explored found = tracing::explore(input);
    tracing::pin_observed(found.graph, input);
    // Has to come before the moves below, which empty found.vectors.
    const std::vector<bool> proven = tracing::data_known(input, found.vectors);
    const tracing::judgement judged = tracing::judge(found.graph, input, proven);
    result.entries = std::move(found.entries);
    result.tables = std::move(found.vectors);
    tracing::collect(found.graph, judged, input, proven, result);
    return result;
}

const traced_instruction* trace_result::instruction_at(std::uint64_t offset) const {
    // Only an instruction's first byte matches: for one of three bytes at offset 16, asking for 17
    // gives nullptr.
    const auto it = std::lower_bound(instructions.begin(), instructions.end(), offset,
                                     [](const traced_instruction& t, std::uint64_t o) { return t.offset < o; });
    return it != instructions.end() && it->offset == offset ? &*it : nullptr;
}

std::span<const reference> trace_result::references_to(std::uint64_t offset) const {
    const auto first = std::lower_bound(references.begin(), references.end(), offset,
                                        [](const reference& r, std::uint64_t o) { return r.to < o; });
    // Equal `to` values lie side by side, so the walk stops at the first other one; with no match
    // the span is empty.
    auto last = first;
    while (last != references.end() && last->to == offset) ++last;
    // A pointer and a count: emscripten's library has no span from iterators.
    return {references.data() + (first - references.begin()), static_cast<std::size_t>(last - first)};
}

std::span<const data_read> trace_result::reads_of(std::uint64_t offset) const {
    // Relies on `reads` being sorted by `to`, and finds an indexed read only at its first byte.
    const auto first = std::lower_bound(reads.begin(), reads.end(), offset,
                                        [](const data_read& r, std::uint64_t o) { return r.to < o; });
    auto last = first;
    while (last != reads.end() && last->to == offset) ++last;
    return {reads.data() + (first - reads.begin()), static_cast<std::size_t>(last - first)};
}

}  // namespace kovrel
