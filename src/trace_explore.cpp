#include "trace_explore.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "opcodes.hpp"

namespace kovrel::tracing {
namespace {

struct work {
    std::uint16_t address = 0;
    path_state state;
    std::uint32_t from = no_node;
    edge_kind kind = edge_kind::root;
    std::uint32_t aux = 0;
};

class explorer {
public:
    explicit explorer(const trace_input& input) : input_(input), g_(out_.graph) {
        first_here_.resize((input.prg.size() + here_span - 1) / here_span);
        node_limit_ = 16 * input.prg.size() + 65536;
        if (input.options.known != nullptr) {
            const std::uint64_t base = input.header.prg_start;
            for (const hinted_inline& h : input.options.known->inlines)
                inline_after_[static_cast<std::uint32_t>(h.at.offset - base)] = h.bytes;
            for (const hinted_bank& h : input.options.known->banks)
                bank_of_[static_cast<std::uint32_t>(h.at.offset - base)] = h.bank;
        }
    }

    explored run() {
        add_vectors();
        add_hinted();
        search();
        find_callees();
        return std::move(out_);
    }

private:
    void add_vectors();
    void add_hinted();
    bank_state banks_holding(std::uint32_t prg, std::uint16_t address) const;
    void take_hinted_bank(const node& n, path_state& s, std::uint16_t target) const;
    bool logged_start(std::size_t i) const;
    void go_logged(std::size_t i, std::uint32_t root);
    void search();
    void find_callees();
    void visit(const work& w);
    void nowhere(const work& w, std::uint16_t address);
    void link(const work& w, std::uint32_t to);
    std::uint32_t add_node(const work& w, std::uint32_t banks, std::uint16_t address, std::uint32_t prg);
    // The index of a set of banks in the graph's states, added if it is new.
    std::uint32_t state_of(const bank_state& banks);
    // The node at `address` with the banks states[banks], where PRG byte
    // `prg` is, or no_node.
    std::uint32_t node_at(std::uint32_t banks, std::uint16_t address, std::int64_t prg) const;
    void go(std::uint32_t from, std::uint16_t to, const path_state& state, edge_kind kind, std::uint32_t aux = 0);
    void follow(std::uint32_t id);
    void follow_call(std::uint32_t id, const path_state& s, std::uint16_t target, std::int16_t own_bank,
                     std::optional<std::uint16_t> next);
    void resolve_rti(std::uint32_t id, const path_state& s);
    bool simulate_call(path_state& s, std::uint16_t target) const;
    void resolve_indirect(std::uint32_t id, const path_state& s, std::uint16_t pointer);
    void resolve_rts(std::uint32_t id, const path_state& s);
    struct table_read {
        std::uint32_t lo_prg = 0, hi_prg = 0;
        std::uint16_t target = 0;
    };
    std::optional<table_read> read_entry(const bank_state& banks, std::uint16_t lo, std::uint16_t hi, int i, int stride,
                                         bool rts) const;
    bool could_be_code(const bank_state& banks, std::uint16_t target) const;
    void add_table(std::uint32_t id, const path_state& s, table_kind kind, const value& lo, const value& hi, bool rts);
    void unresolved(std::uint32_t id, std::uint16_t target, reference_kind kind, unresolved_reason reason);

