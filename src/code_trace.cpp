#include "code_trace.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "opcodes.hpp"

namespace kovrel {
namespace {

// ---- what each opcode does, for the run of one path -------------------------

// The handful of operations whose effect on registers, flags and the stack
// the trace follows; the rest make what they write unknown.
enum class step : std::uint8_t {
    other,
    load_a,
    load_x,
    load_y,
    store_a,
    store_x,
    store_y,
    tax,
    tay,
    txa,
    tya,
    tsx,
    pha,
    php,
    pla,
    plp,
    shift_left,
    shift_right,
    rotate_left,
    rotate_right,
    inc_x,
    inc_y,
    dec_x,
    dec_y,
    clc,
    sec,
    clv,
    and_a,
    or_a,
    xor_a,
    arithmetic,
    compare,
    bit,
    modify,
    no_effect,
};

struct op_info {
    instruction_kind kind;
    step what = step::other;
};

step step_of(std::string_view m) {
    struct name_step {
        std::string_view name;
        step what;
    };
    static constexpr std::array<name_step, 42> names = {{
        {"LDA", step::load_a},      {"LDX", step::load_x},      {"LDY", step::load_y},       {"STA", step::store_a},
        {"STX", step::store_x},     {"STY", step::store_y},     {"TAX", step::tax},          {"TAY", step::tay},
        {"TXA", step::txa},         {"TYA", step::tya},         {"TSX", step::tsx},          {"PHA", step::pha},
        {"PHP", step::php},         {"PLA", step::pla},         {"PLP", step::plp},          {"ASL", step::shift_left},
        {"LSR", step::shift_right}, {"ROL", step::rotate_left}, {"ROR", step::rotate_right}, {"INX", step::inc_x},
        {"INY", step::inc_y},       {"DEX", step::dec_x},       {"DEY", step::dec_y},        {"CLC", step::clc},
        {"SEC", step::sec},         {"CLV", step::clv},         {"AND", step::and_a},        {"ORA", step::or_a},
        {"EOR", step::xor_a},       {"ADC", step::arithmetic},  {"SBC", step::arithmetic},   {"CMP", step::compare},
        {"CPX", step::compare},     {"CPY", step::compare},     {"BIT", step::bit},          {"INC", step::modify},
        {"DEC", step::modify},      {"NOP", step::no_effect},   {"CLD", step::no_effect},    {"SED", step::no_effect},
        {"CLI", step::no_effect},   {"SEI", step::no_effect},
    }};
    for (const name_step& n : names)
        if (n.name == m) return n.what;
    return step::other;
}

const std::array<op_info, 256>& op_table() {
    static const std::array<op_info, 256> table = [] {
        std::array<op_info, 256> t{};
        for (int v = 0; v < 256; ++v) {
            t[v].kind = describe(static_cast<std::uint8_t>(v));
            t[v].what = step_of(t[v].kind.mnemonic);
        }
        return t;
    }();
    return table;
}

// ---- the state of one path ------------------------------------------------------

// A register's value as far as the path shows it: a constant, a byte loaded
// from a table in ROM at `base` indexed by X or Y, or unknown.
struct value {
    enum class kind : std::uint8_t { unknown, constant, table_byte };
    kind is = kind::unknown;
    std::uint8_t byte = 0;
    char index = 0;
    std::uint16_t base = 0;

    static value constant(int v) { return {kind::constant, static_cast<std::uint8_t>(v), 0, 0}; }
    int known() const { return is == kind::constant ? byte : -1; }
};

struct path_state {
    value a, x, y;
    std::int8_t c = -1, z = -1, n = -1, v = -1;  // -1: unknown
    std::array<value, 4> stack{};                // what the path pushed, the newest last
    std::uint8_t depth = 0;
    std::array<std::pair<std::uint16_t, value>, 8> ram{};  // RAM written on this path
    std::uint8_t ram_count = 0;
    bank_state banks;

