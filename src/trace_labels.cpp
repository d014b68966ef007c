/*
 * Builds the list of labels for a traced ROM, and holds the register names and number formats that
 * go with it. code_labels takes the trace's references in groups by target, lets the strongest
 * reason in a group name the place, then merges the hints over the result. Both walks go forward
 * once, so references must be sorted by target, with equal targets side by side, and the hints by
 * file offset.
 */
#include "trace_labels.hpp"

#include <algorithm>
#include <array>

#include "position.hpp"

namespace kovrel {
namespace {

// The size is fixed at 30: fewer rows would still compile and leave empty records at the end, so
// it must change with the rows. There is no row for $4009 or $400D.
constexpr std::array<register_name, 30> registers = {{
    {0x2000, "PPUCTRL", "PPU control: NMI, sprite size, pattern tables, increment, nametable"},
    {0x2001, "PPUMASK", "PPU mask: colour emphasis, sprites and background shown"},
    {0x2002, "PPUSTATUS", "PPU status: vertical blank, sprite 0 hit, overflow"},
    {0x2003, "OAMADDR", "the sprite memory address"},
    {0x2004, "OAMDATA", "sprite memory data"},
    {0x2005, "PPUSCROLL", "the scroll position, X then Y"},
    {0x2006, "PPUADDR", "the VRAM address, high byte first"},
    {0x2007, "PPUDATA", "VRAM data"},
    {0x4000, "SQ1_VOL", "pulse 1 duty and volume"},
    {0x4001, "SQ1_SWEEP", "pulse 1 sweep"},
    {0x4002, "SQ1_LO", "pulse 1 period, low byte"},
    {0x4003, "SQ1_HI", "pulse 1 period high bits and length"},
    {0x4004, "SQ2_VOL", "pulse 2 duty and volume"},
    {0x4005, "SQ2_SWEEP", "pulse 2 sweep"},
    {0x4006, "SQ2_LO", "pulse 2 period, low byte"},
    {0x4007, "SQ2_HI", "pulse 2 period high bits and length"},
    {0x4008, "TRI_LINEAR", "triangle linear counter"},
    {0x400A, "TRI_LO", "triangle period, low byte"},
    {0x400B, "TRI_HI", "triangle period high bits and length"},
    {0x400C, "NOISE_VOL", "noise volume"},
    {0x400E, "NOISE_LO", "noise mode and period"},
    {0x400F, "NOISE_HI", "noise length"},
    {0x4010, "DMC_FREQ", "DMC IRQ, loop and rate"},
    {0x4011, "DMC_RAW", "DMC output level"},
    {0x4012, "DMC_START", "DMC sample address"},
    {0x4013, "DMC_LEN", "DMC sample length"},
    {0x4014, "OAMDMA", "sprite DMA from a page of CPU memory"},
    {0x4015, "SND_CHN", "sound channels on and off, status"},
    {0x4016, "JOY1", "controller 1, and the strobe of both"},
    {0x4017, "JOY2", "controller 2, and the APU frame counter"},
}};

// The name of a kind of place, from the strongest reason to be there.
int rank(reference_kind kind) {
    // Lower is stronger. With no default here, a compiler can warn when a new kind has no case.
    switch (kind) {
        case reference_kind::vector: return 0;
        case reference_kind::call: return 1;
        case reference_kind::table:
        case reference_kind::jump:
        case reference_kind::logged:
        case reference_kind::run:
        case reference_kind::hinted:
        case reference_kind::branch: return 2;
    }
    // Equal to the value reasons starts from, so a kind without a case never beats another.
    return 3;
}

}  // namespace

// Digits are written from the buffer's end backwards. The width is a minimum, not a limit:
// hex(0x1F, 4) gives 001F, hex(0x12345, 4) gives 12345, and zero with no digits asked for gives an
// empty string.
std::string hex(std::uint64_t value, int digits) {
    constexpr std::string_view d = "0123456789ABCDEF";
    std::array<char, 16> text{};
    std::size_t at = text.size();
    while ((value != 0 || digits > 0) && at > 0) {
        text[--at] = d[value & 0xF];
        value >>= 4;
        --digits;
    }
    return {text.data() + at, text.size() - at};
}

// The offset counts from the start of the file and must lie in PRG. A unit number above $FF comes
// out with more than two digits.
std::string bank_number(const trace_result& trace, std::uint64_t offset) {
    return hex(static_cast<std::uint64_t>(trace.layout.unit_of(offset - trace.header.prg_start)), 2);
}

std::string hex_address(std::uint16_t address) {
    std::string text(1, '$');
    text.append(hex(address, 4));
    return text;
}

// The offset must be 16 or more, since the unsigned subtraction wraps below that.
std::string kovrel_place(std::uint64_t offset) {
    const position p = position::of(offset - 16);
    std::string text(1, '[');
    text.append(hex(static_cast<std::uint64_t>(p.page), 2));
    text.push_back(':');
    text.append(hex(static_cast<std::uint32_t>(p.offset), 4));
    text.push_back(']');
    return text;
}

std::span<const register_name> hardware_registers() { return registers; }

namespace {

// The strongest reason among the references to one place, and the vector
// that points there, if one does.
struct reasons {
    int best = 3;
    std::string_view vector_name;
};

reasons reasons_for(const trace_result& trace, std::span<const reference> refs) {
    reasons r;
    for (const reference& ref : refs) r.best = std::min(r.best, rank(ref.kind));
    if (r.best != 0) return r;
    // Rank 0 needs at least one reference, as best starts at 3, so front() exists here. Any
    // reference would do, since the caller passes a group with one target.
    const auto vector = std::find_if(trace.entries.begin(), trace.entries.end(),
                                     [&](const entry_point& e) { return e.traced && e.offset == refs.front().to; });
    if (vector != trace.entries.end()) r.vector_name = vector->name;
    return r;
}

// The trace's labels, with the hints' names and comments in place.
std::vector<code_label> with_hinted_names(const trace_result& trace, std::vector<code_label> labels) {
    if (trace.names.empty()) return labels;
    std::vector<code_label> named;
    named.reserve(labels.size() + trace.names.size());
    auto next = labels.begin();
    // A merge of two sorted lists: labels before the hint's offset go first, then the hint joins
    // the label at its own offset or becomes a new one between its neighbours.
    for (const hinted_name& n : trace.names) {
        while (next != labels.end() && next->offset < n.at.offset) named.push_back(std::move(*next++));
        if (next != labels.end() && next->offset == n.at.offset) {
            code_label& l = named.emplace_back(std::move(*next++));
            // A hint with only a comment keeps the name the trace gave.
            if (!n.name.empty()) l.name = n.name;
            l.comment = n.comment;
            continue;
        }
        // A hint may name a place where no instruction was traced, such as data; its own address
        // then stands in. The bank counts 16 KiB steps from the start of PRG: $8010 bytes in is
        // bank 2.
        const traced_instruction* ins = trace.instruction_at(n.at.offset);
        named.push_back({n.at.offset, ins != nullptr ? ins->address : n.at.address,
                         static_cast<std::uint16_t>((n.at.offset - trace.header.prg_start) / 16384), n.name,
                         n.comment});
    }
    while (next != labels.end()) named.push_back(std::move(*next++));
    return named;
}

}  // namespace

std::vector<code_label> code_labels(const trace_result& trace) {
    std::vector<code_label> labels;
    const std::vector<reference>& refs = trace.references;
    for (std::size_t i = 0; i < refs.size();) {
        std::size_t j = i;
        while (j < refs.size() && refs[j].to == refs[i].to) ++j;
        const traced_instruction* ins = trace.instruction_at(refs[i].to);
        const reasons why = reasons_for(trace, std::span(refs).subspan(i, j - i));
        // Moves on before the skip below, or a target without a traced instruction would hold the
        // loop forever.
        i = j;
        if (ins == nullptr) continue;
        code_label l{ins->offset, ins->address, ins->bank, std::string(why.vector_name), ""};
        // Also reached for a vector reference when no traced entry matches its target; that place
        // becomes loc_, as only rank 1 gives sub_.
        if (l.name.empty()) {
            // A called routine at $A123 is sub_A123, or sub_A123_b03 when its 8 KiB window, index
            // 1, is not fixed and its unit is 3.
            l.name = (why.best == 1 ? "sub_" : "loc_") + hex(ins->address, 4);
            // Code in a window whose bank the program chooses can share its
            // address with other banks' code: its name says which bank.
            if (trace.layout.fixed[(ins->address - 0x8000U) / 8192] < 0)
                l.name += "_b" + bank_number(trace, ins->offset);
        }
        labels.push_back(std::move(l));
    }
    return with_hinted_names(trace, std::move(labels));
}

}  // namespace kovrel