    const trace_input& input_;
    explored out_;
    trace_graph& g_;
    std::size_t node_limit_ = 0;
    // Per PRG byte, its first node, or no_node; made 64 KiB of PRG at a
    // time, for the parts the trace reaches (in pieces large enough that
    // the system takes them back when they go).
    static constexpr std::size_t here_span = 65536;
    std::vector<std::vector<std::uint32_t>> first_here_;
    std::uint32_t& first_here(std::uint32_t prg) {
        std::vector<std::uint32_t>& part = first_here_[prg / here_span];
        if (part.empty()) part.assign(here_span, no_node);
        return part[prg % here_span];
    }
    std::unordered_map<std::uint64_t, std::uint32_t> state_index_;
    std::vector<work> pending_;
    std::vector<bool> in_node_;  // per PRG byte, with a log or code hinted: part of an instruction found
    // From the hints, by PRG offset: the bytes of inline data after a JSR
    // to a routine, and the bank a call or jump runs in.
    std::unordered_map<std::uint32_t, int> inline_after_;
    std::unordered_map<std::uint32_t, int> bank_of_;
};

void explorer::add_vectors() {
    const bank_state banks = power_on(input_.layout);
    struct vec {
        std::string_view name;
        std::uint16_t at;
    };
    const std::array<vec, 3> vectors = {{{"reset", 0xFFFC}, {"nmi", 0xFFFA}, {"irq", 0xFFFE}}};
    const std::int64_t table_at = prg_offset(input_.layout, banks, 0xFFFA);
    if (table_at >= 0 && prg_offset(input_.layout, banks, 0xFFFF) >= 0) {
        out_.vectors.push_back(
            {static_cast<std::uint32_t>(input_.header.prg_start + table_at), 0xFFFA, 6, table_kind::words});
    }
    for (const vec& v : vectors) {
        entry_point e;
        e.name = v.name;
        e.vector = v.at;
        const int lo = input_.byte_at(banks, v.at);
        const int hi = input_.byte_at(banks, static_cast<std::uint16_t>(v.at + 1));
        e.readable = lo >= 0 && hi >= 0;
        if (e.readable) {
            e.target = static_cast<std::uint16_t>(lo | (hi << 8));
            const std::int64_t at = prg_offset(input_.layout, banks, input_.layout.canonical(e.target));
            if (at >= 0) e.offset = static_cast<std::int64_t>(input_.header.prg_start) + at;
        }
        out_.entries.push_back(e);
        if (e.offset >= 0)
            g_.roots.push_back({input_.layout.canonical(e.target), banks, static_cast<int>(out_.entries.size() - 1)});
    }
}

// The banks at power-on, with the bank that holds PRG byte `prg` in the
// window of `address` (and the rest of its unit beside it).
bank_state explorer::banks_holding(std::uint32_t prg, std::uint16_t address) const {
    bank_state banks = power_on(input_.layout);
    const int unit = input_.layout.unit_windows;
    const int window = (address - 0x8000) / 8192;
    const int first_window = window - window % unit;
    const int first_bank = static_cast<int>(prg / 8192) - window % unit;
    for (int w = first_window; w < first_window + unit && w < 4; ++w)
        banks.window[static_cast<std::size_t>(w)] = static_cast<std::int16_t>(first_bank + (w - first_window));
    return banks;
}

// A reader's entry points and the starts of code ranges, traced from as
// the vectors are, and judged as they are: a hint is no proof.
void explorer::add_hinted() {
    const hints* known = input_.options.known;
    if (known == nullptr) return;
    const std::uint64_t base = input_.header.prg_start;
    const auto root = [&](const hinted_place& p) {
        const auto prg = static_cast<std::uint32_t>(p.offset - base);
        g_.roots.push_back({input_.layout.canonical(p.address), banks_holding(prg, p.address), -1});
    };
    for (const hinted_place& p : known->entries) root(p);
    for (const hinted_range& r : known->code) root(r.at);
}

// A hint's bank for the window a call or jump at `n` goes to.
void explorer::take_hinted_bank(const node& n, path_state& s, std::uint16_t target) const {
    const auto hint = bank_of_.find(n.prg);
    if (hint == bank_of_.end() || target < 0x8000) return;
    const int unit = input_.layout.unit_windows;
    const int window = (target - 0x8000) / 8192;
    for (int k = 0, w = window - window % unit; k < unit && w < 4; ++k, ++w)
        if (input_.layout.fixed[static_cast<std::size_t>(w)] < 0)
            s.banks.window[static_cast<std::size_t>(w)] = static_cast<std::int16_t>(hint->second * unit + k);
}

// Logged code at PRG byte `i` that no instruction found so far covers is an
// entry, in the window the log saw it in, with the banks that put it
// there: the start of a run of logged code, or logged code after a JMP or
// an RTS that the code before it does not lead to.
bool explorer::logged_start(std::size_t i) const {
    return (input_.options.known_log[i] & mark::code) != 0 && !in_node_[i];
}

void explorer::go_logged(std::size_t i, std::uint32_t root) {
    const int window = (input_.options.known_log[i] >> 2) & 3;
    path_state start;
    start.banks = power_on(input_.layout);
    const int bank8 = static_cast<int>(i / 8192);
    start.banks.window[window] = static_cast<std::int16_t>(bank8);
    if (input_.layout.unit_windows >= 2 && bank8 % 2 == window % 2)
        start.banks.window[window ^ 1] = static_cast<std::int16_t>(bank8 ^ 1);
    const auto address = static_cast<std::uint16_t>(0x8000 + window * 0x2000 + (i % 8192));
    go(no_node, input_.layout.canonical(address), start, edge_kind::root, root);
}

// One entry at a time, each to the end of what it reaches, so that the
// work waiting stays as small as one entry's: the vectors, then each run of
// code the log holds, read from the log as they come (a log can hold
// millions: they are not listed first).
void explorer::search() {
    const hints* known = input_.options.known;
    if (!input_.options.known_log.empty() || (known != nullptr && !known->code.empty()))
        in_node_.assign(input_.prg.size(), false);
    const auto drain = [this] {
        while (!pending_.empty()) {
            const work w = pending_.back();
            pending_.pop_back();
            visit(w);
        }
    };
    for (std::size_t r = 0; r < g_.roots.size(); ++r) {
        path_state start;
        start.banks = g_.roots[r].banks;
        go(no_node, g_.roots[r].address, start, edge_kind::root, static_cast<std::uint32_t>(r));
        drain();
    }
    // A code range's bytes that no path from its start reached start paths
    // of their own, as logged code does.
    for (std::size_t h = 0; known != nullptr && h < known->code.size(); ++h) {
        const hinted_range& range = known->code[h];
        const auto first = static_cast<std::uint32_t>(range.at.offset - input_.header.prg_start);
        for (std::uint32_t k = 1; k < range.size && first + k < in_node_.size(); ++k) {
            if (in_node_[first + k]) continue;
            const auto address = static_cast<std::uint16_t>(range.at.address + k);
            g_.roots.push_back({input_.layout.canonical(address), banks_holding(first + k, address), -1});
            path_state start;
            start.banks = g_.roots.back().banks;
            go(no_node, g_.roots.back().address, start, edge_kind::root,
               static_cast<std::uint32_t>(g_.roots.size() - 1));
            drain();
        }
    }
    auto root = static_cast<std::uint32_t>(g_.roots.size());
    const std::size_t n = std::min(input_.options.known_log.size(), input_.prg.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!logged_start(i)) continue;
        go_logged(i, root++);
        drain();
    }
    g_.first_run_root = root;
    if (input_.options.observed == nullptr) return;
    // What the run executed, with the banks it ran with. An undocumented
    // opcode it ran is no instruction the outputs can write: what follows
    // it is an entry of its own.
    for (const run_entry& e : input_.options.observed->entries) {
        const std::uint32_t at = root++;
        if (e.prg >= input_.prg.size() || instruction_length(input_.prg[e.prg]) == 0) continue;
        path_state start;
        start.banks = e.banks;
        go(no_node, input_.layout.canonical(e.address), start, edge_kind::root, at);
        drain();
    }
}

void explorer::unresolved(std::uint32_t id, std::uint16_t target, reference_kind kind, unresolved_reason reason) {
    if (id != no_node) g_.unresolved.push_back({id, target, kind, reason});
}

void explorer::visit(const work& w) {
    const std::uint16_t address = input_.layout.canonical(w.address);
    const std::int64_t prg = address < 0x8000 ? -1 : prg_offset(input_.layout, w.state.banks, address);
    if (prg < 0) {
        nowhere(w, address);
        return;
    }
    const std::uint32_t banks = state_of(w.state.banks);
    if (const std::uint32_t id = node_at(banks, address, prg); id != no_node) {
        link(w, id);
        // Paths that meet share what they agree on; where that is less than
        // before, the instruction is followed again (a loop's counter, say,
        // is known only on its first way round).
        if (g_.nodes[id].bad_self) return;
        path_state shared = g_.paths[g_.in[id]];
        if (!meet(shared, w.state)) return;
        g_.in[id] = g_.paths.intern(shared);
        follow(id);
        return;
    }
    if (g_.nodes.size() >= node_limit_) return;
    const std::uint32_t id = add_node(w, banks, address, static_cast<std::uint32_t>(prg));
    link(w, id);
    if (!g_.nodes[id].bad_self) follow(id);
}

// Outside ROM, or in a window whose bank is not known. A path that falls or
// branches there is taken to be no code; a call or jump there is left for a
// person, with the banks it could mean.
void explorer::nowhere(const work& w, std::uint16_t address) {
    if (w.kind == edge_kind::call_target || w.kind == edge_kind::jump_target || w.kind == edge_kind::table_entry) {
        const reference_kind kind = w.kind == edge_kind::call_target   ? reference_kind::call
                                    : w.kind == edge_kind::table_entry ? reference_kind::table
                                                                       : reference_kind::jump;
        unresolved(w.from, address, kind,
                   address < 0x8000 ? unresolved_reason::outside_rom : unresolved_reason::bank_not_known);
        if (w.from != no_node && kind != reference_kind::call) g_.nodes[w.from].open_exit = true;
    } else if (w.from != no_node && (w.kind == edge_kind::next || w.kind == edge_kind::branch_target)) {
        g_.nodes[w.from].bad_self = true;
    }
}

void explorer::link(const work& w, std::uint32_t to) {
    // An index past what an edge holds is past any real program's count of
    // calls, table entries or roots: such an edge is left out, and with it
    // only what nothing else reaches.
    if (w.aux > edge::max_aux) return;
    if (w.kind == edge_kind::next && w.from != no_node && to == w.from + 1) {
        g_.nodes[w.from].next_follows = true;
        return;
    }
    if (w.from != no_node || w.kind == edge_kind::root) g_.edges.push_back(edge(w.from, to, w.kind, w.aux));
}

std::uint32_t explorer::state_of(const bank_state& banks) {
    const auto [state, added] = state_index_.try_emplace(banks.key(), static_cast<std::uint32_t>(g_.states.size()));
    if (added) g_.states.push_back(banks);
    return state->second;
}

std::uint32_t explorer::node_at(std::uint32_t banks, std::uint16_t address, std::int64_t prg) const {
    const auto at = static_cast<std::size_t>(prg);
    if (prg < 0 || first_here_[at / here_span].empty()) return no_node;
    for (std::uint32_t id = first_here_[at / here_span][at % here_span]; id != no_node; id = g_.nodes[id].next_here)
        if (g_.nodes[id].banks == banks && g_.nodes[id].address == address) return id;
    return no_node;
}

std::uint32_t explorer::add_node(const work& w, std::uint32_t banks, std::uint16_t address, std::uint32_t prg) {
    const auto id = static_cast<std::uint32_t>(g_.nodes.size());
    node n;
    n.prg = prg;
    n.address = address;
    n.opcode = input_.prg[prg];
    const instruction_kind info = describe(n.opcode);
    n.length = static_cast<std::uint8_t>(std::max(info.length, 1));
    n.banks = banks;
    n.next_here = first_here(prg);
    first_here(prg) = id;
    n.bad_self = info.length == 0 || info.flow == transfer::brk || !readable(input_, n, w.state.banks);
    g_.nodes.push_back(n);
    g_.in.push_back(g_.paths.intern(n.bad_self ? path_state{} : w.state));
    if (!in_node_.empty())
        for (std::uint32_t k = 0; k < n.length && prg + k < in_node_.size(); ++k) in_node_[prg + k] = true;
    return id;
}

void explorer::go(std::uint32_t from, std::uint16_t to, const path_state& state, edge_kind kind, std::uint32_t aux) {
    work w;
    w.address = to;
    w.state = state;
    w.from = from;
    w.kind = kind;
    w.aux = aux;
    // Straight-line code stays at the top, so that a routine is followed to
    // its end before what it calls.
    pending_.push_back(w);
}

// Where an instruction leads, from the state the paths into it share.
void explorer::follow(std::uint32_t id) {
    const node n = g_.nodes[id];
    const bank_state& banks = g_.states[n.banks];
    const auto lo =
        static_cast<std::uint8_t>(n.length >= 2 ? input_.byte_at(banks, static_cast<std::uint16_t>(n.address + 1)) : 0);
    const auto hi =
        static_cast<std::uint8_t>(n.length >= 3 ? input_.byte_at(banks, static_cast<std::uint16_t>(n.address + 2)) : 0);
    const auto operand = static_cast<std::uint16_t>(lo | (hi << 8));
    const std::int16_t own_bank = banks.window[(n.address - 0x8000U) / 8192];
    path_state s = g_.paths[g_.in[id]];
    bool pulled_beyond = false;
    apply(s, input_.layout, n.opcode, lo, hi, pulled_beyond);
    keep_window(s.banks, n.address, own_bank);
    const auto next = static_cast<std::uint16_t>(n.address + n.length);
    // A path that would wrap past $FFFF into RAM is no code.
    const bool next_in_rom = n.address + n.length <= 0xFFFF;
    switch (describe(n.opcode).flow) {
        case transfer::none:
            if (next_in_rom) {
                go(id, next, s, edge_kind::next);
            } else {
                g_.nodes[id].bad_self = true;
            }
            break;
        case transfer::branch: {
            const auto target = static_cast<std::uint16_t>(next + static_cast<std::int8_t>(lo));
            const int taken = branch_taken(n.opcode, s);
            if (taken != 0) go(id, target, s, edge_kind::branch_target);
            if (taken != 1 && next_in_rom) go(id, next, s, taken < 0 ? edge_kind::branch_next : edge_kind::next);
            break;
        }
        case transfer::jump:
            take_hinted_bank(n, s, operand);
            go(id, input_.layout.canonical(operand), s, edge_kind::jump_target);
            break;
        case transfer::jump_indirect: resolve_indirect(id, s, operand); break;
        case transfer::call:
            take_hinted_bank(n, s, operand);
            follow_call(id, s, input_.layout.canonical(operand), own_bank,
                        next_in_rom ? next : std::optional<std::uint16_t>());
            break;
        case transfer::return_from_call: resolve_rts(id, s); break;
        case transfer::return_from_interrupt: resolve_rti(id, s); break;
        case transfer::brk: break;
    }
}

void explorer::follow_call(std::uint32_t id, const path_state& s, std::uint16_t target, std::int16_t own_bank,
                           std::optional<std::uint16_t> next) {
    path_state callee = s;
    callee.depth = 0;
    path_state after = s;
    if (!simulate_call(after, target)) {
        // What the routine changed is not known: its registers, and the
        // banks of every window the program chooses.
        after.forget_registers();
        after.depth = s.depth;
        for (int w = 0; w < 4; ++w)
            if (input_.layout.fixed[w] < 0) after.banks.window[w] = -1;
        // Only MMC1 has a serial register the routine may have left part-way.
        if (input_.layout.kind == board::mmc1) after.banks.shift_count = -1;
    }
    keep_window(after.banks, g_.nodes[id].address, own_bank);
    g_.calls.push_back({target, state_of(callee.banks)});
    // A routine the hints say takes inline data returns past it.
    const std::int64_t callee_prg = prg_offset(input_.layout, callee.banks, target);
    const auto data = callee_prg < 0 ? inline_after_.end() : inline_after_.find(static_cast<std::uint32_t>(callee_prg));
    if (next && data != inline_after_.end()) {
        const node& call = g_.nodes[id];
        if (*next + data->second <= 0xFFFF) {
            g_.calls.back().past_inline_data = true;
            g_.inline_data.push_back({id, call.prg + call.length, static_cast<std::uint32_t>(data->second)});
            next = static_cast<std::uint16_t>(*next + data->second);
        } else {
            next.reset();
        }
    }
    if (next) go(id, *next, after, edge_kind::call_next, static_cast<std::uint32_t>(g_.calls.size() - 1));
    go(id, target, callee, edge_kind::call_target);
}

// The status and an address pushed just before an RTI: a jump.
void explorer::resolve_rti(std::uint32_t id, const path_state& s) {
    // With nothing pushed on the way, it returns from an interrupt.
    if (s.depth == 0) return;
    if (s.depth < 3 || s.stack[s.depth - 2].known() < 0 || s.stack[s.depth - 3].known() < 0) {
        unresolved(id, 0, reference_kind::jump, unresolved_reason::return_not_known);
        return;
    }
    path_state after = s;
    after.depth = static_cast<std::uint8_t>(s.depth - 3);
    const auto target = static_cast<std::uint16_t>(s.stack[s.depth - 2].byte | (s.stack[s.depth - 3].byte << 8));
    go(id, input_.layout.canonical(target), after, edge_kind::jump_target);
}

// A short routine with no branch, jump or call that ends at RTS (a bank
// switch, most often) is run in place, so that what it chooses is known
// after the JSR. False for any other routine.
bool explorer::simulate_call(path_state& s, std::uint16_t target) const {
    path_state t = s;
    t.depth = 0;
    std::uint16_t at = target;
    for (int steps = 0; steps < 32; ++steps) {
        const std::int64_t prg = prg_offset(input_.layout, t.banks, at);
        if (prg < 0) return false;
        const std::uint8_t opcode = input_.prg[static_cast<std::size_t>(prg)];
        const instruction_kind info = describe(opcode);
        if (info.length == 0) return false;
        if (info.flow == transfer::return_from_call) {
            t.depth = s.depth;
            t.stack = s.stack;
            s = t;
            return true;
        }
        if (info.flow != transfer::none) return false;
        const int b1 = info.length >= 2 ? input_.byte_at(t.banks, static_cast<std::uint16_t>(at + 1)) : 0;
        const int b2 = info.length >= 3 ? input_.byte_at(t.banks, static_cast<std::uint16_t>(at + 2)) : 0;
        if (b1 < 0 || b2 < 0) return false;
        bool pulled = false;
        const std::int16_t own = t.banks.window[(at - 0x8000U) / 8192];
        apply(t, input_.layout, opcode, static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2), pulled);
        if (pulled) return false;  // it reads its own return address
        keep_window(t.banks, at, own);
        at = static_cast<std::uint16_t>(at + info.length);
    }
    return false;
}

