#include "trace_judge.hpp"

#include <algorithm>
#include <deque>

#include "opcodes.hpp"

namespace kovrel::tracing {

bool judgement::call_returns(const trace_graph& graph, const edge& e) const {
    if (e.kind() != edge_kind::call_next) return true;
    if (graph.calls[e.aux()].past_inline_data) return true;
    const std::uint32_t c = graph.callees[e.aux()];
    return c == no_node || (returns[c] && !pulls[c]);
}

bool judgement::open_edge(const trace_graph& graph, const edge& e) const {
    if (bad[e.to] || !call_returns(graph, e)) return false;
    if (e.kind() != edge_kind::table_entry) return true;
    const table_rec& t = graph.tables[graph.entries[e.aux()].table];
    return e.aux() < t.first_entry + accepted[graph.entries[e.aux()].table];
}

namespace {

bool overlaps(const node& n, const std::vector<bool>& bytes) {
    for (int k = 0; k < n.length; ++k)
        if (n.prg + k < bytes.size() && bytes[n.prg + k]) return true;
    return false;
}

class judge_pass {
public:
    judge_pass(const trace_graph& graph, const trace_input& input, const std::vector<bool>& proven)
        : g_(graph), input_(input), proven_(proven) {}

    judgement run();

private:
    bool bad_by_itself(std::uint32_t i) const {
        const node& n = g_.nodes[i];
        return !n.pinned && (n.bad_self || read_over_[i] || overlaps(n, proven_));
    }
    void find_bad();
    std::uint32_t next_of(std::uint32_t i) const;
    bool pulls_return(std::uint32_t entry) const;
    bool reaches_return(std::uint32_t entry, std::vector<std::uint32_t>& seen, std::uint32_t round) const;
    void find_returns();
    bool accept_tables(bool shrink_only);
    void find_live();
    bool proven_data_conflicts();
    void explain_rejected_roots();
    rejected_root explain(std::uint32_t root, std::uint32_t start) const;
    void classify(rejected_root& r) const;

    // Each edge that leaves node i, or reaches it: the kept ones, and the
    // way straight on that a node's next_follows stands for.
    template <typename F>
    void each_out(std::uint32_t i, F&& take) const {
        for (const std::uint32_t k : from_edges_.of(i)) take(g_.edges[k]);
        if (g_.nodes[i].next_follows) take(edge(i, i + 1, edge_kind::next, 0));
    }
    template <typename F>
    void each_in(std::uint32_t i, F&& take) const {
        for (const std::uint32_t k : to_edges_.of(i)) take(g_.edges[k]);
        if (i > 0 && g_.nodes[i - 1].next_follows) take(edge(i - 1, i, edge_kind::next, 0));
    }

    const trace_graph& g_;
    const trace_input& input_;
    const std::vector<bool>& proven_;
    judgement j_;
    adjacency from_edges_;
    adjacency to_edges_;
    std::vector<bool> read_over_;  // per node: it overlaps bytes trusted code reads as data
    std::vector<bool> read_;       // per PRG byte: trusted code read it as data, in some round
    std::vector<bool> covered_;    // per PRG byte: part of trusted code, as last judged
};

void judge_pass::find_bad() {
    j_.bad.assign(g_.nodes.size(), false);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t i = 0; i < g_.nodes.size(); ++i) {
        if (!bad_by_itself(i)) continue;
        j_.bad[i] = true;
        stack.push_back(i);
    }
    // What leads straight into no code is none either.
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        each_in(i, [&](const edge& e) {
            if (!must(e.kind()) || j_.bad[e.from] || g_.nodes[e.from].pinned) return;
            j_.bad[e.from] = true;
            stack.push_back(e.from);
        });
    }
}

std::uint32_t judge_pass::next_of(std::uint32_t i) const {
    if (g_.nodes[i].next_follows) return i + 1;
    const std::span<const std::uint32_t> out = from_edges_.of(i);
    const auto found =
        std::find_if(out.begin(), out.end(), [&](std::uint32_t k) { return g_.edges[k].kind() == edge_kind::next; });
    return found == out.end() ? no_node : g_.edges[*found].to;
}

// A routine that starts by pulling its return address (a JSR followed by
// inline data) does not return to its caller.
bool judge_pass::pulls_return(std::uint32_t entry) const {
    std::uint32_t at = entry;
    for (int steps = 0; steps < 16 && at != no_node; ++steps) {
        const instruction_kind k = describe(g_.nodes[at].opcode);
        if (k.op == operation::pla || k.op == operation::plp || k.op == operation::tsx) return true;
        if (k.op == operation::pha || k.op == operation::php || k.flow != transfer::none) return false;
        at = next_of(at);
    }
    return false;
}

