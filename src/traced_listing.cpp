// The traced code as kovrel lists it: every line is the line kovrel prints
// for those bytes at that place in the file, so the two listings agree
// wherever they meet. Regions of code come in file order, each after a
// comment that says how it is reached; the bytes between them are counted.
#include <algorithm>
#include <array>

#include "map_writers.hpp"
#include "opcodes.hpp"
#include "position.hpp"
#include "source_text.hpp"
#include "trace_labels.hpp"

namespace kovrel {
namespace {

// Both listing functions run the same walk() over the trace's instructions and differ in what they
// do with its comment lines and its code lines. walk() compares each instruction's offset with the
// end of the code listed so far; at a gap, count_gap() describes the bytes skipped and
// how_reached() writes the heading, taking the referring places from places(). traced_listing()
// prints the instruction's bytes, while traced_source_lines() prints its address, label and
// source. The walk relies on the instructions coming in ascending file offset.
std::string places(std::span<const reference> refs, reference_kind kind) {
    std::string out;
    std::size_t count = 0;
    for (const reference& r : refs) {
        if (r.kind != kind) continue;
        if (count < 3) {
            if (count > 0) out += ", ";
            out += kovrel_place(r.from);
        }
        ++count;
    }
    // The loop counts on after the third place without adding text, so five references give three
    // places "and 2 others".
    if (count > 3) out += " and " + std::to_string(count - 3) + " others";
    return out;
}

// Reasons gather in one string: traced entry points first, parted by commas, then the kinds of
// reference in the order of `kinds`, parted by semicolons.
std::string how_reached(const trace_result& trace, const traced_instruction& first) {
    const std::span<const reference> refs = trace.references_to(first.offset);
    std::string words;
    for (const entry_point& e : trace.entries)
        if (e.traced && e.offset == first.offset) words += (words.empty() ? "" : ", ") + std::string(e.name);
    const std::array<std::pair<reference_kind, std::string_view>, 7> kinds = {{
        {reference_kind::call, "called from "},
        {reference_kind::jump, "jumped to from "},
        {reference_kind::table, "in the table at "},
        {reference_kind::branch, "branched to from "},
        {reference_kind::logged, "logged as run by an emulator"},
        {reference_kind::run, "reached when the ROM was run"},
        {reference_kind::hinted, "an entry the hints give"},
    }};
    for (const auto& entry : kinds) {
        const reference_kind kind = entry.first;
        const std::string_view text = entry.second;
        const std::string from = places(refs, kind);
        const bool any = std::any_of(refs.begin(), refs.end(), [&](const reference& r) { return r.kind == kind; });
        if (!any) continue;
        words +=
            (words.empty() ? "" : "; ") + std::string(text) +
            (kind == reference_kind::logged || kind == reference_kind::run || kind == reference_kind::hinted ? ""
                                                                                                             : from);
    }
    if (words.empty()) words = "follows the code before it";
    std::string where = hex_address(first.address);
    // Windows are 8 KiB from $8000, so $A123 falls in window 1. A negative entry is a window that
    // switches, where the address alone does not tell which code is meant. The subtraction is
    // unsigned, so the address must be $8000 or above.
    if (trace.layout.fixed[(first.address - 0x8000U) / 8192] < 0)
        where += " in bank " + bank_number(trace, first.offset);
    return "; " + where + ": " + words + "\n";
}

// Splits the gap wherever the data mark changes: ten bytes of which the first four are marked give
// "; data: 4 bytes" and "; unknown: 6 bytes". An empty gap adds nothing. Marks are indexed from
// the start of PRG, offsets from the start of the file, hence `base`.
void count_gap(const trace_result& trace, std::uint64_t from, std::uint64_t to, std::string& out) {
    const std::uint64_t base = trace.header.prg_start;
    while (from < to) {
        const bool data = (trace.marks[from - base] & mark::data) != 0;
        std::uint64_t end = from;
        while (end < to && ((trace.marks[end - base] & mark::data) != 0) == data) ++end;
        out += std::string(data ? "; data: " : "; unknown: ") + with_commas(end - from) +
               (end - from == 1 ? " byte\n" : " bytes\n");
        from = end;
    }
}

// The hints' name and comment for a place, as a comment line, or "".
std::string hinted_words(const trace_result& trace, std::uint64_t offset) {
    if (trace.names.empty()) return "";
    // The binary search needs the names sorted by offset; of several at one offset, the first is
    // used.
    const auto it = std::lower_bound(trace.names.begin(), trace.names.end(), offset,
                                     [](const hinted_name& n, std::uint64_t o) { return n.at.offset < o; });
    if (it == trace.names.end() || it->at.offset != offset) return "";
    std::string words = "; " + it->name;
    if (!it->name.empty() && !it->comment.empty()) words += ": ";
    return words + it->comment + "\n";
}

// Walks the traced listing's lines in order: each comment line (heading,
// count, and the hints' names and comments where `named`) to `comment`,
// each instruction to `code`.
template <typename Comment, typename Code>
void walk(const trace_result& trace, bool named, Comment comment, Code code) {
    const std::uint64_t base = trace.header.prg_start;
    const std::uint64_t prg_end = base + trace.marks.size();
    std::uint64_t covered = base;  // the end of the code listed so far
    std::string text;
    for (const traced_instruction& ins : trace.instructions) {
        // The second test gives the first instruction its heading even where it sits at the very
        // start of PRG, with no gap before it.
        if (ins.offset > covered || covered == base) {
            text.clear();
            count_gap(trace, covered, ins.offset, text);
            text += how_reached(trace, ins);
            comment(text);
        }
        if (named) {
            if (const std::string words = hinted_words(trace, ins.offset); !words.empty()) comment(words);
        }
        code(ins);
        // Instructions can overlap: after three bytes at 100, one byte at 101 ends at 102, and the
        // maximum keeps 103. Without it the next instruction at 103 would seem to follow a gap.
        covered = std::max<std::uint64_t>(covered, ins.offset + ins.length);
    }
    text.clear();
    count_gap(trace, covered, prg_end, text);
    comment(text);
}

}  // namespace

std::string traced_listing(const trace_result& trace, std::span<const std::uint8_t> file) {
    std::string out;
    std::array<char, max_line_length> line{};
    walk(
        trace, true, [&](const std::string& text) { out += text; },
        [&](const traced_instruction& ins) {
            instruction bytes;
            bytes.opcode1 = file[ins.offset];
            if (ins.length >= 2) bytes.opcode2 = file[ins.offset + 1];
            if (ins.length >= 3) bytes.opcode3 = file[ins.offset + 2];
            bytes.present = ins.length;
            // Positions in kovrel's listing count from byte 16 of the file.
            const position p = position::of(ins.offset - 16);
            out.append(line.data(), format_line(line.data(), p.page, p.offset, bytes));
        });
    return out;
}

std::string traced_source_lines(const trace_result& trace, std::span<const std::uint8_t> file) {
    // Code where it runs, data where it is read.
    const source_names names(trace, [&trace](std::uint64_t offset) -> std::int64_t {
        // An instruction's address wins over that of a data read at the same offset; -1 says that
        // neither gives one.
        if (const traced_instruction* ins = trace.instruction_at(offset); ins != nullptr) return ins->address;
        const std::span<const data_read> reads = trace.reads_of(offset);
        return reads.empty() ? -1 : reads.front().address;
    });
    std::string out;
    walk(
        trace, false,
        [&](const std::string& text) {
            // One empty line stands for each comment line, which keeps the source level with a
            // listing made without the hints' names. The walk is asked for no name lines for the
            // same reason.
            out.append(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), '\n');
        },
        [&](const traced_instruction& ins) {
            out += hex_address(ins.address) + "  ";
            if (const std::string_view label = names.label_at(ins.offset); !label.empty()) {
                out += label;
                out += ": ";
            }
            out += source_instruction(names, ins, file) + "\n";
        });
    return out;
}

}  // namespace kovrel
