// What the trace's search finds, as the passes after it read it: one node
// per instruction and set of banks a path reached it with, the edges between
// them, and the calls, tables and transfers it could not follow. The search
// (trace_explore) makes it; the run's facts pin its nodes (trace_observed);
// the judging (trace_judge) decides which nodes are code; the collecting
// (trace_collect) turns that into a trace_result.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "chunked_vector.hpp"
#include "code_trace.hpp"
#include "prg_layout.hpp"
#include "trace_path.hpp"

namespace kovrel::tracing {

// What every pass reads: the ROM, where its PRG is and how it is placed.
struct trace_input {
    std::span<const std::uint8_t> prg;
    prg_layout layout;
    ines_header header;
    trace_options options;

    // The byte the CPU reads at `address` with these banks, or -1.
    int byte_at(const bank_state& banks, std::uint16_t address) const {
        const std::int64_t at = prg_offset(layout, banks, address);
        return at < 0 ? -1 : prg[static_cast<std::size_t>(at)];
    }
    std::uint32_t file_offset(std::uint64_t prg_byte) const {
        return static_cast<std::uint32_t>(header.prg_start + prg_byte);
    }
};

enum class edge_kind : std::uint8_t {
    next,           // straight on: what follows is as much code as this
    branch_target,  // a branch's target: a branch to bytes that are no code is none itself
    branch_next,    // a branch not taken: may be data, where the branch is always taken
    call_target,
    call_next,  // after a JSR: only where the routine returns
    jump_target,
    table_entry,
    root,
};

inline bool must(edge_kind k) {
    return k == edge_kind::next || k == edge_kind::branch_target || k == edge_kind::call_target ||
           k == edge_kind::jump_target;
}

// One instruction as a path reached it with one set of banks: there are
// millions in a large ROM, so it packs into 16 bytes.
struct node {
    std::uint32_t prg = 0;
    std::uint32_t banks = 0;  // the banks it runs with, an index into trace_graph::states
    // The next node at the same byte of PRG (with other banks, or at a
    // mirror's address), or no_node.
    std::uint32_t next_here = 0xFFFFFFFF;
    std::uint16_t address = 0;
    std::uint8_t opcode = 0;
    std::uint8_t length : 2 = 0;
    bool bad_self : 1 = false;
    bool pinned : 1 = false;  // logged as executed by an emulator
    // It leaves for a place the trace cannot follow (an indirect jump it
    // cannot resolve, a jump into RAM or an unknown bank): a routine that
    // does may return from there.
    bool open_exit : 1 = false;
    // It goes straight on to the node made just after it: most of a large
    // ROM's edges, kept as this bit instead of 12 bytes of edge.
    bool next_follows : 1 = false;
};
static_assert(sizeof(node) == 16);

struct edge {
    std::uint32_t from = 0;  // a node, or no_node for a root
    std::uint32_t to = 0;
    // call_next: the call site's index; table_entry: the entry's index; root:
    // the root's. Below the kind, in the top 4 bits, as an edge is one of
    // millions.
    std::uint32_t aux_kind = 0;

    static constexpr std::uint32_t max_aux = 0x0FFFFFFF;

    edge() = default;
    edge(std::uint32_t f, std::uint32_t t, edge_kind k, std::uint32_t a)
        : from(f), to(t), aux_kind((a & max_aux) | (static_cast<std::uint32_t>(k) << 28)) {}
    edge_kind kind() const { return static_cast<edge_kind>(aux_kind >> 28); }
    std::uint32_t aux() const { return aux_kind & max_aux; }
};
static_assert(sizeof(edge) == 12);

constexpr std::uint32_t no_node = 0xFFFFFFFF;

struct table_entry_rec {
    std::uint32_t table = 0;
    std::uint32_t lo_prg = 0, hi_prg = 0;
};

struct table_rec {
    table_kind kind = table_kind::words;
    std::uint16_t lo_base = 0, hi_base = 0;
    std::uint32_t lo_prg = 0, hi_prg = 0;
    std::uint32_t first_entry = 0, entry_count = 0;
    std::uint32_t node = 0;  // the JMP or RTS that goes through it
};

struct call_site {
    std::uint16_t callee_address = 0;
    std::uint32_t callee_banks = 0;  // an index into trace_graph::states
    bool past_inline_data = false;   // hints say the routine returns past the bytes after the JSR
};

// The bytes after a JSR to a routine that hints say takes inline data.
struct inline_data_rec {
    std::uint32_t node = 0;  // the JSR
    std::uint32_t prg = 0;
    std::uint32_t size = 0;
};

// Edges by the node they leave or the node they reach: indices into the
// graph's kept edges.
struct adjacency {
    std::vector<std::uint32_t> start;  // per node, then one past the last
    std::vector<std::uint32_t> edges;
    std::span<const std::uint32_t> of(std::uint32_t node) const {
        return {edges.data() + start[node], edges.data() + start[node + 1]};
    }
};

struct unresolved_rec {
    std::uint32_t node = 0;
    std::uint16_t target = 0;
    reference_kind kind = reference_kind::call;
    unresolved_reason reason = unresolved_reason::bank_not_known;
};

// An entry the search started from: a vector, a run of code a log holds,
// or a place the run reached. `entry` is the vector's index in
// trace_result::entries, or -1.
struct root_rec {
    std::uint16_t address = 0;
    bank_state banks;
    int entry = -1;  // a vector's index in the entries; -1 for a hint
};

struct trace_graph {
    chunked_vector<node> nodes;
    state_pool paths;
    chunked_vector<std::uint32_t> in;  // per node: what the paths into it agree on, in paths
    chunked_vector<edge> edges;
    std::vector<bank_state> states;  // the sets of banks nodes run with
    std::vector<call_site> calls;
    std::vector<std::uint32_t> callees;  // per call site: the routine's first node, or no_node
    std::vector<table_rec> tables;
    std::vector<table_entry_rec> entries;
    std::vector<unresolved_rec> unresolved;
    std::vector<inline_data_rec> inline_data;
    // The vectors' roots, then the hints'; a root edge's index past them is
    // a run of logged code, and from first_run_root on, a place the run
    // reached.
    std::vector<root_rec> roots;
    std::uint32_t first_run_root = edge::max_aux;

    bool logged_root(std::uint32_t root) const { return root >= roots.size() && root < first_run_root; }
    bool run_root(std::uint32_t root) const { return root >= first_run_root; }
};

// The kept edges by where they leave (by_target false) or arrive; the ways
// straight on that nodes' next_follows stand for are not among them.
adjacency index_edges(const trace_graph& graph, bool by_target);

// All of an instruction's bytes are in ROM the trace can read, none past
// $FFFF, and each follows the one before in the file: every output holds an
// instruction as the bytes at its place, so one whose operand the CPU reads
// from another bank, across a window's end, is none.
bool readable(const trace_input& input, const node& n, const bank_state& banks);

// The node's operand as a word (its two bytes after the opcode).
inline std::uint16_t operand_of(const trace_input& input, const node& n) {
    return static_cast<std::uint16_t>(input.prg[n.prg + 1] | (input.prg[n.prg + 2] << 8));
}

}  // namespace kovrel::tracing