    void set_zn(const value& r) {
        if (r.is == value::kind::constant) {
            z = r.byte == 0;
            n = (r.byte & 0x80) != 0;
        } else {
            z = n = -1;
        }
    }
    void push(const value& r) {
        if (depth == stack.size()) {
            std::move(stack.begin() + 1, stack.end(), stack.begin());
            --depth;
        }
        stack[depth++] = r;
    }
    value pop(bool& pulled_beyond) {
        if (depth == 0) {
            pulled_beyond = true;
            return {};
        }
        return stack[--depth];
    }
    value read_ram(std::uint16_t at) const {
        for (std::uint8_t i = 0; i < ram_count; ++i)
            if (ram[i].first == at) return ram[i].second;
        return {};
    }
    void write_ram(std::uint16_t at, const value& r) {
        for (std::uint8_t i = 0; i < ram_count; ++i)
            if (ram[i].first == at) {
                ram[i].second = r;
                return;
            }
        if (ram_count == ram.size()) {
            std::move(ram.begin() + 1, ram.end(), ram.begin());
            --ram_count;
        }
        ram[ram_count++] = {at, r};
    }
    void forget_ram(std::uint16_t from, std::uint16_t to) {
        std::uint8_t kept = 0;
        for (std::uint8_t i = 0; i < ram_count; ++i)
            if (ram[i].first < from || ram[i].first > to) ram[kept++] = ram[i];
        ram_count = kept;
    }
    // What a subroutine whose work is not followed may have changed.
    void forget_registers() {
        a = x = y = {};
        c = z = n = v = -1;
        ram_count = 0;
    }
};

bool is_ram(std::uint16_t address) { return address < 0x2000; }

bool same(const value& a, const value& b) {
    return a.is == b.is &&
           (a.is == value::kind::unknown ||
            (a.is == value::kind::constant ? a.byte == b.byte : a.base == b.base && a.index == b.index));
}

// Keeps in `into` what it shares with `other`; true when that lost something.
bool meet(path_state& into, const path_state& other) {
    bool lost = false;
    const auto keep = [&](value& v, const value& w) {
        if (v.is != value::kind::unknown && !same(v, w)) {
            v = {};
            lost = true;
        }
    };
    const auto flag = [&](std::int8_t& f, std::int8_t g) {
        if (f >= 0 && f != g) {
            f = -1;
            lost = true;
        }
    };
    keep(into.a, other.a);
    keep(into.x, other.x);
    keep(into.y, other.y);
    flag(into.c, other.c);
    flag(into.z, other.z);
    flag(into.n, other.n);
    flag(into.v, other.v);
    if (into.depth != other.depth) {
        if (into.depth != 0) lost = true;
        into.depth = 0;
    } else {
        for (std::uint8_t i = 0; i < into.depth; ++i) keep(into.stack[i], other.stack[i]);
    }
    std::uint8_t kept = 0;
    for (std::uint8_t i = 0; i < into.ram_count; ++i) {
        if (same(into.ram[i].second, other.read_ram(into.ram[i].first)) &&
            into.ram[i].second.is != value::kind::unknown) {
            into.ram[kept++] = into.ram[i];
        } else {
            lost = true;
        }
    }
    into.ram_count = kept;
    return lost;
}

// ---- the graph of instructions ---------------------------------------------------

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

bool must(edge_kind k) {
    return k == edge_kind::next || k == edge_kind::branch_target || k == edge_kind::call_target ||
           k == edge_kind::jump_target;
}

struct node {
    std::uint32_t prg = 0;
    std::uint16_t address = 0;
    std::uint8_t length = 0;
    std::uint8_t opcode = 0;
    bool bad_self = false;
    bool pinned = false;      // logged as executed by an emulator
    std::uint32_t banks = 0;  // the banks it runs with, an index into tracer::states_
    // It leaves for a place the trace cannot follow (an indirect jump it
    // cannot resolve, a jump into RAM or an unknown bank): a routine that
    // does may return from there.
    bool open_exit = false;
};

struct edge {
    std::uint32_t from = 0;  // a node, or no_node for a root
    std::uint32_t to = 0;
    edge_kind kind = edge_kind::next;
    std::uint32_t aux = 0;  // call_next: the call site's index; table_entry: the entry's index
};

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
    std::uint32_t accepted = 0;
};

struct call_site {
    std::uint16_t callee_address = 0;
    std::uint64_t callee_banks = 0;
};

struct place_key {
    std::uint64_t banks = 0;
    std::uint16_t address = 0;
    bool operator==(const place_key&) const = default;
};

struct place_hash {
    std::size_t operator()(const place_key& k) const {
        return std::hash<std::uint64_t>{}(k.banks * 0x9E3779B97F4A7C15ULL ^ k.address);
    }
};

struct work {
    std::uint16_t address = 0;
    path_state state;
    std::uint32_t from = no_node;
    edge_kind kind = edge_kind::root;
    std::uint32_t aux = 0;
};

struct unresolved_rec {
    std::uint32_t node = 0;
    std::uint16_t target = 0;
    reference_kind kind = reference_kind::call;
    bool outside_rom = false;
    bank_state banks;
};

class tracer {
public:
    tracer(std::span<const std::uint8_t> file, const trace_options& options) : file_(file), options_(options) {
        result_.header = read_ines_header(file);
        result_.file_size = file.size();
        const std::uint64_t start = result_.header.prg_start;
        const std::uint64_t in_file = file.size() > start ? file.size() - start : 0;
        result_.layout = place_prg(result_.header, in_file);
        result_.prg_short = in_file < result_.header.prg_bytes;
        prg_ = file.size() > start ? file.subspan(start, result_.layout.prg_size) : std::span<const std::uint8_t>{};
        result_.marks.assign(prg_.size(), 0);
        node_limit_ = 16 * prg_.size() + 65536;
    }

    trace_result run();

private:
    const prg_layout& layout() const { return result_.layout; }

    int byte_at(const bank_state& banks, std::uint16_t address) const {
        const std::int64_t at = prg_offset(layout(), banks, address);
        return at < 0 ? -1 : prg_[static_cast<std::size_t>(at)];
    }

    // The code keeps running where it is: a write cannot take away the bank
    // of the window the writing instruction sits in.
    void keep_window(bank_state& banks, std::uint16_t address, std::int16_t bank) const {
        banks.window[(address - 0x8000U) / 8192] = bank;
    }

    void add_vectors();
    void add_logged_entries();
    void explore();
    void visit(work& w);
    void follow(std::uint32_t id);
    void apply(path_state& s, const node& n, std::uint8_t b1, std::uint8_t b2, bool& pulled_beyond) const;
    bool simulate_call(path_state& s, std::uint16_t target) const;
    void resolve_indirect(const node& n, std::uint32_t id, const path_state& s, std::uint16_t pointer);
    void resolve_rts(const node& n, std::uint32_t id, const path_state& s);
    void add_table(std::uint32_t id, const path_state& s, table_kind kind, const value& lo, const value& hi, bool rts);
    void unresolved(std::uint32_t id, std::uint16_t target, reference_kind kind, const bank_state& banks, bool outside);

    void judge();
    void find_bad();
    void find_returns();
    bool accept_tables();
    void find_live();
    bool proven_data_conflicts();
    std::uint16_t operand_of(const node& n) const {
        return static_cast<std::uint16_t>(prg_[n.prg + 1] | (prg_[n.prg + 2] << 8));
    }
    void collect();
    std::vector<int> candidates(std::uint16_t target, const unresolved_rec& u) const;

    std::span<const std::uint8_t> file_;
    trace_options options_;
    std::span<const std::uint8_t> prg_;
    trace_result result_;
    std::size_t node_limit_ = 0;

    std::vector<node> nodes_;
    std::vector<path_state> in_;  // per node: what the paths into it agree on
    std::vector<edge> edges_;
    std::unordered_map<place_key, std::uint32_t, place_hash> places_;
    std::vector<bank_state> states_;
    std::unordered_map<std::uint64_t, std::uint32_t> state_index_;
    std::vector<work> pending_;
    std::vector<call_site> calls_;
    std::vector<table_rec> tables_;
    std::vector<table_entry_rec> entries_;
    std::vector<unresolved_rec> unresolved_;
    struct root_rec {
        std::uint16_t address;
        bank_state banks;
        int entry;  // index into result_.entries, or -1 for a logged entry
    };
    std::vector<root_rec> roots_;

