// The trace's judging: which of the instructions the search found are code.
// Precision comes before recall: a node that is an undocumented opcode or a
// BRK, whose bytes are data, or that leads straight into such a node, is no
// code; a JSR goes on only where its routine returns; a table holds entries
// up to the first that is no code. What trusted code reads as data is data,
// which may undo code, so the judging goes round until nothing changes.
#pragma once

#include <cstdint>
#include <vector>

#include "trace_graph.hpp"

namespace kovrel::tracing {

// Why a node is no code: what the first node that is none by itself on its
// way is.
enum class distrust : std::uint8_t {
    undocumented,  // an undocumented opcode
    brk,           // a BRK
    data,          // its bytes are data
    split,         // its bytes are not all where the CPU reads them (across a bank's end)
    past_end,      // it runs on past $FFFF
    nowhere,       // it goes on or branches outside ROM, or into a bank not known
};

// A root (a vector, a run of logged code, a place the run reached) whose
// code was not trusted, and why: `at` is the node that is no code by
// itself, `to` for `nowhere` the address it goes to.
struct rejected_root {
    std::uint32_t root = 0;  // the root edge's index (edge::aux)
    std::uint32_t node = 0;
    distrust why = distrust::undocumented;
    std::uint32_t at = 0;
    std::uint16_t to = 0;
    std::uint32_t data_prg = 0;  // for `data`: the first byte that is data
};

struct judgement {
    std::vector<bool> live;               // per node: trusted code
    std::vector<bool> bad;                // per node: no code
    std::vector<bool> returns;            // per routine's first node: it returns to its caller
    std::vector<bool> pulls;              // per routine's first node: it starts by pulling its return address
    std::vector<std::uint32_t> accepted;  // per table: the entries it holds
    std::vector<rejected_root> rejected;  // by root: the vectors' and the first few others
    std::uint32_t other_rejected = 0;     // roots not trusted besides the vectors'

    // Whether what follows a JSR is reached: where its routine returns.
    bool call_returns(const trace_graph& graph, const edge& e) const;
    // An edge trusted code may take: not into no code, not past a JSR whose
    // routine does not return, and not to a table entry past the table's end.
    bool open_edge(const trace_graph& graph, const edge& e) const;
};

// `proven`: per PRG byte, data known before the judging (data_known).
judgement judge(const trace_graph& graph, const trace_input& input, const std::vector<bool>& proven);

}  // namespace kovrel::tracing
