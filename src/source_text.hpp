// The traced code as source a reader can take in and ca65 can assemble:
// each instruction at its CPU address, with the names the map's files give
// to the places it reaches and to the NES's registers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code_trace.hpp"
#include "trace_labels.hpp"

namespace kovrel {

// The names an instruction's operand can take: the label of each traced
// place something transfers to, where each transfer goes, and the
// registers.
class source_names {
public:
    explicit source_names(const trace_result& trace);
    // The label of the code at a file offset, or "" where none is.
    std::string_view label_at(std::uint64_t offset) const;
    // The file offset a call, jump or branch at `from` was traced to, or -1.
    std::int64_t target_of(std::uint64_t from) const;
    // The register at a CPU address, or "".
    static std::string_view register_at(std::uint16_t address);

private:
    std::vector<code_label> labels_;                                // by offset
    std::vector<std::pair<std::uint32_t, std::uint32_t>> targets_;  // {from, to}, by from
};

// The instruction at `ins` in ca65's syntax ("JSR sub_D0EC", "STA PPUDATA",
// "BNE loc_C0F3", "LDA a:$0010"), from the bytes of `file`.
std::string source_instruction(const source_names& names, const traced_instruction& ins,
                               std::span<const std::uint8_t> file);

}  // namespace kovrel