// Whether the routine at `entry` reaches a trusted RTS along its own paths
// (calls in between count where they return), or leaves for a place the
// trace cannot follow.
bool judge_pass::reaches_return(std::uint32_t entry, std::vector<std::uint32_t>& seen, std::uint32_t round) const {
    std::vector<std::uint32_t> stack{entry};
    seen[entry] = round;
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        if (describe(g_.nodes[i].opcode).flow == transfer::return_from_call || g_.nodes[i].open_exit) return true;
        each_out(i, [&](const edge& e) {
            if (e.kind() == edge_kind::call_target || j_.bad[e.to] || seen[e.to] == round || !j_.call_returns(g_, e))
                return;
            seen[e.to] = round;
            stack.push_back(e.to);
        });
    }
    return false;
}

// Which routines return, until no more do: a routine may return only
// through a call to one found to return.
void judge_pass::find_returns() {
    j_.returns.assign(g_.nodes.size(), false);
    std::vector<std::uint32_t> seen(g_.nodes.size(), 0);
    std::uint32_t round = 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (const std::uint32_t c : g_.callees) {
            if (c == no_node || j_.returns[c] || j_.pulls[c] || j_.bad[c]) continue;
            if (!reaches_return(c, seen, ++round)) continue;
            j_.returns[c] = true;
            changed = true;
        }
    }
}

// Each table holds entries up to the first whose target is no code, or
// whose bytes are code: past its end, a table is whatever follows it. With
// `shrink_only`, no table grows back.
bool judge_pass::accept_tables(bool shrink_only) {
    std::vector<std::uint32_t> target(g_.entries.size(), no_node);
    for (const edge& e : g_.edges)
        if (e.kind() == edge_kind::table_entry) target[e.aux()] = e.to;
    bool changed = false;
    for (std::size_t ti = 0; ti < g_.tables.size(); ++ti) {
        const table_rec& t = g_.tables[ti];
        std::uint32_t accepted = 0;
        const std::uint32_t most = shrink_only ? j_.accepted[ti] : t.entry_count;
        while (accepted < most) {
            const std::uint32_t k = t.first_entry + accepted;
            const table_entry_rec& e = g_.entries[k];
            if (target[k] == no_node || j_.bad[target[k]]) break;
            if (!covered_.empty() && (covered_[e.lo_prg] || covered_[e.hi_prg])) break;
            ++accepted;
        }
        changed = changed || accepted != j_.accepted[ti];
        j_.accepted[ti] = accepted;
    }
    return changed;
}

void judge_pass::find_live() {
    j_.live.assign(g_.nodes.size(), false);
    std::vector<std::uint32_t> stack;
    for (const edge& e : g_.edges) {
        if (e.kind() != edge_kind::root || j_.bad[e.to] || j_.live[e.to]) continue;
        j_.live[e.to] = true;
        stack.push_back(e.to);
    }
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        each_out(i, [&](const edge& e) {
            if (j_.live[e.to] || !j_.open_edge(g_, e)) return;
            j_.live[e.to] = true;
            stack.push_back(e.to);
        });
    }
    covered_.assign(input_.prg.size(), false);
    for (std::uint32_t i = 0; i < g_.nodes.size(); ++i) {
        if (!j_.live[i]) continue;
        for (int k = 0; k < g_.nodes[i].length && g_.nodes[i].prg + k < covered_.size(); ++k)
            covered_[g_.nodes[i].prg + k] = true;
    }
}

// Bytes that trusted code reads as data (a non-indexed read with an
// absolute operand in ROM) are data. Code that overlaps them was not code
// after all; true when some was.
bool judge_pass::proven_data_conflicts() {
    std::vector<bool> read(input_.prg.size(), false);
    for (std::uint32_t i = 0; i < g_.nodes.size(); ++i) {
        if (!j_.live[i]) continue;
        const node& n = g_.nodes[i];
        const instruction_kind k = describe(n.opcode);
        if (k.mode != addressing::absolute || k.operand != access::read) continue;
        const std::int64_t at = prg_offset(input_.layout, g_.states[n.banks], operand_of(input_, n));
        if (at >= 0) read[static_cast<std::size_t>(at)] = read_[static_cast<std::size_t>(at)] = true;
    }
    bool conflict = false;
    for (std::uint32_t i = 0; i < g_.nodes.size(); ++i) {
        if (!j_.live[i] || g_.nodes[i].pinned || !overlaps(g_.nodes[i], read)) continue;
        read_over_[i] = true;
        conflict = true;
    }
    return conflict;
}