    // Judgement, one per node.
    std::vector<std::uint8_t> bad_;
    std::vector<std::uint8_t> live_;
    std::vector<std::uint8_t> returns_;  // per call site's callee node: 1 when it returns to its caller
    std::vector<std::uint8_t> pulls_;    // per node: a routine that starts by pulling its return address
    std::vector<std::uint8_t> proven_;   // per PRG byte: proven data
    std::vector<std::uint32_t> callee_;  // per call site: the routine's first node, or no_node
    std::vector<std::uint8_t> covered_;  // per PRG byte: part of trusted code, as last judged
};

// ---- exploring ---------------------------------------------------------------------

void tracer::add_vectors() {
    const bank_state banks = power_on(layout());
    struct vec {
        std::string_view name;
        std::uint16_t at;
    };
    const std::array<vec, 3> vectors = {{{"reset", 0xFFFC}, {"nmi", 0xFFFA}, {"irq", 0xFFFE}}};
    const std::int64_t table_at = prg_offset(layout(), banks, 0xFFFA);
    if (table_at >= 0 && prg_offset(layout(), banks, 0xFFFF) >= 0) {
        result_.tables.push_back(
            {static_cast<std::uint32_t>(result_.header.prg_start + table_at), 0xFFFA, 6, table_kind::words});
        for (int i = 0; i < 6; ++i) proven_[static_cast<std::size_t>(table_at) + i] = 1;
    }
    for (const vec& v : vectors) {
        entry_point e;
        e.name = v.name;
        e.vector = v.at;
        const int lo = byte_at(banks, v.at);
        const int hi = byte_at(banks, static_cast<std::uint16_t>(v.at + 1));
        e.readable = lo >= 0 && hi >= 0;
        if (e.readable) {
            e.target = static_cast<std::uint16_t>(lo | (hi << 8));
            const std::int64_t at = prg_offset(layout(), banks, layout().canonical(e.target));
            if (at >= 0) e.offset = static_cast<std::int64_t>(result_.header.prg_start) + at;
        }
        result_.entries.push_back(e);
        if (e.offset >= 0)
            roots_.push_back({layout().canonical(e.target), banks, static_cast<int>(result_.entries.size() - 1)});
    }
}

void tracer::add_logged_entries() {
    const std::span<const std::uint8_t> log = options_.known_log;
    const std::size_t n = std::min(log.size(), prg_.size());
    for (std::size_t i = 0; i < n; ++i) {
        if ((log[i] & mark::data) != 0 && (log[i] & mark::code) == 0) proven_[i] = 1;
        if ((log[i] & mark::code) == 0 || (i > 0 && (log[i - 1] & mark::code) != 0)) continue;
        const int window = (log[i] >> 2) & 3;
        bank_state banks = power_on(layout());
        const int bank8 = static_cast<int>(i / 8192);
        banks.window[window] = static_cast<std::int16_t>(bank8);
        if (layout().unit_windows >= 2 && bank8 % 2 == window % 2)
            banks.window[window ^ 1] = static_cast<std::int16_t>(bank8 ^ 1);
        const auto address = static_cast<std::uint16_t>(0x8000 + window * 0x2000 + (i % 8192));
        roots_.push_back({layout().canonical(address), banks, -1});
    }
}

void tracer::explore() {
    for (std::size_t r = roots_.size(); r-- > 0;) {
        work w;
        w.address = roots_[r].address;
        w.state.banks = roots_[r].banks;
        w.kind = edge_kind::root;
        w.aux = static_cast<std::uint32_t>(r);
        pending_.push_back(w);
    }
    while (!pending_.empty()) {
        work w = pending_.back();
        pending_.pop_back();
        visit(w);
    }
}

void tracer::unresolved(std::uint32_t id, std::uint16_t target, reference_kind kind, const bank_state& banks,
                        bool outside) {
    if (id == no_node) return;
    if (kind != reference_kind::call) nodes_[id].open_exit = true;
    unresolved_.push_back({id, target, kind, outside, banks});
}

void tracer::visit(work& w) {
    const std::uint16_t address = layout().canonical(w.address);
    const auto link = [&](std::uint32_t to) {
        if (w.from != no_node || w.kind == edge_kind::root) edges_.push_back({w.from, to, w.kind, w.aux});
    };
    const auto kind_of = [](edge_kind k) {
        return k == edge_kind::call_target   ? reference_kind::call
               : k == edge_kind::table_entry ? reference_kind::table
                                             : reference_kind::jump;
    };
    const std::int64_t prg = address < 0x8000 ? -1 : prg_offset(layout(), w.state.banks, address);
    if (prg < 0) {
        // Outside ROM, or in a window whose bank is not known. A path that
        // falls or branches there is taken to be no code; a call or jump
        // there is left for a person, with the banks it could mean.
        if (w.kind == edge_kind::call_target || w.kind == edge_kind::jump_target || w.kind == edge_kind::table_entry) {
            unresolved(w.from, address, kind_of(w.kind), w.state.banks, address < 0x8000);
        } else if (w.from != no_node) {
            nodes_[w.from].bad_self =
                nodes_[w.from].bad_self || w.kind == edge_kind::next || w.kind == edge_kind::branch_target;
        }
        return;
    }
    const place_key key{w.state.banks.key(), address};
    if (const auto found = places_.find(key); found != places_.end()) {
        const std::uint32_t id = found->second;
        link(id);
        // Paths that meet share what they agree on; where that is less than
        // before, the instruction is followed again (a loop's counter, say,
        // is known only on its first way round).
        if (!nodes_[id].bad_self && meet(in_[id], w.state)) follow(id);
        return;
    }
    if (nodes_.size() >= node_limit_) return;
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    places_.emplace(key, id);
    node n;
    n.prg = static_cast<std::uint32_t>(prg);
    n.address = address;
    n.opcode = prg_[static_cast<std::size_t>(prg)];
    const op_info& info = op_table()[n.opcode];
    n.length = static_cast<std::uint8_t>(info.kind.length);
    n.pinned = w.kind == edge_kind::root && roots_[w.aux].entry < 0;
    const auto [state, added] = state_index_.try_emplace(key.banks, static_cast<std::uint32_t>(states_.size()));
    if (added) states_.push_back(w.state.banks);
    n.banks = state->second;
    int b1 = 0;
    int b2 = 0;
    if (n.length == 0 || info.kind.flow == transfer::brk) {
        n.bad_self = true;
        n.length = std::max<std::uint8_t>(n.length, 1);
    } else {
        if (n.length >= 2) b1 = byte_at(w.state.banks, static_cast<std::uint16_t>(address + 1));
        if (n.length >= 3) b2 = byte_at(w.state.banks, static_cast<std::uint16_t>(address + 2));
        if (b1 < 0 || b2 < 0 || (n.length >= 2 && address + n.length - 1 > 0xFFFF)) n.bad_self = true;
    }
    nodes_.push_back(n);
    link(id);
    if (n.bad_self) {
        in_.emplace_back();
        return;
    }

    in_.push_back(w.state);
    follow(id);
}

// Where an instruction leads, from the state the paths into it share.
void tracer::follow(std::uint32_t id) {
    const node n = nodes_[id];
    const std::uint16_t address = n.address;
    const op_info& info = op_table()[n.opcode];
    const bank_state& banks = states_[n.banks];
    const int b1 = n.length >= 2 ? byte_at(banks, static_cast<std::uint16_t>(address + 1)) : 0;
    const int b2 = n.length >= 3 ? byte_at(banks, static_cast<std::uint16_t>(address + 2)) : 0;
    const auto lo = static_cast<std::uint8_t>(b1);
    const auto hi = static_cast<std::uint8_t>(b2);
    const auto operand = static_cast<std::uint16_t>(lo | (hi << 8));
    const std::int16_t own_bank = banks.window[(address - 0x8000U) / 8192];
    path_state s = in_[id];
    bool pulled_beyond = false;
    apply(s, n, lo, hi, pulled_beyond);
    keep_window(s.banks, address, own_bank);
    const auto next = static_cast<std::uint16_t>(address + n.length);
    const auto go = [&](std::uint16_t to, const path_state& st, edge_kind kind, std::uint32_t aux = 0) {
        work nw;
        nw.address = to;
        nw.state = st;
        nw.from = id;
        nw.kind = kind;
        nw.aux = aux;
        // Straight-line code stays at the top, so that a routine is followed
        // to its end before what it calls.
        pending_.push_back(nw);
    };
    // A path that would wrap past $FFFF into RAM is no code.
    const bool next_in_rom = address + n.length <= 0xFFFF;
    switch (info.kind.flow) {
        case transfer::none:
            if (next_in_rom) {
                go(next, s, edge_kind::next);
            } else {
                nodes_[id].bad_self = true;
            }
            break;
        case transfer::branch: {
            const auto target = static_cast<std::uint16_t>(next + static_cast<std::int8_t>(lo));
            std::int8_t flag = -1;
            bool when = true;
            switch (n.opcode) {
                case 0x10:
                    flag = s.n;
                    when = false;
                    break;                     // BPL
                case 0x30: flag = s.n; break;  // BMI
                case 0x50:
                    flag = s.v;
                    when = false;
                    break;                     // BVC
                case 0x70: flag = s.v; break;  // BVS
                case 0x90:
                    flag = s.c;
                    when = false;
                    break;                     // BCC
                case 0xB0: flag = s.c; break;  // BCS
                case 0xD0:
                    flag = s.z;
                    when = false;
                    break;                     // BNE
                case 0xF0: flag = s.z; break;  // BEQ
                default: break;
            }
            if (flag < 0) {
                if (next_in_rom) go(next, s, edge_kind::branch_next);
                go(target, s, edge_kind::branch_target);
            } else if ((flag != 0) == when) {
                go(target, s, edge_kind::branch_target);
            } else if (next_in_rom) {
                go(next, s, edge_kind::next);
            }
            break;
        }
        case transfer::jump: go(layout().canonical(operand), s, edge_kind::jump_target); break;
        case transfer::jump_indirect: resolve_indirect(n, id, s, operand); break;
        case transfer::call: {
            path_state callee = s;
            callee.depth = 0;
            path_state after = s;
            if (!simulate_call(after, layout().canonical(operand))) {
                after.forget_registers();
                after.depth = s.depth;
                for (int win = 0; win < 4; ++win)
                    if (layout().fixed[win] < 0) after.banks.window[win] = -1;
                after.banks.shift_count = -1;
            }
            keep_window(after.banks, address, own_bank);
            calls_.push_back({layout().canonical(operand), callee.banks.key()});
            if (next_in_rom) go(next, after, edge_kind::call_next, static_cast<std::uint32_t>(calls_.size() - 1));
            go(layout().canonical(operand), callee, edge_kind::call_target);
            break;
        }
        case transfer::return_from_call: resolve_rts(n, id, s); break;
        case transfer::return_from_interrupt:
            // The status and an address pushed just before: a jump.
            if (s.depth >= 3 && s.stack[s.depth - 2].known() >= 0 && s.stack[s.depth - 3].known() >= 0) {
                path_state after = s;
                after.depth = static_cast<std::uint8_t>(s.depth - 3);
                go(layout().canonical(
                       static_cast<std::uint16_t>(s.stack[s.depth - 2].byte | (s.stack[s.depth - 3].byte << 8))),
                   after, edge_kind::jump_target);
            }
            break;
        case transfer::brk: break;
    }
}

// One instruction's effect on the registers, flags, stack, RAM and banks.
void tracer::apply(path_state& s, const node& n, std::uint8_t b1, std::uint8_t b2, bool& pulled_beyond) const {
    const op_info& info = op_table()[n.opcode];
    // A transfer changes no register; where it goes is the caller's to follow.
    if (info.kind.flow != transfer::none) return;
    const addressing mode = info.kind.mode;
    const auto address = static_cast<std::uint16_t>(b1 | (b2 << 8));
    const bool absolute =
        mode == addressing::absolute || mode == addressing::absolute_x || mode == addressing::absolute_y;
    const bool direct = mode == addressing::zero_page || mode == addressing::absolute;
    const std::uint16_t where = mode == addressing::zero_page ? b1 : address;
    const auto load = [&](char index) -> value {
        if (mode == addressing::immediate) return value::constant(b1);
        if ((mode == addressing::absolute_x || mode == addressing::absolute_y) && address >= 0x8000) {
            value t;
            t.is = value::kind::table_byte;
            t.index = mode == addressing::absolute_x ? 'X' : 'Y';
            t.base = address;
            return t;
        }
        (void)index;
        if (direct && is_ram(where)) return s.read_ram(where);
        return {};
    };
    const auto store = [&](const value& r) {
        if (absolute && address >= 0x8000) {
            write_register(layout(), s.banks, address, r.known());
        } else if (direct && is_ram(where)) {
            s.write_ram(where, r);
        } else if (mode == addressing::zero_page_x || mode == addressing::zero_page_y) {
            s.forget_ram(0, 0xFF);
        } else if (absolute) {
            s.forget_ram(address, static_cast<std::uint16_t>(std::min(address + 0xFF, 0xFFFF)));
        } else {
            s.ram_count = 0;  // through a pointer: anywhere
        }
    };
    const auto shift = [&](bool left, bool rotate) {
        if (mode == addressing::accumulator) {
            const int a = s.a.known();
            if (a < 0 || (rotate && s.c < 0)) {
                s.a = {};
                s.c = -1;
            } else {
                const int carry_in = rotate ? s.c : 0;
                s.c = static_cast<std::int8_t>(left ? (a >> 7) & 1 : a & 1);
                s.a = value::constant(left ? ((a << 1) | carry_in) & 0xFF : (a >> 1) | (carry_in << 7));
            }
            s.set_zn(s.a);
            return;
        }
        store({});
        if (absolute && address >= 0x8000) write_register(layout(), s.banks, address, -1);
        s.c = s.z = s.n = -1;
    };
    const auto count = [&](value& r, int by) {
        const int k = r.known();
        r = k < 0 ? value{} : value::constant((k + by) & 0xFF);
        s.set_zn(r);
    };
    const auto logic = [&](int op) {
        const int a = s.a.known();
        const int m = mode == addressing::immediate ? b1 : -1;
        if (a >= 0 && m >= 0) {
            s.a = value::constant(op == 0 ? (a & m) : op == 1 ? (a | m) : (a ^ m));
        } else if (op == 0 && m == 0) {
            s.a = value::constant(0);
        } else {
            s.a = {};
        }
        s.set_zn(s.a);
    };
    switch (info.what) {
        case step::load_a:
            s.a = load('A');
            s.set_zn(s.a);
            if (mode != addressing::immediate) s.z = s.n = -1;
            break;
        case step::load_x:
            s.x = load('X');
            s.set_zn(s.x);
            if (mode != addressing::immediate) s.z = s.n = -1;
            break;
        case step::load_y:
            s.y = load('Y');
            s.set_zn(s.y);
            if (mode != addressing::immediate) s.z = s.n = -1;
            break;
        case step::store_a: store(s.a); break;
        case step::store_x: store(s.x); break;
        case step::store_y: store(s.y); break;
        case step::tax:
            s.x = s.a;
            s.set_zn(s.x);
            break;
        case step::tay:
            s.y = s.a;
            s.set_zn(s.y);
            break;
        case step::txa:
            s.a = s.x;
            s.set_zn(s.a);
            break;
        case step::tya:
            s.a = s.y;
            s.set_zn(s.a);
            break;
        case step::tsx:
            s.x = {};
            s.z = s.n = -1;
            pulled_beyond = true;
            break;
        case step::pha: s.push(s.a); break;
        case step::php: s.push({}); break;
        case step::pla:
            s.a = s.pop(pulled_beyond);
            s.set_zn(s.a);
            s.z = s.n = -1;
            break;
        case step::plp:
            s.pop(pulled_beyond);
            s.c = s.z = s.n = s.v = -1;
            break;
        case step::shift_left: shift(true, false); break;
        case step::shift_right: shift(false, false); break;
        case step::rotate_left: shift(true, true); break;
        case step::rotate_right: shift(false, true); break;
        case step::inc_x: count(s.x, 1); break;
        case step::inc_y: count(s.y, 1); break;
        case step::dec_x: count(s.x, -1); break;
        case step::dec_y: count(s.y, -1); break;
        case step::clc: s.c = 0; break;
        case step::sec: s.c = 1; break;
        case step::clv: s.v = 0; break;
        case step::and_a: logic(0); break;
        case step::or_a: logic(1); break;
        case step::xor_a: logic(2); break;
        case step::arithmetic:
            s.a = {};
            s.c = s.z = s.n = s.v = -1;
            break;
        case step::compare: s.c = s.z = s.n = -1; break;
        case step::bit: s.z = s.n = s.v = -1; break;
        case step::modify:
            store({});
            if (absolute && address >= 0x8000) write_register(layout(), s.banks, address, -1);
            s.z = s.n = -1;
            break;
        case step::no_effect: break;
        case step::other: s.forget_registers(); break;
    }
}

// A short routine with no branch, jump or call that ends at RTS (a bank
// switch, most often) is run in place, so that what it chooses is known
// after the JSR. False for any other routine.
bool tracer::simulate_call(path_state& s, std::uint16_t target) const {
    path_state t = s;
    t.depth = 0;
    std::uint16_t at = target;
    for (int steps = 0; steps < 32; ++steps) {
        const std::int64_t prg = prg_offset(layout(), t.banks, at);
        if (prg < 0) return false;
        const std::uint8_t opcode = prg_[static_cast<std::size_t>(prg)];
        const op_info& info = op_table()[opcode];
        if (info.kind.length == 0) return false;
        if (info.kind.flow == transfer::return_from_call) {
            t.depth = s.depth;
            t.stack = s.stack;
            s = t;
            return true;
        }
        if (info.kind.flow != transfer::none) return false;
        const int b1 = info.kind.length >= 2 ? byte_at(t.banks, static_cast<std::uint16_t>(at + 1)) : 0;
        const int b2 = info.kind.length >= 3 ? byte_at(t.banks, static_cast<std::uint16_t>(at + 2)) : 0;
        if (b1 < 0 || b2 < 0) return false;
        node n;
        n.opcode = opcode;
        bool pulled = false;
        const std::int16_t own = t.banks.window[(at - 0x8000U) / 8192];
        apply(t, n, static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2), pulled);
        if (pulled) return false;  // it reads its own return address
        keep_window(t.banks, at, own);
        at = static_cast<std::uint16_t>(at + info.kind.length);
    }
    return false;
}

