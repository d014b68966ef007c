// The traced code as source a reader can take in and ca65 can assemble:
// each instruction with the names the map's files give to the places it
// reaches and to the NES's registers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_trace.hpp"
#include "trace_labels.hpp"

namespace kovrel {

// The names an operand can take: the label of each traced place something
// transfers to, and of each place the hints name, and where each transfer,
// table entry and read of data goes. A
// label stands for the address `where` gives its place: the address its
// code is assembled at, which need not be every address the CPU reaches it
// at, so that a name is written only where it gives back the same bytes.
class source_names {
public:
    using placement = std::function<std::int64_t(std::uint64_t offset)>;  // -1: nowhere
    source_names(const trace_result& trace, placement where);
    // The label of the code at a file offset, or "" where none is.
    std::string_view label_at(std::uint64_t offset) const;
    // The hints' comment on a file offset, or "".
    std::string_view comment_at(std::uint64_t offset) const;
    // The label of the place the transfer or table entry at `from` goes to,
    // where that label stands for `value`; else "".
    std::string_view name_for(std::uint64_t from, std::int64_t value) const;
    std::int64_t address_of(std::uint64_t offset) const { return where_(offset); }
    const std::vector<code_label>& labels() const { return labels_; }
    // The register at a CPU address, or "".
    static std::string_view register_at(std::uint16_t address);
    // A branch to no label written "*+5", counted from itself, as an
    // assembler of relocatable code takes it, rather than "$C0F3".
    bool counted_branches = false;

private:
    std::vector<code_label> labels_;                                // by offset
    std::vector<std::pair<std::uint32_t, std::uint32_t>> targets_;  // {from, to}, by from
    placement where_;
};

// The instruction at `ins` in ca65's syntax ("JSR sub_D0EC", "STA PPUDATA",
// "BNE loc_C0F3", "LDA a:$0010"), from the bytes of `file`.
std::string source_instruction(const source_names& names, const traced_instruction& ins,
                               std::span<const std::uint8_t> file);

}  // namespace kovrel