void explorer::resolve_indirect(std::uint32_t id, const path_state& s, std::uint16_t pointer) {
    if (pointer >= 0x8000) {
        // JMP ($hhhh) through a vector in ROM.
        const value lo{value::kind::table_byte, 0, 0, pointer};
        value hi = lo;
        hi.base = static_cast<std::uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0xFF));
        add_table(id, s, table_kind::words, lo, hi, false);
        return;
    }
    // The 6502 reads the high byte from the same page.
    const auto high_at = static_cast<std::uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0xFF));
    const value lo = s.read_ram(pointer);
    const value hi = s.read_ram(high_at);
    if (lo.known() >= 0 && hi.known() >= 0) {
        go(id, input_.layout.canonical(static_cast<std::uint16_t>(lo.byte | (hi.byte << 8))), s,
           edge_kind::jump_target);
        return;
    }
    if (lo.is == value::kind::table_byte && hi.is == value::kind::table_byte && lo.index == hi.index) {
        add_table(id, s, hi.base == lo.base + 1 ? table_kind::words : table_kind::low_bytes, lo, hi, false);
        return;
    }
    g_.nodes[id].open_exit = true;
    unresolved(id, pointer, reference_kind::jump, unresolved_reason::pointer_not_known);
}

void explorer::resolve_rts(std::uint32_t id, const path_state& s) {
    // With nothing pushed on the way, it returns to its caller.
    if (s.depth == 0) return;
    const auto not_known = [&] { unresolved(id, 0, reference_kind::jump, unresolved_reason::return_not_known); };
    if (s.depth < 2) {
        not_known();
        return;
    }
    const value lo = s.stack[s.depth - 1];
    const value hi = s.stack[s.depth - 2];
    if (lo.known() >= 0 && hi.known() >= 0) {
        path_state after = s;
        after.depth = static_cast<std::uint8_t>(s.depth - 2);
        go(id, input_.layout.canonical(static_cast<std::uint16_t>((lo.byte | (hi.byte << 8)) + 1)), after,
           edge_kind::jump_target);
        return;
    }
    if (lo.is == value::kind::table_byte && hi.is == value::kind::table_byte && lo.index == hi.index) {
        add_table(id, s, hi.base == lo.base + 1 ? table_kind::rts_words : table_kind::rts_low_bytes, lo, hi, true);
        return;
    }
    not_known();
}