void tracer::resolve_indirect(const node& n, std::uint32_t id, const path_state& s, std::uint16_t pointer) {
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
        work w;
        w.address = layout().canonical(static_cast<std::uint16_t>(lo.byte | (hi.byte << 8)));
        w.state = s;
        w.from = id;
        w.kind = edge_kind::jump_target;
        pending_.push_back(w);
        return;
    }
    if (lo.is == value::kind::table_byte && hi.is == value::kind::table_byte && lo.index == hi.index) {
        add_table(id, s, hi.base == lo.base + 1 ? table_kind::words : table_kind::low_bytes, lo, hi, false);
        return;
    }
    (void)n;
    nodes_[id].open_exit = true;
}

void tracer::resolve_rts(const node& n, std::uint32_t id, const path_state& s) {
    (void)n;
    if (s.depth < 2) return;
    const value lo = s.stack[s.depth - 1];
    const value hi = s.stack[s.depth - 2];
    if (lo.known() >= 0 && hi.known() >= 0) {
        work w;
        w.address = layout().canonical(static_cast<std::uint16_t>((lo.byte | (hi.byte << 8)) + 1));
        w.state = s;
        w.state.depth = static_cast<std::uint8_t>(s.depth - 2);
        w.from = id;
        w.kind = edge_kind::jump_target;
        pending_.push_back(w);
        return;
    }
    if (lo.is == value::kind::table_byte && hi.is == value::kind::table_byte && lo.index == hi.index)
        add_table(id, s, hi.base == lo.base + 1 ? table_kind::rts_words : table_kind::rts_low_bytes, lo, hi, true);
}

