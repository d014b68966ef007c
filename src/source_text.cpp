/*
 * Builds the tables that tie places in the file to names, and writes each traced instruction as a
 * line of ca65 source. The constructor fills two tables, labels by file offset and {from, to}
 * pairs by origin, and the lookups are binary searches that need both kept in order.
 * source_instruction decodes the bytes, then asks name_for about an operand, which goes from the
 * instruction to its targets and from a target to its label. A name is used only if its place is
 * assembled at the very address the operand holds; otherwise a register name or a number is
 * written.
 */
#include "source_text.hpp"

#include <algorithm>

#include "opcodes.hpp"

namespace kovrel {

source_names::source_names(const trace_result& trace, placement where)
    : labels_(code_labels(trace)), where_(std::move(where)) {
    // One name, one place: ca65 takes a name once.
    std::vector<std::string> taken(labels_.size());
    // The names are copied before any is changed, so each holder of a shared name still finds the
    // others. Two labels "loop" at offsets 0x10 and 0x25 become "loop_at_000010" and
    // "loop_at_000025".
    std::transform(labels_.begin(), labels_.end(), taken.begin(), [](const code_label& l) { return l.name; });
    std::sort(taken.begin(), taken.end());
    for (code_label& l : labels_) {
        // Entries without a name must stay empty: label_at reports them as "", and a suffix would
        // turn them into labels.
        if (l.name.empty()) continue;
        const auto same = std::equal_range(taken.begin(), taken.end(), l.name);
        if (same.second - same.first > 1) l.name += "_at_" + hex(l.offset, 6);
    }
    // Sized for both lists at once, since the second transform goes on writing where the first one
    // ended.
    targets_.resize(trace.references.size() + trace.reads.size());
    const auto end =
        std::transform(trace.references.begin(), trace.references.end(), targets_.begin(), [](const reference& r) {
            return std::pair{r.from, r.to};
        });
    // A place read as data has a name only where the hints give one.
    std::transform(trace.reads.begin(), trace.reads.end(), end, [](const data_read& r) {
        return std::pair{r.from, r.to};
    });
    std::sort(targets_.begin(), targets_.end());
}

// Relies on labels_ being in offset order as code_labels returns it; nothing here sorts it. The
// view points into labels_, so it must not outlive this object.
std::string_view source_names::label_at(std::uint64_t offset) const {
    const auto it = std::lower_bound(labels_.begin(), labels_.end(), offset,
                                     [](const code_label& l, std::uint64_t at) { return l.offset < at; });
    return it != labels_.end() && it->offset == offset ? std::string_view(it->name) : std::string_view();
}

std::string_view source_names::comment_at(std::uint64_t offset) const {
    const auto it = std::lower_bound(labels_.begin(), labels_.end(), offset,
                                     [](const code_label& l, std::uint64_t at) { return l.offset < at; });
    return it != labels_.end() && it->offset == offset ? std::string_view(it->comment) : std::string_view();
}

std::string_view source_names::name_for(std::uint64_t from, std::int64_t value) const {
    auto it = std::lower_bound(targets_.begin(), targets_.end(), from,
                               [](const auto& t, std::uint64_t at) { return t.first < at; });
    // One origin can have several targets. The first in offset order that has a name and the right
    // address wins; a place that is nowhere gives -1, which no 16-bit operand equals.
    for (; it != targets_.end() && it->first == from; ++it) {
        const std::string_view name = label_at(it->second);
        if (!name.empty() && where_(it->second) == value) return name;
    }
    return {};
}

std::string_view source_names::register_at(std::uint16_t address) {
    const std::span<const register_name> all = hardware_registers();
    // Only the exact address matches; mirrors are not folded onto their register here.
    const auto it = std::find_if(all.begin(), all.end(), [&](const register_name& r) { return r.address == address; });
    return it != all.end() ? it->name : std::string_view();
}

std::string source_instruction(const source_names& names, const traced_instruction& ins,
                               std::span<const std::uint8_t> file) {
    const instruction_kind k = describe(file[ins.offset]);
    const std::uint8_t low = ins.length >= 2 ? file[ins.offset + 1] : 0;
    // The low byte comes first: 02 20 after the opcode gives $2002.
    const std::uint16_t word = ins.length >= 3 ? static_cast<std::uint16_t>(low | file[ins.offset + 2] << 8) : low;
    // An address: the label of the place the trace followed it to, else a
    // register's name, else the number, kept three bytes long where it
    // would fit in zero page.
    const bool transfers = k.flow == transfer::jump || k.flow == transfer::call || k.flow == transfer::branch;
    const auto address = [&](std::uint16_t value) {
        if (const std::string_view name = names.name_for(ins.offset, value); !name.empty()) return std::string(name);
        if (!transfers) {
            if (const std::string_view r = source_names::register_at(value); !r.empty()) return std::string(r);
        }
        // Without "a:", ca65 would take the two-byte form of an instruction that has one, and all
        // code after it would move.
        std::string number = k.mode != addressing::relative && value < 0x100 ? "a:" : "";
        number += hex_address(value);
        return number;
    };
    // Where the branch goes from where this instruction is assembled.
    const std::int64_t at = names.address_of(ins.offset);
    // A place with no assembled address falls back to the address the trace saw it at.
    const auto pc = static_cast<std::uint16_t>(at >= 0 ? at : ins.address);
    std::string out(k.mnemonic);
    // " " + before + the number or name + after.
    const auto put = [&out](std::string_view before, const std::string& value, std::string_view after) {
        out += ' ';
        out += before;
        out += value;
        out += after;
    };
    switch (k.mode) {
        case addressing::implied: break;
        case addressing::accumulator: out += " A"; break;
        case addressing::immediate: put("#$", hex(low, 2), ""); break;
        // Zero page operands stay plain bytes and never pass through address(), so no label or
        // register name replaces them.
        case addressing::zero_page: put("$", hex(low, 2), ""); break;
        case addressing::zero_page_x: put("$", hex(low, 2), ",X"); break;
        case addressing::zero_page_y: put("$", hex(low, 2), ",Y"); break;
        case addressing::indexed_indirect: put("($", hex(low, 2), ",X)"); break;
        case addressing::indirect_indexed: put("($", hex(low, 2), "),Y"); break;
        case addressing::relative: {
            // The offset is signed and counts from the end of the two-byte branch: 03 gives +5, F0
            // gives 2 - 16 = -14.
            const int step = 2 + static_cast<std::int8_t>(low);
            // The cast wraps within 64 KiB, as the CPU does: $C0EE + 5 is $C0F3, $FFFE + 5 is
            // $0003.
            const auto to = static_cast<std::uint16_t>(pc + step);
            const std::string_view name = names.name_for(ins.offset, to);
            if (!name.empty())
                put("", std::string(name), "");
            else if (names.counted_branches)
                put("*", std::string(step < 0 ? "-" : "+").append(std::to_string(step < 0 ? -step : step)), "");
            else
                put("", hex_address(to), "");
            break;
        }
        case addressing::absolute: put("", address(word), ""); break;
        case addressing::absolute_x: put("", address(word), ",X"); break;
        case addressing::absolute_y: put("", address(word), ",Y"); break;
        // The operand is where the pointer is stored, not where the jump lands, so no label is
        // looked up.
        case addressing::indirect: put("(", hex_address(word), ")"); break;
    }
    return out;
}

}  // namespace kovrel