// Entry `i` of a table whose low bytes start at `lo` and high bytes at `hi`,
// `stride` apart: where its bytes are, and the address it holds (plus one
// for an RTS table). Nothing past the end of ROM or the known banks.
std::optional<explorer::table_read> explorer::read_entry(const bank_state& banks, std::uint16_t lo, std::uint16_t hi,
                                                         int i, int stride, bool rts) const {
    if (lo + i * stride > 0xFFFF || hi + i * stride > 0xFFFF) return std::nullopt;
    const std::int64_t lo_prg = prg_offset(input_.layout, banks, static_cast<std::uint16_t>(lo + i * stride));
    const std::int64_t hi_prg = prg_offset(input_.layout, banks, static_cast<std::uint16_t>(hi + i * stride));
    if (lo_prg < 0 || hi_prg < 0) return std::nullopt;
    const int word = input_.prg[static_cast<std::size_t>(lo_prg)] | (input_.prg[static_cast<std::size_t>(hi_prg)] << 8);
    return table_read{static_cast<std::uint32_t>(lo_prg), static_cast<std::uint32_t>(hi_prg),
                      input_.layout.canonical(static_cast<std::uint16_t>(word + (rts ? 1 : 0)))};
}

// An entry past a table's end points anywhere: the first that points
// outside ROM, at no opcode or at a BRK ends it.
bool explorer::could_be_code(const bank_state& banks, std::uint16_t target) const {
    const int first = input_.byte_at(banks, target);
    return target >= 0x8000 && first > 0 && describe(first).length != 0;
}