void tracer::add_table(std::uint32_t id, const path_state& s, table_kind kind, const value& lo, const value& hi,
                       bool rts) {
    table_rec t;
    t.kind = kind;
    t.lo_base = lo.base;
    t.hi_base = hi.base;
    const bool split = kind == table_kind::low_bytes || kind == table_kind::rts_low_bytes;
    const bool single = !rts && kind == table_kind::words && lo.index == 0;  // a vector in ROM
    const int stride = split ? 1 : 2;
    int most = single ? 1 : split ? 256 : 128;
    if (split && hi.base > lo.base) most = std::min(most, hi.base - lo.base);
    t.first_entry = static_cast<std::uint32_t>(entries_.size());
    const auto table_id = static_cast<std::uint32_t>(tables_.size());
    path_state entry_state = s;
    entry_state.forget_registers();
    entry_state.depth = 0;
    for (int i = 0; i < most; ++i) {
        const auto lo_at = static_cast<std::uint16_t>(lo.base + i * stride);
        const auto hi_at = static_cast<std::uint16_t>(hi.base + i * stride);
        if (lo.base + i * stride > 0xFFFF || hi.base + i * stride > 0xFFFF) break;
        const std::int64_t lo_prg = prg_offset(layout(), s.banks, lo_at);
        const std::int64_t hi_prg = prg_offset(layout(), s.banks, hi_at);
        if (lo_prg < 0 || hi_prg < 0) break;
        const auto target = static_cast<std::uint16_t>(
            (prg_[static_cast<std::size_t>(lo_prg)] | (prg_[static_cast<std::size_t>(hi_prg)] << 8)) + (rts ? 1 : 0));
        if (!single) {
            // An entry past the table's end points anywhere: the first that
            // points outside ROM or at no opcode ends it.
            const int first = byte_at(s.banks, layout().canonical(target));
            if (target < 0x8000 || first < 0 || op_table()[first].kind.length == 0 || first == 0x00) break;
        }
        if (i == 0) {
            t.lo_prg = static_cast<std::uint32_t>(lo_prg);
            t.hi_prg = static_cast<std::uint32_t>(hi_prg);
        }
        entries_.push_back({table_id, static_cast<std::uint32_t>(lo_prg), static_cast<std::uint32_t>(hi_prg)});
        ++t.entry_count;
        work w;
        w.address = layout().canonical(target);
        w.state = entry_state;
        w.from = id;
        w.kind = edge_kind::table_entry;
        w.aux = static_cast<std::uint32_t>(entries_.size() - 1);
        pending_.push_back(w);
    }
    if (t.entry_count > 0) {
        tables_.push_back(t);
    } else {
        nodes_[id].open_exit = true;
    }
}