// Each judgement can undo code that an earlier one trusted, and so cut a
// table or free a byte of data; it goes round until neither happens. Code
// found over data stays no code, and after a few rounds tables only shrink,
// so the rounds end: a cut table's bytes that code covered may otherwise
// come back when that code goes, and go again when it comes back.
judgement judge_pass::run() {
    from_edges_ = index_edges(g_, false);
    to_edges_ = index_edges(g_, true);
    read_over_.assign(g_.nodes.size(), false);
    read_.assign(input_.prg.size(), false);
    j_.accepted.resize(g_.tables.size());
    for (std::size_t t = 0; t < g_.tables.size(); ++t) j_.accepted[t] = g_.tables[t].entry_count;
    j_.pulls.assign(g_.nodes.size(), false);
    for (const std::uint32_t c : g_.callees)
        if (c != no_node) j_.pulls[c] = pulls_return(c);
    // The first round cuts no table at code, as none is known yet.
    constexpr int free_rounds = 16;
    bool again = true;
    for (int round = 0; again; ++round) {
        find_bad();
        find_returns();
        const bool tables_changed = accept_tables(round >= free_rounds);
        find_live();
        const bool conflict = proven_data_conflicts();
        again = conflict || tables_changed || round == 0;
    }
    explain_rejected_roots();
    return std::move(j_);
}

// Why a root's code is none: the nearest node on its way that is none by
// itself, along the edges that carry that back.
rejected_root judge_pass::explain(std::uint32_t root, std::uint32_t start) const {
    rejected_root r;
    r.root = root;
    r.node = start;
    r.at = start;
    std::vector<bool> seen(g_.nodes.size(), false);
    std::deque<std::uint32_t> queue{start};
    seen[start] = true;
    while (!queue.empty()) {
        const std::uint32_t i = queue.front();
        queue.pop_front();
        if (bad_by_itself(i)) {
            r.at = i;
            break;
        }
        each_out(i, [&](const edge& e) {
            if (!must(e.kind()) || !j_.bad[e.to] || seen[e.to]) return;
            seen[e.to] = true;
            queue.push_back(e.to);
        });
    }
    classify(r);
    return r;
}

// What makes node r.at no code by itself.
void judge_pass::classify(rejected_root& r) const {
    const node& n = g_.nodes[r.at];
    const instruction_kind k = describe(n.opcode);
    const auto next = static_cast<std::uint16_t>(n.address + n.length);
    const auto first_data = [&]() -> std::int64_t {
        for (int b = 0; b < n.length; ++b) {
            const std::uint32_t p = n.prg + b;
            if (p < proven_.size() && (proven_[p] || read_[p])) return p;
        }
        return -1;
    };
    if (k.length == 0) {
        r.why = distrust::undocumented;
    } else if (k.flow == transfer::brk) {
        r.why = distrust::brk;
    } else if (!readable(input_, n, g_.states[n.banks])) {
        r.why = n.address + n.length - 1 > 0xFFFF ? distrust::past_end : distrust::split;
    } else if (const std::int64_t d = first_data(); d >= 0) {
        r.why = distrust::data;
        r.data_prg = static_cast<std::uint32_t>(d);
    } else if (k.flow == transfer::none && n.address + n.length > 0xFFFF) {
        r.why = distrust::past_end;
    } else {
        r.why = distrust::nowhere;
        r.to = k.flow == transfer::branch
                   ? static_cast<std::uint16_t>(next + static_cast<std::int8_t>(input_.prg[n.prg + 1]))
                   : next;
    }
}

// The vectors' roots, each, and the first few others: a log or a run can
// bring hundreds of thousands of roots, and each explanation is a search.
void judge_pass::explain_rejected_roots() {
    constexpr std::uint32_t explained = 20;
    for (const edge& e : g_.edges) {
        if (e.kind() != edge_kind::root || !j_.bad[e.to]) continue;
        if (e.aux() >= g_.roots.size() && j_.other_rejected++ >= explained) continue;
        j_.rejected.push_back(explain(e.aux(), e.to));
    }
    std::sort(j_.rejected.begin(), j_.rejected.end(),
              [](const rejected_root& a, const rejected_root& b) { return a.root < b.root; });
}

}  // namespace

judgement judge(const trace_graph& graph, const trace_input& input, const std::vector<bool>& proven) {
    return judge_pass(graph, input, proven).run();
}

}  // namespace kovrel::tracing
