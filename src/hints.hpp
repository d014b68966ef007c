// What a reader knows of a ROM that its code does not show: names and
// comments for places, ranges that are code or data, routines followed by
// inline data, the bank a call or jump runs in, and entry points. The trace
// takes them as known where it cannot decide; every output carries the
// names and comments. Places are file offsets, with the CPU address the
// reader gave.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ines_header.hpp"
#include "prg_layout.hpp"

namespace kovrel {

// A place the hints name: in the file, and where the CPU sees it. `line`
// is the hints file's line (1 on) and `file` which file it was (0 on, as
// given), for what is said of it later.
struct hinted_place {
    std::uint32_t offset = 0;
    std::uint16_t address = 0;
    int line = 0;
    int file = 0;
};

struct hinted_name {
    hinted_place at;
    std::string name;     // empty: a comment only
    std::string comment;  // empty: a name only
};

struct hinted_range {
    hinted_place at;
    std::uint32_t size = 1;
};

struct hinted_inline {
    hinted_place at;  // the routine
    int bytes = 0;    // after each JSR to it
};

struct hinted_bank {
    hinted_place at;  // the JSR or JMP
    int bank = 0;     // of the board's unit, as labels number banks
};

struct hints {
    std::vector<hinted_name> names;  // by offset, one per offset
    std::vector<hinted_range> code;
    std::vector<hinted_range> data;
    std::vector<hinted_inline> inlines;
    std::vector<hinted_bank> banks;
    std::vector<hinted_place> entries;

    bool empty() const {
        return names.empty() && code.empty() && data.empty() && inlines.empty() && banks.empty() && entries.empty();
    }
    // The name and comment given to a file offset, or nullptr.
    const hinted_name* name_at(std::uint64_t offset) const;
};

struct hint_problem {
    int line = 0;
    std::string reason;
};

struct hints_read {
    hints known;
    std::vector<hint_problem> problems;  // lines left out, and why
};

// Reads a hints file: kovrel's own, a Mesen label file (.mlb) or FCEUX name
// list (.nl), told apart by `file_name` or by the text. Bad lines are
// left out, each with its reason; the others are read.
hints_read read_hints(std::string_view text, std::string_view file_name, const ines_header& header,
                      const prg_layout& layout);

// The hints as a hints file in kovrel's own form, a line each, by place:
// what read_hints() reads back as the same hints.
std::string hints_text(const hints& known, const ines_header& header, const prg_layout& layout);

// Whether two sets of hints differ in what the trace takes from them: all
// but the names and comments.
bool trace_hints_differ(const hints& a, const hints& b);

// Adds the hints of file number `file` to `into`; a later name or comment
// for the same place wins.
void merge_hints(hints& into, hints&& more, int file);

}  // namespace kovrel