// ---- judging what was explored --------------------------------------------------

void tracer::find_bad() {
    bad_.assign(nodes_.size(), 0);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        const node& n = nodes_[i];
        bool conflict = false;
        for (int k = 0; k < n.length && !conflict; ++k) conflict = n.prg + k < proven_.size() && proven_[n.prg + k];
        if ((n.bad_self || conflict) && !n.pinned) {
            bad_[i] = 1;
            stack.push_back(i);
        }
    }
    // Reverse must-edges: what leads straight into no code is none either.
    std::vector<std::uint32_t> start(nodes_.size() + 1, 0);
    for (const edge& e : edges_)
        if (must(e.kind) && e.from != no_node) ++start[e.to + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::uint32_t> preds(start.back());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (const edge& e : edges_)
        if (must(e.kind) && e.from != no_node) preds[fill[e.to]++] = e.from;
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        for (std::uint32_t p = start[i]; p < start[i + 1]; ++p) {
            const std::uint32_t from = preds[p];
            if (bad_[from] || nodes_[from].pinned) continue;
            bad_[from] = 1;
            stack.push_back(from);
        }
    }
}

// Which routines return to their caller: one that reaches a trusted RTS
// along its own paths (calls in between count where they return), and does
// not start by pulling its return address (a JSR followed by inline data).
void tracer::find_returns() {
    std::vector<std::uint32_t> start(nodes_.size() + 1, 0);
    for (const edge& e : edges_)
        if (e.from != no_node && e.kind != edge_kind::call_target) ++start[e.from + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::uint32_t> succ(start.back());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t k = 0; k < edges_.size(); ++k) {
        const edge& e = edges_[k];
        if (e.from != no_node && e.kind != edge_kind::call_target) succ[fill[e.from]++] = k;
    }
    // The callee of each call site.
    std::vector<std::uint32_t> callee(calls_.size(), no_node);
    for (std::size_t c = 0; c < calls_.size(); ++c) {
        const auto found = places_.find({calls_[c].callee_banks, calls_[c].callee_address});
        if (found != places_.end()) callee[c] = found->second;
    }
    pulls_.assign(nodes_.size(), 0);
    for (std::uint32_t c : callee) {
        if (c == no_node || pulls_[c]) continue;
        // The routine's first straight-line instructions.
        std::uint32_t at = c;
        for (int steps = 0; steps < 16 && at != no_node; ++steps) {
            const step what = op_table()[nodes_[at].opcode].what;
            const transfer flow = op_table()[nodes_[at].opcode].kind.flow;
            if (what == step::pla || what == step::plp || what == step::tsx) {
                pulls_[c] = 1;
                break;
            }
            if (what == step::pha || what == step::php || flow != transfer::none) break;
            std::uint32_t following = no_node;
            for (std::uint32_t p = start[at]; p < start[at + 1]; ++p)
                if (edges_[succ[p]].kind == edge_kind::next) following = edges_[succ[p]].to;
            at = following;
        }
    }
    returns_.assign(nodes_.size(), 0);
    std::vector<std::uint32_t> seen(nodes_.size(), 0);
    std::uint32_t mark_as = 0;
    std::vector<std::uint32_t> stack;
    bool changed = true;
    for (int round = 0; changed && round < 24; ++round) {
        changed = false;
        for (std::uint32_t c : callee) {
            if (c == no_node || returns_[c] || pulls_[c] || bad_[c]) continue;
            ++mark_as;
            stack.assign(1, c);
            seen[c] = mark_as;
            bool found = false;
            while (!stack.empty() && !found) {
                const std::uint32_t i = stack.back();
                stack.pop_back();
                if (op_table()[nodes_[i].opcode].kind.flow == transfer::return_from_call || nodes_[i].open_exit) {
                    found = true;
                    break;
                }
                for (std::uint32_t p = start[i]; p < start[i + 1]; ++p) {
                    const edge& e = edges_[succ[p]];
                    if (e.kind == edge_kind::call_next) {
                        const std::uint32_t inner = callee[e.aux];
                        if (inner != no_node && !returns_[inner]) continue;
                    }
                    if (bad_[e.to] || seen[e.to] == mark_as) continue;
                    seen[e.to] = mark_as;
                    stack.push_back(e.to);
                }
            }
            if (found) {
                returns_[c] = 1;
                changed = true;
            }
        }
    }
    // Kept for find_live.
    callee_ = std::move(callee);
}

