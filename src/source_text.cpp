#include "source_text.hpp"

#include <algorithm>

#include "opcodes.hpp"

namespace kovrel {

source_names::source_names(const trace_result& trace) : labels_(code_labels(trace)) {
    for (const reference& r : trace.references) {
        if (r.kind == reference_kind::call || r.kind == reference_kind::jump || r.kind == reference_kind::branch)
            targets_.emplace_back(r.from, r.to);
    }
    std::sort(targets_.begin(), targets_.end());
}

std::string_view source_names::label_at(std::uint64_t offset) const {
    const auto it = std::lower_bound(labels_.begin(), labels_.end(), offset,
                                     [](const code_label& l, std::uint64_t at) { return l.offset < at; });
    return it != labels_.end() && it->offset == offset ? std::string_view(it->name) : std::string_view();
}

std::int64_t source_names::target_of(std::uint64_t from) const {
    const auto it = std::lower_bound(targets_.begin(), targets_.end(), from,
                                     [](const auto& t, std::uint64_t at) { return t.first < at; });
    return it != targets_.end() && it->first == from ? static_cast<std::int64_t>(it->second) : -1;
}

std::string_view source_names::register_at(std::uint16_t address) {
    const std::span<const register_name> all = hardware_registers();
    const auto it = std::find_if(all.begin(), all.end(), [&](const register_name& r) { return r.address == address; });
    return it != all.end() ? it->name : std::string_view();
}

std::string source_instruction(const source_names& names, const traced_instruction& ins,
                               std::span<const std::uint8_t> file) {
    const instruction_kind k = describe(file[ins.offset]);
    const std::uint8_t low = ins.length >= 2 ? file[ins.offset + 1] : 0;
    const std::uint16_t word = ins.length >= 3 ? static_cast<std::uint16_t>(low | file[ins.offset + 2] << 8) : low;
    // An address: the label of the place the trace followed it to, else a
    // register's name, else the number, kept three bytes long where it
    // would fit in zero page.
    const auto address = [&](std::uint16_t value) {
        if (k.flow == transfer::jump || k.flow == transfer::call || k.flow == transfer::branch) {
            const std::int64_t to = names.target_of(ins.offset);
            if (to >= 0 && !names.label_at(static_cast<std::uint64_t>(to)).empty())
                return std::string(names.label_at(static_cast<std::uint64_t>(to)));
        }
        if (const std::string_view r = source_names::register_at(value); !r.empty()) return std::string(r);
        std::string number = k.mode != addressing::relative && value < 0x100 ? "a:" : "";
        number += hex_address(value);
        return number;
    };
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
        case addressing::zero_page: put("$", hex(low, 2), ""); break;
        case addressing::zero_page_x: put("$", hex(low, 2), ",X"); break;
        case addressing::zero_page_y: put("$", hex(low, 2), ",Y"); break;
        case addressing::indexed_indirect: put("($", hex(low, 2), ",X)"); break;
        case addressing::indirect_indexed: put("($", hex(low, 2), "),Y"); break;
        case addressing::relative:
            put("", address(static_cast<std::uint16_t>(ins.address + 2 + static_cast<std::int8_t>(low))), "");
            break;
        case addressing::absolute: put("", address(word), ""); break;
        case addressing::absolute_x: put("", address(word), ",X"); break;
        case addressing::absolute_y: put("", address(word), ",Y"); break;
        case addressing::indirect: put("(", address(word), ")"); break;
    }
    return out;
}

}  // namespace kovrel