void explorer::add_table(std::uint32_t id, const path_state& s, table_kind kind, const value& lo, const value& hi,
                         bool rts) {
    table_rec t;
    t.node = id;
    t.kind = kind;
    t.lo_base = lo.base;
    t.hi_base = hi.base;
    const bool split = kind == table_kind::low_bytes || kind == table_kind::rts_low_bytes;
    const bool single = !rts && kind == table_kind::words && lo.index == 0;  // a vector in ROM
    int most = single ? 1 : split ? 256 : 128;
    if (split && hi.base > lo.base) most = std::min(most, hi.base - lo.base);
    t.first_entry = static_cast<std::uint32_t>(g_.entries.size());
    const auto table_id = static_cast<std::uint32_t>(g_.tables.size());
    path_state entry_state = s;
    entry_state.forget_registers();
    entry_state.depth = 0;
    for (int i = 0; i < most; ++i) {
        const std::optional<table_read> entry = read_entry(s.banks, lo.base, hi.base, i, split ? 1 : 2, rts);
        if (!entry || (!single && !could_be_code(s.banks, entry->target))) break;
        if (i == 0) {
            t.lo_prg = entry->lo_prg;
            t.hi_prg = entry->hi_prg;
        }
        g_.entries.push_back({table_id, entry->lo_prg, entry->hi_prg});
        ++t.entry_count;
        go(id, entry->target, entry_state, edge_kind::table_entry, static_cast<std::uint32_t>(g_.entries.size() - 1));
    }
    if (t.entry_count > 0) {
        g_.tables.push_back(t);
        return;
    }
    g_.nodes[id].open_exit = true;
    if (rts) {
        unresolved(id, 0, reference_kind::jump, unresolved_reason::return_not_known);
    } else {
        unresolved(id, lo.base, reference_kind::jump, unresolved_reason::pointer_not_known);
    }
}

// Each call site's routine, now that every node is made.
void explorer::find_callees() {
    g_.callees.assign(g_.calls.size(), no_node);
    for (std::size_t c = 0; c < g_.calls.size(); ++c) {
        const call_site& call = g_.calls[c];
        const std::int64_t prg = prg_offset(input_.layout, g_.states[call.callee_banks], call.callee_address);
        g_.callees[c] = node_at(call.callee_banks, call.callee_address, prg);
    }
}

}  // namespace

explored explore(const trace_input& input) { return explorer(input).run(); }

}  // namespace kovrel::tracing