// Each table holds entries up to the first whose target is no code, or
// whose bytes are code: past its end, a table is whatever follows it.
bool tracer::accept_tables() {
    std::vector<std::uint32_t> target(entries_.size(), no_node);
    for (const edge& e : edges_)
        if (e.kind == edge_kind::table_entry) target[e.aux] = e.to;
    bool changed = false;
    for (table_rec& t : tables_) {
        std::uint32_t accepted = 0;
        for (std::uint32_t i = 0; i < t.entry_count; ++i) {
            const std::uint32_t k = t.first_entry + i;
            const std::uint32_t to = target[k];
            if (to == no_node || bad_[to]) break;
            const table_entry_rec& e = entries_[k];
            if (!covered_.empty() && (covered_[e.lo_prg] || covered_[e.hi_prg])) break;
            ++accepted;
        }
        changed = changed || accepted != t.accepted;
        t.accepted = accepted;
    }
    return changed;
}

void tracer::find_live() {
    live_.assign(nodes_.size(), 0);
    std::vector<std::uint32_t> start(nodes_.size() + 1, 0);
    for (const edge& e : edges_)
        if (e.from != no_node) ++start[e.from + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::uint32_t> succ(start.back());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t k = 0; k < edges_.size(); ++k)
        if (edges_[k].from != no_node) succ[fill[edges_[k].from]++] = k;
    std::vector<std::uint32_t> stack;
    for (const edge& e : edges_)
        if (e.kind == edge_kind::root && !bad_[e.to] && !live_[e.to]) {
            live_[e.to] = 1;
            stack.push_back(e.to);
        }
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        for (std::uint32_t p = start[i]; p < start[i + 1]; ++p) {
            const edge& e = edges_[succ[p]];
            if (bad_[e.to] || live_[e.to]) continue;
            if (e.kind == edge_kind::call_next) {
                const std::uint32_t c = callee_[e.aux];
                if (c != no_node && (!returns_[c] || pulls_[c])) continue;
            }
            if (e.kind == edge_kind::table_entry) {
                const table_entry_rec& entry = entries_[e.aux];
                const table_rec& t = tables_[entry.table];
                if (e.aux >= t.first_entry + t.accepted) continue;
            }
            live_[e.to] = 1;
            stack.push_back(e.to);
        }
    }
}

// Bytes that trusted code reads as data (a non-indexed read with an
// absolute operand in ROM) and the tables' bytes are data. Code that
// overlaps them was not code after all; true when some did.
bool tracer::proven_data_conflicts() {
    std::vector<std::uint8_t> proven = proven_;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i]) continue;
        const node& n = nodes_[i];
        const op_info& info = op_table()[n.opcode];
        if (info.kind.mode != addressing::absolute || info.kind.operand != access::read) continue;
        const std::int64_t at = prg_offset(layout(), states_[n.banks], operand_of(n));
        if (at >= 0) proven[static_cast<std::size_t>(at)] = 1;
    }
    bool conflict = false;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i] || nodes_[i].pinned) continue;
        const node& n = nodes_[i];
        for (int k = 0; k < n.length; ++k) {
            if (n.prg + k < proven.size() && proven[n.prg + k] && !proven_[n.prg + k]) {
                nodes_[i].bad_self = true;
                conflict = true;
                break;
            }
        }
    }
    return conflict;
}

// Each judgement can undo code that an earlier one trusted, and so cut a
// table or free a byte of data; a few rounds settle it.
void tracer::judge() {
    bool tables_changed = true;
    for (int round = 0; round < 6; ++round) {
        find_bad();
        find_returns();
        tables_changed = accept_tables() || round == 0;
        find_live();
        covered_.assign(prg_.size(), 0);
        for (std::uint32_t i = 0; i < nodes_.size(); ++i)
            if (live_[i])
                for (int k = 0; k < nodes_[i].length && nodes_[i].prg + k < covered_.size(); ++k)
                    covered_[nodes_[i].prg + k] = 1;
        const bool conflicts = proven_data_conflicts();
        if (!conflicts && !tables_changed) break;
    }
}

// The banks (of the layout's unit) where the bytes at `target` decode as a
// plausible routine: no undocumented opcode or BRK before an RTS, RTI or JMP.
std::vector<int> tracer::candidates(std::uint16_t target, const unresolved_rec& u) const {
    std::vector<int> found;
    if (u.outside_rom || layout().units() <= 0) return found;
    const std::uint32_t unit = layout().unit_bytes();
    const std::uint32_t within = (target - 0x8000U) % unit;
    for (int bank = 0; bank < layout().units(); ++bank) {
        std::uint64_t at = std::uint64_t(bank) * unit + within;
        bool good = false;
        for (int steps = 0; steps < 24 && at < prg_.size(); ++steps) {
            const op_info& info = op_table()[prg_[at]];
            if (info.kind.length == 0 || info.kind.flow == transfer::brk) break;
            if (info.kind.flow == transfer::return_from_call || info.kind.flow == transfer::return_from_interrupt ||
                info.kind.flow == transfer::jump || info.kind.flow == transfer::jump_indirect || steps == 23) {
                good = at + info.kind.length <= prg_.size();
                break;
            }
            at += info.kind.length;
        }
        if (good) found.push_back(bank);
    }
    return found;
}

void tracer::collect() {
    const std::uint64_t base = result_.header.prg_start;
    std::vector<std::uint8_t>& marks = result_.marks;
    const auto window_of = [](std::uint16_t address) {
        return static_cast<std::uint8_t>(((address - 0x8000U) >> 13) << 2);
    };
    // Code, and what it reads.
    std::vector<std::uint8_t> taken(prg_.size(), 0);
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i]) continue;
        const node& n = nodes_[i];
        if (!taken[n.prg]) {
            taken[n.prg] = 1;
            result_.instructions.push_back({static_cast<std::uint32_t>(base + n.prg), n.address,
                                            static_cast<std::uint16_t>(n.prg / 16384), n.length});
        }
        for (int k = 0; k < n.length; ++k) {
            std::uint8_t& m = marks[n.prg + k];
            if ((m & mark::code) == 0)
                m = static_cast<std::uint8_t>((m & ~mark::window_bits) |
                                              window_of(static_cast<std::uint16_t>(n.address + k)));
            m |= mark::code;
        }
        marks[n.prg] |= mark::opcode;
    }
    std::sort(result_.instructions.begin(), result_.instructions.end(),
              [](const traced_instruction& a, const traced_instruction& b) { return a.offset < b.offset; });
    // Data: what trusted code reads with an absolute operand in ROM, where
    // the bank is known.
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i]) continue;
        const node& n = nodes_[i];
        const op_info& info = op_table()[n.opcode];
        const addressing mode = info.kind.mode;
        if (info.kind.operand != access::read ||
            (mode != addressing::absolute && mode != addressing::absolute_x && mode != addressing::absolute_y))
            continue;
        // An indexed read names where its table starts, or a byte before it
        // (LDA table-1,X): only a byte no code holds is taken for data.
        const std::uint16_t address = operand_of(n);
        const std::int64_t at = prg_offset(layout(), states_[n.banks], address);
        if (at < 0) continue;
        std::uint8_t& m = marks[static_cast<std::size_t>(at)];
        if (m & mark::code) continue;
        if ((m & mark::data) == 0) m = static_cast<std::uint8_t>((m & ~mark::window_bits) | window_of(address));
        m |= mark::data;
    }
    for (std::size_t i = 0; i < proven_.size(); ++i)
        if (proven_[i] && (marks[i] & mark::code) == 0) marks[i] |= mark::data;
    // The vectors' bytes are a table.
    for (const address_table& t : result_.tables)
        for (std::uint32_t k = 0; k < t.size; ++k)
            marks[t.offset - base + k] |= mark::table | window_of(static_cast<std::uint16_t>(t.address + k));
    // Tables.
    for (const table_rec& t : tables_) {
        if (t.accepted == 0) continue;
        const bool split = t.kind == table_kind::low_bytes || t.kind == table_kind::rts_low_bytes;
        const std::uint32_t n = t.accepted;
        const auto add = [&](std::uint32_t prg, std::uint16_t address, std::uint32_t size, table_kind kind) {
            result_.tables.push_back({static_cast<std::uint32_t>(base + prg), address, size, kind});
            for (std::uint32_t k = 0; k < size && prg + k < marks.size(); ++k) {
                std::uint8_t& m = marks[prg + k];
                if (m & mark::code) continue;
                m = static_cast<std::uint8_t>((m & ~mark::window_bits) |
                                              window_of(static_cast<std::uint16_t>(address + k)) | mark::data |
                                              mark::table);
            }
        };
        if (split) {
            add(t.lo_prg, t.lo_base, n, t.kind);
            add(t.hi_prg, t.hi_base, n,
                t.kind == table_kind::low_bytes ? table_kind::high_bytes : table_kind::rts_high_bytes);
        } else {
            add(t.lo_prg, t.lo_base, 2 * n, t.kind);
        }
    }
    std::sort(result_.tables.begin(), result_.tables.end(), [](const address_table& a, const address_table& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.size > b.size;
    });
    result_.tables.erase(
        std::unique(result_.tables.begin(), result_.tables.end(),
                    [](const address_table& a, const address_table& b) { return a.offset == b.offset; }),
        result_.tables.end());
    // References to trusted code from trusted code.
    for (const edge& e : edges_) {
        if (!live_[e.to]) continue;
        const node& to = nodes_[e.to];
        reference r;
        r.to = static_cast<std::uint32_t>(base + to.prg);
        r.to_address = to.address;
        if (e.kind == edge_kind::root) {
            const int entry = roots_[e.aux].entry;
            if (entry < 0) {
                r.kind = reference_kind::logged;
                r.from = r.to;
            } else {
                r.kind = reference_kind::vector;
                const std::int64_t at = prg_offset(layout(), power_on(layout()), result_.entries[entry].vector);
                r.from = static_cast<std::uint32_t>(base + (at < 0 ? 0 : at));
                result_.entries[entry].traced = true;
            }
            result_.references.push_back(r);
            continue;
        }
        if (e.from == no_node || !live_[e.from]) continue;
        r.from = static_cast<std::uint32_t>(base + nodes_[e.from].prg);
        switch (e.kind) {
            case edge_kind::branch_target: r.kind = reference_kind::branch; break;
            case edge_kind::call_target: r.kind = reference_kind::call; break;
            case edge_kind::jump_target: r.kind = reference_kind::jump; break;
            case edge_kind::table_entry: {
                const table_rec& t = tables_[entries_[e.aux].table];
                if (e.aux >= t.first_entry + t.accepted) continue;
                r.kind = reference_kind::table;
                r.from = static_cast<std::uint32_t>(base + entries_[e.aux].lo_prg);
                for (int k = 0; k < to.length; ++k) marks[to.prg + k] |= mark::indirect_code;
                break;
            }
            default: continue;
        }
        result_.references.push_back(r);
    }
    std::sort(result_.references.begin(), result_.references.end(), [](const reference& a, const reference& b) {
        return a.to != b.to ? a.to < b.to : a.from != b.from ? a.from < b.from : a.kind < b.kind;
    });
    result_.references.erase(std::unique(result_.references.begin(), result_.references.end()),
                             result_.references.end());
    // What could not be followed, from trusted code.
    for (const unresolved_rec& u : unresolved_) {
        if (!live_[u.node]) continue;
        unresolved_transfer t;
        t.from = static_cast<std::uint32_t>(base + nodes_[u.node].prg);
        t.target = u.target;
        t.kind = u.kind;
        t.outside_rom = u.outside_rom;
        t.candidates = candidates(u.target, u);
        result_.unresolved.push_back(std::move(t));
    }
    std::sort(result_.unresolved.begin(), result_.unresolved.end(),
              [](const unresolved_transfer& a, const unresolved_transfer& b) {
                  return a.from != b.from ? a.from < b.from : a.target < b.target;
              });
    result_.unresolved.erase(std::unique(result_.unresolved.begin(), result_.unresolved.end(),
                                         [](const unresolved_transfer& a, const unresolved_transfer& b) {
                                             return a.from == b.from && a.target == b.target;
                                         }),
                             result_.unresolved.end());
}

trace_result tracer::run() {
    proven_.assign(prg_.size(), 0);
    if (!prg_.empty()) {
        add_vectors();
        add_logged_entries();
        explore();
        judge();
        collect();
    } else {
        for (std::string_view name : {"reset", "nmi", "irq"}) {
            entry_point e;
            e.name = name;
            e.vector = name == "reset" ? 0xFFFC : name == "nmi" ? 0xFFFA : 0xFFFE;
            result_.entries.push_back(e);
        }
    }
    return std::move(result_);
}

}  // namespace

const traced_instruction* trace_result::instruction_at(std::uint64_t offset) const {
    const auto it = std::lower_bound(instructions.begin(), instructions.end(), offset,
                                     [](const traced_instruction& t, std::uint64_t o) { return t.offset < o; });
    return it != instructions.end() && it->offset == offset ? &*it : nullptr;
}

std::span<const reference> trace_result::references_to(std::uint64_t offset) const {
    const auto first = std::lower_bound(references.begin(), references.end(), offset,
                                        [](const reference& r, std::uint64_t o) { return r.to < o; });
    auto last = first;
    while (last != references.end() && last->to == offset) ++last;
    return {first, last};
}

trace_result trace_rom(std::span<const std::uint8_t> file, const trace_options& options) {
    return tracer(file, options).run();
}

}  // namespace kovrel
