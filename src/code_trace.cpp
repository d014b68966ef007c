#include "code_trace.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>

#include "chunked_vector.hpp"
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
    const auto* found = std::find_if(names.begin(), names.end(), [&](const name_step& n) { return n.name == m; });
    return found == names.end() ? step::other : found->what;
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
    static value table(std::uint16_t base, char index) { return {kind::table_byte, 0, index, base}; }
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
            z = r.byte == 0 ? 1 : 0;
            n = (r.byte & 0x80) != 0 ? 1 : 0;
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

// The states of paths, each kept once: nodes that paths reach with the same
// registers, flags, pushes, RAM and banks (most of them, in straight-line
// code) share one copy instead of holding one each.
class state_pool {
public:
    std::uint32_t intern(path_state s) {
        tidy(s);
        if (2 * (states_.size() + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash_of(s) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == empty) {
                slots_[at] = static_cast<std::uint32_t>(states_.size());
                states_.push_back(s);
                return slots_[at];
            }
            if (identical(states_[slots_[at]], s)) return slots_[at];
        }
    }
    const path_state& operator[](std::uint32_t i) const { return states_[i]; }

private:
    static constexpr std::uint32_t empty = 0xFFFFFFFF;

    // What is past the pushes and the RAM entries in use, and the fields an
    // unknown value does not use, are no part of the state.
    static void tidy(path_state& s) {
        const auto clear = [](value& v) {
            if (v.is == value::kind::unknown) v = {};
        };
        clear(s.a);
        clear(s.x);
        clear(s.y);
        for (std::size_t i = 0; i < s.stack.size(); ++i) {
            if (i >= s.depth) s.stack[i] = {};
            clear(s.stack[i]);
        }
        for (std::size_t i = 0; i < s.ram.size(); ++i) {
            if (i >= s.ram_count) s.ram[i] = {};
            clear(s.ram[i].second);
        }
    }
    static std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001B3ULL; }
    static std::uint64_t of(const value& v) {
        return static_cast<std::uint64_t>(v.is) | (std::uint64_t{v.byte} << 8) |
               (std::uint64_t{static_cast<std::uint8_t>(v.index)} << 16) | (std::uint64_t{v.base} << 24);
    }
    static std::uint64_t hash_of(const path_state& s) {
        std::uint64_t h = 0xCBF29CE484222325ULL;
        h = mix(mix(mix(h, of(s.a)), of(s.x)), of(s.y));
        h = mix(h, static_cast<std::uint8_t>(s.c) | (static_cast<std::uint8_t>(s.z) << 8) |
                       (static_cast<std::uint8_t>(s.n) << 16) |
                       (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s.v)) << 24));
        h = mix(h, s.depth | (s.ram_count << 8));
        for (std::uint8_t i = 0; i < s.depth; ++i) h = mix(h, of(s.stack[i]));
        for (std::uint8_t i = 0; i < s.ram_count; ++i)
            h = mix(h, of(s.ram[i].second) ^ (std::uint64_t{s.ram[i].first} << 48));
        h = mix(h, s.banks.key());
        h = mix(h, static_cast<std::uint16_t>(s.banks.r6) |
                       (static_cast<std::uint32_t>(static_cast<std::uint16_t>(s.banks.r7)) << 16));
        // A finish that lets every bit reach the low ones the slots are
        // chosen by (the banks sit in the high bits of theirs).
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDULL;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ULL;
        return h ^ (h >> 33);
    }
    static bool identical(const path_state& a, const path_state& b) {
        const auto same_value = [](const value& v, const value& w) {
            return v.is == w.is && v.byte == w.byte && v.index == w.index && v.base == w.base;
        };
        if (!same_value(a.a, b.a) || !same_value(a.x, b.x) || !same_value(a.y, b.y)) return false;
        if (a.c != b.c || a.z != b.z || a.n != b.n || a.v != b.v || a.depth != b.depth || a.ram_count != b.ram_count)
            return false;
        for (std::uint8_t i = 0; i < a.depth; ++i)
            if (!same_value(a.stack[i], b.stack[i])) return false;
        for (std::uint8_t i = 0; i < a.ram_count; ++i)
            if (a.ram[i].first != b.ram[i].first || !same_value(a.ram[i].second, b.ram[i].second)) return false;
        return a.banks == b.banks;
    }
    void grow() {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(64, 2 * slots_.size()), empty);
        const std::size_t mask = slots.size() - 1;
        for (std::uint32_t i = 0; i < states_.size(); ++i) {
            std::size_t at = hash_of(states_[i]) & mask;
            while (slots[at] != empty) at = (at + 1) & mask;
            slots[at] = i;
        }
        slots_ = std::move(slots);
    }

    std::vector<path_state> states_;
    std::vector<std::uint32_t> slots_;
};

// What a load puts in its register: an immediate, a byte of a table in ROM
// (indexed), or unknown. Not what this path wrote to RAM: an interrupt
// handler may write it in between (a loop that waits for the NMI to clear a
// flag would seem never to end).
value load(addressing mode, std::uint8_t b1, std::uint16_t address) {
    if (mode == addressing::immediate) return value::constant(b1);
    if ((mode == addressing::absolute_x || mode == addressing::absolute_y) && address >= 0x8000)
        return value::table(address, mode == addressing::absolute_x ? 'X' : 'Y');
    return {};
}

// A store of `r`: to RAM this path then knows, or to $8000-$FFFF, where the
// mapper takes it.
void store(const prg_layout& layout, path_state& s, addressing mode, std::uint8_t b1, std::uint16_t address,
           const value& r) {
    switch (mode) {
        case addressing::zero_page: s.write_ram(b1, r); return;
        case addressing::zero_page_x:
        case addressing::zero_page_y: s.forget_ram(0, 0xFF); return;
        case addressing::absolute:
        case addressing::absolute_x:
        case addressing::absolute_y: break;
        default: s.ram_count = 0; return;  // through a pointer: anywhere
    }
    if (address >= 0x8000) {
        write_register(layout, s.banks, address, r.known());
    } else if (mode == addressing::absolute && is_ram(address)) {
        s.write_ram(address, r);
    } else {
        s.forget_ram(address, static_cast<std::uint16_t>(std::min(address + 0xFF, 0xFFFF)));
    }
}

// ASL, LSR, ROL or ROR of the accumulator.
void shift_a(path_state& s, step what) {
    const bool left = what == step::shift_left || what == step::rotate_left;
    const bool rotate = what == step::rotate_left || what == step::rotate_right;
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
}

value plus(const value& r, int by) {
    const int k = r.known();
    return k < 0 ? value{} : value::constant((k + by) & 0xFF);
}

// AND, ORA or EOR of `a` with an immediate `m` (-1: not an immediate).
value logic(const value& a, step what, int m) {
    const int k = a.known();
    if (k >= 0 && m >= 0)
        return value::constant(what == step::and_a ? (k & m) : what == step::or_a ? (k | m) : (k ^ m));
    if (what == step::and_a && m == 0) return value::constant(0);
    return {};
}

// Whether a branch is taken: 1 or 0 where the flag it tests is known, -1
// where not. Bits 7-6 of a branch's opcode name the flag (N, V, C, Z), bit 5
// the value that takes it.
int branch_taken(std::uint8_t opcode, const path_state& s) {
    const std::array<std::int8_t, 4> flags = {s.n, s.v, s.c, s.z};
    const std::int8_t flag = flags[opcode >> 6];
    if (flag < 0) return -1;
    const bool when = (opcode & 0x20) != 0;
    return (flag != 0) == when ? 1 : 0;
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

// One instruction as a path reached it with one set of banks: there are
// millions in a large ROM, so it packs into 16 bytes.
struct node {
    std::uint32_t prg = 0;
    std::uint32_t banks = 0;  // the banks it runs with, an index into tracer::states_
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
    std::uint32_t accepted = 0;
    std::uint32_t node = 0;  // the JMP or RTS that goes through it
};

struct call_site {
    std::uint16_t callee_address = 0;
    std::uint32_t callee_banks = 0;  // an index into tracer::states_
};

// Edges by the node they leave or the node they reach: indices into the
// tracer's edges.
struct adjacency {
    std::vector<std::uint32_t> start;  // per node, then one past the last
    std::vector<std::uint32_t> edges;
    std::span<const std::uint32_t> of(std::uint32_t node) const {
        return {edges.data() + start[node], edges.data() + start[node + 1]};
    }
};

adjacency index_edges(const chunked_vector<node>& nodes, const chunked_vector<edge>& edges, bool by_target);
bool overlaps(const node& n, const std::vector<bool>& bytes);
std::uint8_t window_of(std::uint16_t address);
void mark_byte(std::uint8_t& m, std::uint8_t kind, std::uint16_t address);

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
    unresolved_reason reason = unresolved_reason::bank_not_known;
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
        const int reset_lo = byte_at(power_on(layout()), 0xFFFC);
        const int reset_hi = byte_at(power_on(layout()), 0xFFFD);
        if (reset_lo >= 0 && reset_hi >= 0)
            result_.layout.choose_mirror(static_cast<std::uint16_t>(reset_lo | (reset_hi << 8)));
        first_here_.resize((prg_.size() + here_span - 1) / here_span);
        node_limit_ = 16 * prg_.size() + 65536;
    }

    trace_result run();

private:
    const prg_layout& layout() const { return result_.layout; }

    int byte_at(const bank_state& banks, std::uint16_t address) const {
        const std::int64_t at = prg_offset(layout(), banks, address);
        return at < 0 ? -1 : prg_[static_cast<std::size_t>(at)];
    }

    // A write that switches the window the writing instruction sits in to a
    // bank it names runs on in that bank, as the CPU does (AxROM's
    // `STA $FF02 / JMP $9000`); to a bank it does not show, the code is
    // taken to run on where it is, rather than nowhere.
    static void keep_window(bank_state& banks, std::uint16_t address, std::int16_t bank) {
        std::int16_t& now = banks.window[(address - 0x8000U) / 8192];
        if (now < 0) now = bank;
    }

    void add_vectors();
    void read_log();
    bool logged_start(std::size_t i) const;
    void go_logged(std::size_t i, std::uint32_t root);
    void explore();
    void visit(const work& w);
    void nowhere(const work& w, std::uint16_t address);
    void link(const work& w, std::uint32_t to);
    std::uint32_t add_node(const work& w, std::uint32_t banks, std::uint16_t address, std::uint32_t prg);
    // The index of a set of banks in states_, added if it is new.
    std::uint32_t state_of(const bank_state& banks);
    // The node at `address` with the banks states_[banks], where PRG byte
    // `prg` is, or no_node.
    std::uint32_t node_at(std::uint32_t banks, std::uint16_t address, std::int64_t prg) const;
    bool readable(const node& n, const bank_state& banks) const;
    void go(std::uint32_t from, std::uint16_t to, const path_state& state, edge_kind kind, std::uint32_t aux = 0);
    void follow(std::uint32_t id);
    void follow_call(std::uint32_t id, const path_state& s, std::uint16_t target, std::int16_t own_bank,
                     std::optional<std::uint16_t> next);
    void resolve_rti(std::uint32_t id, const path_state& s);
    void apply(path_state& s, const node& n, std::uint8_t b1, std::uint8_t b2, bool& pulled_beyond) const;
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

    void judge();
    void find_bad();
    std::uint32_t next_of(std::uint32_t i) const;
    bool pulls_return(std::uint32_t entry) const;
    bool call_returns(const edge& e) const;
    bool reaches_return(std::uint32_t entry, std::vector<std::uint32_t>& seen, std::uint32_t round) const;
    void find_returns();
    bool accept_tables();
    bool open_edge(const edge& e) const;
    void find_live();
    bool proven_data_conflicts();
    // Edge k of the adjacency lists: a kept one, or one a node's
    // next_follows stands for.
    edge edge_at(std::uint32_t k) const {
        if (k < edges_.size()) return edges_[k];
        const auto from = static_cast<std::uint32_t>(k - edges_.size());
        return {from, from + 1, edge_kind::next, 0};
    }
    std::uint16_t operand_of(const node& n) const {
        return static_cast<std::uint16_t>(prg_[n.prg + 1] | (prg_[n.prg + 2] << 8));
    }
    bool plausible(std::uint64_t at) const;
    std::vector<int> candidates(std::uint16_t target, const unresolved_rec& u) const;
    void collect();
    void collect_code();
    std::int64_t pointer_read(std::uint32_t i) const;
    void collect_data();
    void add_table_range(std::uint32_t prg, std::uint16_t address, std::uint32_t size, table_kind kind);
    void collect_tables();
    std::optional<reference> reference_of(const edge& e);
    void collect_references();
    std::vector<bool> reached_straight() const;
    void collect_unresolved();

    std::span<const std::uint8_t> file_;
    trace_options options_;
    std::span<const std::uint8_t> prg_;
    trace_result result_;
    std::size_t node_limit_ = 0;

    chunked_vector<node> nodes_;
    state_pool paths_;
    chunked_vector<std::uint32_t> in_;  // per node: what the paths into it agree on, in paths_
    chunked_vector<edge> edges_;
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
    std::vector<bank_state> states_;
    std::unordered_map<std::uint64_t, std::uint32_t> state_index_;
    std::vector<work> pending_;
    std::vector<call_site> calls_;
    std::vector<table_rec> tables_;
    std::vector<table_entry_rec> entries_;
    std::vector<unresolved_rec> unresolved_;
    // The vectors' entries; a root's index past them is a run of logged code.
    struct root_rec {
        std::uint16_t address;
        bank_state banks;
        int entry;  // index into result_.entries
    };
    std::vector<root_rec> roots_;
    bool logged_root(std::uint32_t root) const { return root >= roots_.size(); }
    std::uint32_t first_run_root_ = edge::max_aux;  // the roots from here on are the run's
    // The run executed a documented instruction starting at PRG byte `prg`.
    bool ran(std::uint32_t prg) const {
        return options_.observed != nullptr && prg < options_.observed->marks.size() &&
               (options_.observed->marks[prg] & mark::opcode) != 0 && instruction_length(prg_[prg]) > 0;
    }

    // Judgement, one per node.
    adjacency from_edges_;
    adjacency to_edges_;
    std::vector<bool> bad_;
    std::vector<bool> live_;
    std::vector<bool> returns_;          // per routine's first node: it returns to its caller
    std::vector<bool> pulls_;            // per routine's first node: it starts by pulling its return address
    std::vector<bool> proven_;           // per PRG byte: proven data
    std::vector<std::uint32_t> callee_;  // per call site: the routine's first node, or no_node
    std::vector<bool> covered_;          // per PRG byte: part of trusted code, as last judged
    std::vector<bool> in_node_;          // per PRG byte, with a log: part of an instruction found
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
        for (int i = 0; i < 6; ++i) proven_[static_cast<std::size_t>(table_at) + i] = true;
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

// Bytes the log says were data are proven data.
void tracer::read_log() {
    const std::span<const std::uint8_t> log = options_.known_log;
    const std::size_t n = std::min(log.size(), prg_.size());
    for (std::size_t i = 0; i < n; ++i)
        if ((log[i] & mark::data) != 0 && (log[i] & mark::code) == 0) proven_[i] = true;
    if (options_.observed == nullptr) return;
    const std::vector<std::uint8_t>& seen = options_.observed->marks;
    for (std::size_t i = 0; i < std::min(seen.size(), prg_.size()); ++i)
        if ((seen[i] & mark::data) != 0 && (seen[i] & mark::code) == 0) proven_[i] = true;
}

// Logged code at PRG byte `i` that no instruction found so far covers is an
// entry, in the window the log saw it in, with the banks that put it
// there: the start of a run of logged code, or logged code after a JMP or
// an RTS that the code before it does not lead to.
bool tracer::logged_start(std::size_t i) const { return (options_.known_log[i] & mark::code) != 0 && !in_node_[i]; }

void tracer::go_logged(std::size_t i, std::uint32_t root) {
    const int window = (options_.known_log[i] >> 2) & 3;
    path_state start;
    start.banks = power_on(layout());
    const int bank8 = static_cast<int>(i / 8192);
    start.banks.window[window] = static_cast<std::int16_t>(bank8);
    if (layout().unit_windows >= 2 && bank8 % 2 == window % 2)
        start.banks.window[window ^ 1] = static_cast<std::int16_t>(bank8 ^ 1);
    const auto address = static_cast<std::uint16_t>(0x8000 + window * 0x2000 + (i % 8192));
    go(no_node, layout().canonical(address), start, edge_kind::root, root);
}

// One entry at a time, each to the end of what it reaches, so that the
// work waiting stays as small as one entry's: the vectors, then each run of
// code the log holds, read from the log as they come (a log can hold
// millions: they are not listed first).
void tracer::explore() {
    if (!options_.known_log.empty()) in_node_.assign(prg_.size(), false);
    const auto drain = [this] {
        while (!pending_.empty()) {
            const work w = pending_.back();
            pending_.pop_back();
            visit(w);
        }
    };
    for (std::size_t r = 0; r < roots_.size(); ++r) {
        path_state start;
        start.banks = roots_[r].banks;
        go(no_node, roots_[r].address, start, edge_kind::root, static_cast<std::uint32_t>(r));
        drain();
    }
    auto root = static_cast<std::uint32_t>(roots_.size());
    const std::size_t n = std::min(options_.known_log.size(), prg_.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!logged_start(i)) continue;
        go_logged(i, root++);
        drain();
    }
    first_run_root_ = root;
    if (options_.observed == nullptr) return;
    // What the run executed, with the banks it ran with. An undocumented
    // opcode it ran is no instruction the outputs can write: what follows
    // it is an entry of its own.
    for (const run_entry& e : options_.observed->entries) {
        const std::uint32_t at = root++;
        if (e.prg >= prg_.size() || instruction_length(prg_[e.prg]) == 0) continue;
        path_state start;
        start.banks = e.banks;
        go(no_node, layout().canonical(e.address), start, edge_kind::root, at);
        drain();
    }
}

void tracer::unresolved(std::uint32_t id, std::uint16_t target, reference_kind kind, unresolved_reason reason) {
    if (id != no_node) unresolved_.push_back({id, target, kind, reason});
}

void tracer::visit(const work& w) {
    const std::uint16_t address = layout().canonical(w.address);
    const std::int64_t prg = address < 0x8000 ? -1 : prg_offset(layout(), w.state.banks, address);
    if (prg < 0) {
        nowhere(w, address);
        return;
    }
    const std::uint32_t banks = state_of(w.state.banks);
    if (const std::uint32_t id = node_at(banks, address, prg); id != no_node) {
        link(w, id);
        // What an emulator saw run is code, also where a path got there first.
        if (w.kind == edge_kind::root && logged_root(w.aux) && readable(nodes_[id], w.state.banks))
            nodes_[id].pinned = true;
        // Paths that meet share what they agree on; where that is less than
        // before, the instruction is followed again (a loop's counter, say,
        // is known only on its first way round).
        if (nodes_[id].bad_self) return;
        path_state shared = paths_[in_[id]];
        if (!meet(shared, w.state)) return;
        in_[id] = paths_.intern(shared);
        follow(id);
        return;
    }
    if (nodes_.size() >= node_limit_) return;
    const std::uint32_t id = add_node(w, banks, address, static_cast<std::uint32_t>(prg));
    link(w, id);
    if (!nodes_[id].bad_self) follow(id);
}

// Outside ROM, or in a window whose bank is not known. A path that falls or
// branches there is taken to be no code; a call or jump there is left for a
// person, with the banks it could mean.
void tracer::nowhere(const work& w, std::uint16_t address) {
    if (w.kind == edge_kind::call_target || w.kind == edge_kind::jump_target || w.kind == edge_kind::table_entry) {
        const reference_kind kind = w.kind == edge_kind::call_target   ? reference_kind::call
                                    : w.kind == edge_kind::table_entry ? reference_kind::table
                                                                       : reference_kind::jump;
        unresolved(w.from, address, kind,
                   address < 0x8000 ? unresolved_reason::outside_rom : unresolved_reason::bank_not_known);
        if (w.from != no_node && kind != reference_kind::call) nodes_[w.from].open_exit = true;
    } else if (w.from != no_node && (w.kind == edge_kind::next || w.kind == edge_kind::branch_target)) {
        nodes_[w.from].bad_self = true;
    }
}

void tracer::link(const work& w, std::uint32_t to) {
    // An index past what an edge holds is past any real program's count of
    // calls, table entries or roots: such an edge is left out, and with it
    // only what nothing else reaches.
    if (w.aux > edge::max_aux) return;
    if (w.kind == edge_kind::next && w.from != no_node && to == w.from + 1) {
        nodes_[w.from].next_follows = true;
        return;
    }
    if (w.from != no_node || w.kind == edge_kind::root) edges_.push_back(edge(w.from, to, w.kind, w.aux));
}

std::uint32_t tracer::state_of(const bank_state& banks) {
    const auto [state, added] = state_index_.try_emplace(banks.key(), static_cast<std::uint32_t>(states_.size()));
    if (added) states_.push_back(banks);
    return state->second;
}

std::uint32_t tracer::node_at(std::uint32_t banks, std::uint16_t address, std::int64_t prg) const {
    const auto at = static_cast<std::size_t>(prg);
    if (prg < 0 || first_here_[at / here_span].empty()) return no_node;
    for (std::uint32_t id = first_here_[at / here_span][at % here_span]; id != no_node; id = nodes_[id].next_here)
        if (nodes_[id].banks == banks && nodes_[id].address == address) return id;
    return no_node;
}

std::uint32_t tracer::add_node(const work& w, std::uint32_t banks, std::uint16_t address, std::uint32_t prg) {
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    node n;
    n.prg = prg;
    n.address = address;
    n.opcode = prg_[prg];
    const op_info& info = op_table()[n.opcode];
    n.length = static_cast<std::uint8_t>(std::max(info.kind.length, 1));
    n.banks = banks;
    n.next_here = first_here(prg);
    first_here(prg) = id;
    const bool whole = readable(n, w.state.banks);
    // A log is trusted for what ran, not for bytes that are not there; so is
    // each instruction the run executed, wherever a path meets it.
    n.pinned = whole && ((w.kind == edge_kind::root && logged_root(w.aux)) || ran(prg));
    n.bad_self = info.kind.length == 0 || info.kind.flow == transfer::brk || !whole;
    nodes_.push_back(n);
    in_.push_back(paths_.intern(n.bad_self ? path_state{} : w.state));
    if (!in_node_.empty())
        for (std::uint32_t k = 0; k < n.length && prg + k < in_node_.size(); ++k) in_node_[prg + k] = true;
    return id;
}

// All of an instruction's bytes are in ROM the trace can read, none past
// $FFFF, and each follows the one before in the file: every output holds an
// instruction as the bytes at its place, so one whose operand the CPU reads
// from another bank, across a window's end, is none.
bool tracer::readable(const node& n, const bank_state& banks) const {
    if (n.address + n.length - 1 > 0xFFFF) return false;
    for (int k = 1; k < n.length; ++k)
        if (prg_offset(layout(), banks, static_cast<std::uint16_t>(n.address + k)) != std::int64_t{n.prg} + k)
            return false;
    return true;
}

void tracer::go(std::uint32_t from, std::uint16_t to, const path_state& state, edge_kind kind, std::uint32_t aux) {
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
void tracer::follow(std::uint32_t id) {
    const node n = nodes_[id];
    const bank_state& banks = states_[n.banks];
    const auto lo =
        static_cast<std::uint8_t>(n.length >= 2 ? byte_at(banks, static_cast<std::uint16_t>(n.address + 1)) : 0);
    const auto hi =
        static_cast<std::uint8_t>(n.length >= 3 ? byte_at(banks, static_cast<std::uint16_t>(n.address + 2)) : 0);
    const auto operand = static_cast<std::uint16_t>(lo | (hi << 8));
    const std::int16_t own_bank = banks.window[(n.address - 0x8000U) / 8192];
    path_state s = paths_[in_[id]];
    bool pulled_beyond = false;
    apply(s, n, lo, hi, pulled_beyond);
    keep_window(s.banks, n.address, own_bank);
    const auto next = static_cast<std::uint16_t>(n.address + n.length);
    // A path that would wrap past $FFFF into RAM is no code.
    const bool next_in_rom = n.address + n.length <= 0xFFFF;
    switch (op_table()[n.opcode].kind.flow) {
        case transfer::none:
            if (next_in_rom) {
                go(id, next, s, edge_kind::next);
            } else {
                nodes_[id].bad_self = true;
            }
            break;
        case transfer::branch: {
            const auto target = static_cast<std::uint16_t>(next + static_cast<std::int8_t>(lo));
            const int taken = branch_taken(n.opcode, s);
            if (taken != 0) go(id, target, s, edge_kind::branch_target);
            if (taken != 1 && next_in_rom) go(id, next, s, taken < 0 ? edge_kind::branch_next : edge_kind::next);
            break;
        }
        case transfer::jump: go(id, layout().canonical(operand), s, edge_kind::jump_target); break;
        case transfer::jump_indirect: resolve_indirect(id, s, operand); break;
        case transfer::call:
            follow_call(id, s, layout().canonical(operand), own_bank,
                        next_in_rom ? next : std::optional<std::uint16_t>());
            break;
        case transfer::return_from_call: resolve_rts(id, s); break;
        case transfer::return_from_interrupt: resolve_rti(id, s); break;
        case transfer::brk: break;
    }
}

void tracer::follow_call(std::uint32_t id, const path_state& s, std::uint16_t target, std::int16_t own_bank,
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
            if (layout().fixed[w] < 0) after.banks.window[w] = -1;
        // Only MMC1 has a serial register the routine may have left part-way.
        if (layout().kind == board::mmc1) after.banks.shift_count = -1;
    }
    keep_window(after.banks, nodes_[id].address, own_bank);
    calls_.push_back({target, state_of(callee.banks)});
    if (next) go(id, *next, after, edge_kind::call_next, static_cast<std::uint32_t>(calls_.size() - 1));
    go(id, target, callee, edge_kind::call_target);
}

// The status and an address pushed just before an RTI: a jump.
void tracer::resolve_rti(std::uint32_t id, const path_state& s) {
    // With nothing pushed on the way, it returns from an interrupt.
    if (s.depth == 0) return;
    if (s.depth < 3 || s.stack[s.depth - 2].known() < 0 || s.stack[s.depth - 3].known() < 0) {
        unresolved(id, 0, reference_kind::jump, unresolved_reason::return_not_known);
        return;
    }
    path_state after = s;
    after.depth = static_cast<std::uint8_t>(s.depth - 3);
    const auto target = static_cast<std::uint16_t>(s.stack[s.depth - 2].byte | (s.stack[s.depth - 3].byte << 8));
    go(id, layout().canonical(target), after, edge_kind::jump_target);
}

// One instruction's effect on the registers, flags, stack, RAM and banks.
void tracer::apply(path_state& s, const node& n, std::uint8_t b1, std::uint8_t b2, bool& pulled_beyond) const {
    const op_info& info = op_table()[n.opcode];
    // A transfer changes no register; where it goes is the caller's to follow.
    if (info.kind.flow != transfer::none) return;
    const addressing mode = info.kind.mode;
    const auto address = static_cast<std::uint16_t>(b1 | (b2 << 8));
    const auto put = [&](const value& r) { store(layout(), s, mode, b1, address, r); };
    const auto transfer_to = [&](value& to, const value& from) {
        to = from;
        s.set_zn(to);
    };
    switch (info.what) {
        case step::load_a: transfer_to(s.a, load(mode, b1, address)); break;
        case step::load_x: transfer_to(s.x, load(mode, b1, address)); break;
        case step::load_y: transfer_to(s.y, load(mode, b1, address)); break;
        case step::store_a: put(s.a); break;
        case step::store_x: put(s.x); break;
        case step::store_y: put(s.y); break;
        case step::tax: transfer_to(s.x, s.a); break;
        case step::tay: transfer_to(s.y, s.a); break;
        case step::txa: transfer_to(s.a, s.x); break;
        case step::tya: transfer_to(s.a, s.y); break;
        case step::tsx:
            transfer_to(s.x, {});
            pulled_beyond = true;  // it reads the stack as memory
            break;
        case step::pha: s.push(s.a); break;
        case step::php: s.push({}); break;
        case step::pla: transfer_to(s.a, s.pop(pulled_beyond)); break;
        case step::plp:
            s.pop(pulled_beyond);
            s.c = s.z = s.n = s.v = -1;
            break;
        case step::shift_left:
        case step::shift_right:
        case step::rotate_left:
        case step::rotate_right:
            if (mode == addressing::accumulator) {
                shift_a(s, info.what);
            } else {
                put({});
                s.c = s.z = s.n = -1;
            }
            break;
        case step::inc_x: transfer_to(s.x, plus(s.x, 1)); break;
        case step::inc_y: transfer_to(s.y, plus(s.y, 1)); break;
        case step::dec_x: transfer_to(s.x, plus(s.x, -1)); break;
        case step::dec_y: transfer_to(s.y, plus(s.y, -1)); break;
        case step::clc: s.c = 0; break;
        case step::sec: s.c = 1; break;
        case step::clv: s.v = 0; break;
        case step::and_a:
        case step::or_a:
        case step::xor_a: transfer_to(s.a, logic(s.a, info.what, mode == addressing::immediate ? b1 : -1)); break;
        case step::arithmetic:
            s.a = {};
            s.c = s.z = s.n = s.v = -1;
            break;
        case step::compare: s.c = s.z = s.n = -1; break;
        case step::bit: s.z = s.n = s.v = -1; break;
        case step::modify:
            put({});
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

void tracer::resolve_indirect(std::uint32_t id, const path_state& s, std::uint16_t pointer) {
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
        go(id, layout().canonical(static_cast<std::uint16_t>(lo.byte | (hi.byte << 8))), s, edge_kind::jump_target);
        return;
    }
    if (lo.is == value::kind::table_byte && hi.is == value::kind::table_byte && lo.index == hi.index) {
        add_table(id, s, hi.base == lo.base + 1 ? table_kind::words : table_kind::low_bytes, lo, hi, false);
        return;
    }
    nodes_[id].open_exit = true;
    unresolved(id, pointer, reference_kind::jump, unresolved_reason::pointer_not_known);
}

void tracer::resolve_rts(std::uint32_t id, const path_state& s) {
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
        go(id, layout().canonical(static_cast<std::uint16_t>((lo.byte | (hi.byte << 8)) + 1)), after,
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
std::optional<tracer::table_read> tracer::read_entry(const bank_state& banks, std::uint16_t lo, std::uint16_t hi, int i,
                                                     int stride, bool rts) const {
    if (lo + i * stride > 0xFFFF || hi + i * stride > 0xFFFF) return std::nullopt;
    const std::int64_t lo_prg = prg_offset(layout(), banks, static_cast<std::uint16_t>(lo + i * stride));
    const std::int64_t hi_prg = prg_offset(layout(), banks, static_cast<std::uint16_t>(hi + i * stride));
    if (lo_prg < 0 || hi_prg < 0) return std::nullopt;
    const int word = prg_[static_cast<std::size_t>(lo_prg)] | (prg_[static_cast<std::size_t>(hi_prg)] << 8);
    return table_read{static_cast<std::uint32_t>(lo_prg), static_cast<std::uint32_t>(hi_prg),
                      layout().canonical(static_cast<std::uint16_t>(word + (rts ? 1 : 0)))};
}

// An entry past a table's end points anywhere: the first that points
// outside ROM, at no opcode or at a BRK ends it.
bool tracer::could_be_code(const bank_state& banks, std::uint16_t target) const {
    const int first = byte_at(banks, target);
    return target >= 0x8000 && first > 0 && op_table()[first].kind.length != 0;
}

void tracer::add_table(std::uint32_t id, const path_state& s, table_kind kind, const value& lo, const value& hi,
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
    t.first_entry = static_cast<std::uint32_t>(entries_.size());
    const auto table_id = static_cast<std::uint32_t>(tables_.size());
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
        entries_.push_back({table_id, entry->lo_prg, entry->hi_prg});
        ++t.entry_count;
        go(id, entry->target, entry_state, edge_kind::table_entry, static_cast<std::uint32_t>(entries_.size() - 1));
    }
    if (t.entry_count > 0) {
        tables_.push_back(t);
        return;
    }
    nodes_[id].open_exit = true;
    if (rts) {
        unresolved(id, 0, reference_kind::jump, unresolved_reason::return_not_known);
    } else {
        unresolved(id, lo.base, reference_kind::jump, unresolved_reason::pointer_not_known);
    }
}

// ---- judging what was explored --------------------------------------------------

// The edges kept and those a node's next_follows stands for (numbered from
// edges.size() on, by the node they leave), by where they leave or arrive.
adjacency index_edges(const chunked_vector<node>& nodes, const chunked_vector<edge>& edges, bool by_target) {
    adjacency a;
    a.start.assign(nodes.size() + 1, 0);
    const auto key = [&](const edge& e) { return by_target ? e.to : e.from; };
    const auto each = [&](const auto& take) {
        for (std::uint32_t k = 0; k < edges.size(); ++k)
            if (edges[k].from != no_node) take(key(edges[k]), k);
        const auto kept = static_cast<std::uint32_t>(edges.size());
        for (std::uint32_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].next_follows) take(by_target ? i + 1 : i, kept + i);
    };
    each([&](std::uint32_t at, std::uint32_t) { ++a.start[at + 1]; });
    for (std::size_t i = 1; i < a.start.size(); ++i) a.start[i] += a.start[i - 1];
    a.edges.resize(a.start.back());
    // Filled through the starts, which each move on by one to the next
    // node's, and are then put back.
    each([&](std::uint32_t at, std::uint32_t k) { a.edges[a.start[at]++] = k; });
    for (std::size_t i = a.start.size() - 1; i > 0; --i) a.start[i] = a.start[i - 1];
    a.start[0] = 0;
    return a;
}

bool overlaps(const node& n, const std::vector<bool>& bytes) {
    for (int k = 0; k < n.length; ++k)
        if (n.prg + k < bytes.size() && bytes[n.prg + k]) return true;
    return false;
}

void tracer::find_bad() {
    bad_.assign(nodes_.size(), false);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].pinned || !(nodes_[i].bad_self || overlaps(nodes_[i], proven_))) continue;
        bad_[i] = true;
        stack.push_back(i);
    }
    // What leads straight into no code is none either.
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        for (const std::uint32_t k : to_edges_.of(i)) {
            const edge e = edge_at(k);
            if (!must(e.kind()) || bad_[e.from] || nodes_[e.from].pinned) continue;
            bad_[e.from] = true;
            stack.push_back(e.from);
        }
    }
}

std::uint32_t tracer::next_of(std::uint32_t i) const {
    const std::span<const std::uint32_t> out = from_edges_.of(i);
    const auto found =
        std::find_if(out.begin(), out.end(), [&](std::uint32_t k) { return edge_at(k).kind() == edge_kind::next; });
    return found == out.end() ? no_node : edge_at(*found).to;
}

// A routine that starts by pulling its return address (a JSR followed by
// inline data) does not return to its caller.
bool tracer::pulls_return(std::uint32_t entry) const {
    std::uint32_t at = entry;
    for (int steps = 0; steps < 16 && at != no_node; ++steps) {
        const op_info& info = op_table()[nodes_[at].opcode];
        if (info.what == step::pla || info.what == step::plp || info.what == step::tsx) return true;
        if (info.what == step::pha || info.what == step::php || info.kind.flow != transfer::none) return false;
        at = next_of(at);
    }
    return false;
}

// Whether what follows a JSR is reached: where its routine returns.
bool tracer::call_returns(const edge& e) const {
    if (e.kind() != edge_kind::call_next) return true;
    const std::uint32_t c = callee_[e.aux()];
    return c == no_node || (returns_[c] && !pulls_[c]);
}

// Whether the routine at `entry` reaches a trusted RTS along its own paths
// (calls in between count where they return), or leaves for a place the
// trace cannot follow.
bool tracer::reaches_return(std::uint32_t entry, std::vector<std::uint32_t>& seen, std::uint32_t round) const {
    std::vector<std::uint32_t> stack{entry};
    seen[entry] = round;
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        if (op_table()[nodes_[i].opcode].kind.flow == transfer::return_from_call || nodes_[i].open_exit) return true;
        for (const std::uint32_t k : from_edges_.of(i)) {
            const edge e = edge_at(k);
            if (e.kind() == edge_kind::call_target || bad_[e.to] || seen[e.to] == round || !call_returns(e)) continue;
            seen[e.to] = round;
            stack.push_back(e.to);
        }
    }
    return false;
}

// Which routines return, until no more do: a routine may return only
// through a call to one found to return.
void tracer::find_returns() {
    returns_.assign(nodes_.size(), false);
    std::vector<std::uint32_t> seen(nodes_.size(), 0);
    std::uint32_t round = 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (const std::uint32_t c : callee_) {
            if (c == no_node || returns_[c] || pulls_[c] || bad_[c]) continue;
            if (!reaches_return(c, seen, ++round)) continue;
            returns_[c] = true;
            changed = true;
        }
    }
}

// Each table holds entries up to the first whose target is no code, or
// whose bytes are code: past its end, a table is whatever follows it.
bool tracer::accept_tables() {
    std::vector<std::uint32_t> target(entries_.size(), no_node);
    for (const edge& e : edges_)
        if (e.kind() == edge_kind::table_entry) target[e.aux()] = e.to;
    bool changed = false;
    for (table_rec& t : tables_) {
        std::uint32_t accepted = 0;
        while (accepted < t.entry_count) {
            const std::uint32_t k = t.first_entry + accepted;
            const table_entry_rec& e = entries_[k];
            if (target[k] == no_node || bad_[target[k]]) break;
            if (!covered_.empty() && (covered_[e.lo_prg] || covered_[e.hi_prg])) break;
            ++accepted;
        }
        changed = changed || accepted != t.accepted;
        t.accepted = accepted;
    }
    return changed;
}

// An edge trusted code may take: not into no code, not past a JSR whose
// routine does not return, and not to a table entry past the table's end.
bool tracer::open_edge(const edge& e) const {
    if (bad_[e.to] || !call_returns(e)) return false;
    if (e.kind() != edge_kind::table_entry) return true;
    const table_rec& t = tables_[entries_[e.aux()].table];
    return e.aux() < t.first_entry + t.accepted;
}

void tracer::find_live() {
    live_.assign(nodes_.size(), false);
    std::vector<std::uint32_t> stack;
    for (const edge& e : edges_) {
        if (e.kind() != edge_kind::root || bad_[e.to] || live_[e.to]) continue;
        live_[e.to] = true;
        stack.push_back(e.to);
    }
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        for (const std::uint32_t k : from_edges_.of(i)) {
            const edge e = edge_at(k);
            if (live_[e.to] || !open_edge(e)) continue;
            live_[e.to] = true;
            stack.push_back(e.to);
        }
    }
    covered_.assign(prg_.size(), false);
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i]) continue;
        for (int k = 0; k < nodes_[i].length && nodes_[i].prg + k < covered_.size(); ++k)
            covered_[nodes_[i].prg + k] = true;
    }
}

// Bytes that trusted code reads as data (a non-indexed read with an
// absolute operand in ROM) are data. Code that overlaps them was not code
// after all; true when some did.
bool tracer::proven_data_conflicts() {
    std::vector<bool> proven = proven_;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i]) continue;
        const node& n = nodes_[i];
        const op_info& info = op_table()[n.opcode];
        if (info.kind.mode != addressing::absolute || info.kind.operand != access::read) continue;
        const std::int64_t at = prg_offset(layout(), states_[n.banks], operand_of(n));
        if (at >= 0) proven[static_cast<std::size_t>(at)] = true;
    }
    bool conflict = false;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i] || nodes_[i].pinned || !overlaps(nodes_[i], proven)) continue;
        nodes_[i].bad_self = true;
        conflict = true;
    }
    return conflict;
}

// Each judgement can undo code that an earlier one trusted, and so cut a
// table or free a byte of data; a few rounds settle it.
void tracer::judge() {
    callee_.assign(calls_.size(), no_node);
    for (std::size_t c = 0; c < calls_.size(); ++c) {
        const call_site& call = calls_[c];
        const std::int64_t prg = prg_offset(layout(), states_[call.callee_banks], call.callee_address);
        callee_[c] = node_at(call.callee_banks, call.callee_address, prg);
    }
    // What each judgement needs, and no more: the nodes are all found.
    std::vector<std::vector<std::uint32_t>>().swap(first_here_);
    std::vector<bool>().swap(in_node_);
    std::vector<work>().swap(pending_);
    from_edges_ = index_edges(nodes_, edges_, false);
    to_edges_ = index_edges(nodes_, edges_, true);
    pulls_.assign(nodes_.size(), false);
    for (const std::uint32_t c : callee_)
        if (c != no_node) pulls_[c] = pulls_return(c);
    for (int round = 0; round < 6; ++round) {
        find_bad();
        find_returns();
        const bool tables_changed = accept_tables() || round == 0;
        find_live();
        if (!proven_data_conflicts() && !tables_changed) break;
    }
    from_edges_ = {};
    to_edges_ = {};
}

// Whether the bytes from `at` decode as a plausible routine: no
// undocumented opcode or BRK before an RTS, RTI or JMP, or for 24
// instructions.
bool tracer::plausible(std::uint64_t at) const {
    for (int steps = 0; steps < 24 && at < prg_.size(); ++steps) {
        const op_info& info = op_table()[prg_[at]];
        const transfer flow = info.kind.flow;
        if (info.kind.length == 0 || flow == transfer::brk) return false;
        if (flow == transfer::return_from_call || flow == transfer::return_from_interrupt || flow == transfer::jump ||
            flow == transfer::jump_indirect || steps == 23)
            return at + info.kind.length <= prg_.size();
        at += static_cast<std::uint64_t>(info.kind.length);
    }
    return false;
}

// The banks (of the layout's unit) where the bytes at `target` could be code.
std::vector<int> tracer::candidates(std::uint16_t target, const unresolved_rec& u) const {
    std::vector<int> found;
    if (u.reason != unresolved_reason::bank_not_known || layout().units() <= 0) return found;
    const std::uint32_t unit = layout().unit_bytes();
    const std::uint32_t within = (target - 0x8000U) % unit;
    for (int bank = 0; bank < layout().units(); ++bank)
        if (plausible(std::uint64_t(bank) * unit + within)) found.push_back(bank);
    return found;
}

std::uint8_t window_of(std::uint16_t address) { return static_cast<std::uint8_t>(((address - 0x8000U) >> 13) << 2); }

// Marks a byte as code or data seen in the window of `address`; code wins.
void mark_byte(std::uint8_t& m, std::uint8_t kind, std::uint16_t address) {
    if ((m & mark::code) != 0 && kind != mark::code) return;
    if ((m & (mark::code | mark::data)) == 0 || kind == mark::code)
        m = static_cast<std::uint8_t>((m & ~(mark::window_bits | mark::data)) | window_of(address));
    m |= kind;
}

void tracer::collect_code() {
    const std::uint64_t base = result_.header.prg_start;
    std::vector<bool> taken(prg_.size(), false);
    // Counted first, so that the list is made at its size, not grown to it.
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i] || taken[nodes_[i].prg]) continue;
        taken[nodes_[i].prg] = true;
        ++count;
    }
    result_.instructions.reserve(count);
    taken.assign(prg_.size(), false);
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i]) continue;
        const node& n = nodes_[i];
        if (!taken[n.prg]) {
            taken[n.prg] = true;
            result_.instructions.push_back({static_cast<std::uint32_t>(base + n.prg), n.address,
                                            static_cast<std::uint16_t>(n.prg / 16384), n.length});
        }
        for (int k = 0; k < n.length; ++k)
            mark_byte(result_.marks[n.prg + k], mark::code, static_cast<std::uint16_t>(n.address + k));
        result_.marks[n.prg] |= mark::opcode;
    }
    std::sort(result_.instructions.begin(), result_.instructions.end(),
              [](const traced_instruction& a, const traced_instruction& b) { return a.offset < b.offset; });
}

// Data: what trusted code reads with an absolute operand in ROM where the
// bank is known (an indexed read names where its table starts, or a byte
// before it, as in LDA table-1,X: only a byte no code holds is data), and
// what the log given said was data.
// Where a read through a pointer starts, LDA (ptr),Y with the pointer set
// from immediates on every path that reaches it; -1 where that is not known.
std::int64_t tracer::pointer_read(std::uint32_t i) const {
    const node& n = nodes_[i];
    const op_info& info = op_table()[n.opcode];
    if (info.kind.mode != addressing::indirect_indexed || info.kind.operand != access::read) return -1;
    const std::uint8_t zp = prg_[n.prg + 1];
    const path_state& in = paths_[in_[i]];
    const int lo = in.read_ram(zp).known();
    const int hi = in.read_ram(static_cast<std::uint8_t>(zp + 1)).known();
    if (lo < 0 || hi < 0) return -1;
    return lo | (hi << 8);
}

void tracer::collect_data() {
    const std::uint64_t base = result_.header.prg_start;
    const auto read = [&](const node& n, std::int64_t at, std::uint16_t address) {
        result_.reads.push_back(
            {static_cast<std::uint32_t>(base + n.prg), static_cast<std::uint32_t>(base + at), address});
    };
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        if (!live_[i]) continue;
        const node& n = nodes_[i];
        const op_info& info = op_table()[n.opcode];
        const addressing mode = info.kind.mode;
        const bool absolute =
            mode == addressing::absolute || mode == addressing::absolute_x || mode == addressing::absolute_y;
        if (info.kind.operand == access::read && absolute) {
            const std::uint16_t address = operand_of(n);
            const std::int64_t at = prg_offset(layout(), states_[n.banks], address);
            if (at >= 0) {
                mark_byte(result_.marks[static_cast<std::size_t>(at)], mark::data, address);
                read(n, at, address);
            }
        }
        if (const std::int64_t pointer = pointer_read(i); pointer >= 0) {
            const auto address = static_cast<std::uint16_t>(pointer);
            const std::int64_t at = prg_offset(layout(), states_[n.banks], address);
            if (at < 0) continue;
            read(n, at, address);
            std::uint8_t& m = result_.marks[static_cast<std::size_t>(at)];
            mark_byte(m, mark::data, address);
            if ((m & mark::code) == 0) m |= mark::indirect_data;
        }
    }
    for (std::size_t i = 0; i < proven_.size(); ++i)
        if (proven_[i] && (result_.marks[i] & mark::code) == 0) result_.marks[i] |= mark::data;
    std::sort(result_.reads.begin(), result_.reads.end(),
              [](const data_read& a, const data_read& b) { return a.to != b.to ? a.to < b.to : a.from < b.from; });
    // One instruction may run with more than one set of banks.
    result_.reads.erase(std::unique(result_.reads.begin(), result_.reads.end()), result_.reads.end());
}

void tracer::add_table_range(std::uint32_t prg, std::uint16_t address, std::uint32_t size, table_kind kind) {
    result_.tables.push_back({static_cast<std::uint32_t>(result_.header.prg_start + prg), address, size, kind});
    for (std::uint32_t k = 0; k < size && prg + k < result_.marks.size(); ++k) {
        std::uint8_t& m = result_.marks[prg + k];
        mark_byte(m, mark::data, static_cast<std::uint16_t>(address + k));
        if ((m & mark::code) == 0) m |= mark::table;
    }
}

void tracer::collect_tables() {
    // The vectors' table is there already.
    const std::vector<address_table> vectors = result_.tables;
    result_.tables.clear();
    for (const address_table& t : vectors)
        add_table_range(static_cast<std::uint32_t>(t.offset - result_.header.prg_start), t.address, t.size, t.kind);
    for (const table_rec& t : tables_) {
        if (t.accepted == 0) continue;
        if (t.kind == table_kind::words && t.hi_base != static_cast<std::uint16_t>(t.lo_base + 1)) {
            // JMP ($xxFF): the CPU takes the high byte from the start of the
            // same page, not from the next.
            add_table_range(t.lo_prg, t.lo_base, 1, table_kind::low_bytes);
            add_table_range(t.hi_prg, t.hi_base, 1, table_kind::high_bytes);
        } else if (t.kind == table_kind::low_bytes || t.kind == table_kind::rts_low_bytes) {
            add_table_range(t.lo_prg, t.lo_base, t.accepted, t.kind);
            add_table_range(t.hi_prg, t.hi_base, t.accepted,
                            t.kind == table_kind::low_bytes ? table_kind::high_bytes : table_kind::rts_high_bytes);
        } else {
            add_table_range(t.lo_prg, t.lo_base, 2 * t.accepted, t.kind);
        }
        if (live_[t.node])
            result_.dispatches.push_back({static_cast<std::uint32_t>(result_.header.prg_start + nodes_[t.node].prg),
                                          static_cast<std::uint32_t>(result_.header.prg_start + t.lo_prg)});
    }
    std::sort(result_.dispatches.begin(), result_.dispatches.end(), [](const dispatch& a, const dispatch& b) {
        return a.from != b.from ? a.from < b.from : a.table < b.table;
    });
    result_.dispatches.erase(std::unique(result_.dispatches.begin(), result_.dispatches.end()),
                             result_.dispatches.end());
    std::sort(result_.tables.begin(), result_.tables.end(), [](const address_table& a, const address_table& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.size > b.size;
    });
    result_.tables.erase(
        std::unique(result_.tables.begin(), result_.tables.end(),
                    [](const address_table& a, const address_table& b) { return a.offset == b.offset; }),
        result_.tables.end());
}

// The reference an edge between trusted instructions makes, if any.
std::optional<reference> tracer::reference_of(const edge& e) {
    const std::uint64_t base = result_.header.prg_start;
    const node& to = nodes_[e.to];
    reference r;
    r.to = static_cast<std::uint32_t>(base + to.prg);
    r.to_address = to.address;
    if (e.kind() == edge_kind::root) {
        const int entry = logged_root(e.aux()) ? -1 : roots_[e.aux()].entry;
        r.kind = entry >= 0                   ? reference_kind::vector
                 : e.aux() >= first_run_root_ ? reference_kind::run
                                              : reference_kind::logged;
        r.from = r.to;
        if (r.kind == reference_kind::run) {
            const std::int32_t from = options_.observed->entries[e.aux() - first_run_root_].from;
            if (from >= 0) r.from = static_cast<std::uint32_t>(base + static_cast<std::uint32_t>(from));
        }
        if (entry >= 0) {
            const std::int64_t at = prg_offset(layout(), power_on(layout()), result_.entries[entry].vector);
            r.from = static_cast<std::uint32_t>(base + (at < 0 ? 0 : at));
            result_.entries[entry].traced = true;
        }
        return r;
    }
    if (e.from == no_node || !live_[e.from] || !open_edge(e)) return std::nullopt;
    r.from = static_cast<std::uint32_t>(base + nodes_[e.from].prg);
    switch (e.kind()) {
        case edge_kind::branch_target: r.kind = reference_kind::branch; return r;
        case edge_kind::call_target: r.kind = reference_kind::call; return r;
        case edge_kind::jump_target: r.kind = reference_kind::jump; return r;
        case edge_kind::table_entry:
            r.kind = reference_kind::table;
            r.from = static_cast<std::uint32_t>(base + entries_[e.aux()].lo_prg);
            for (int k = 0; k < to.length; ++k) result_.marks[to.prg + k] |= mark::indirect_code;
            return r;
        default: return std::nullopt;
    }
}

// Per node: trusted code flows straight on into it (next, a branch not
// taken, the return from a call).
std::vector<bool> tracer::reached_straight() const {
    std::vector<bool> straight(nodes_.size(), false);
    for (std::uint32_t i = 0; i + 1 < nodes_.size(); ++i)
        if (nodes_[i].next_follows && live_[i] && live_[i + 1]) straight[i + 1] = true;
    for (const edge& e : edges_) {
        const bool on =
            e.kind() == edge_kind::next || e.kind() == edge_kind::branch_next || e.kind() == edge_kind::call_next;
        if (on && e.from != no_node && live_[e.from] && live_[e.to] && open_edge(e)) straight[e.to] = true;
    }
    return straight;
}

// Keeps the run's references only to places nothing else reaches: that the
// run went there says something only then. `refs` is in order of `to`.
void keep_run_references_alone(std::vector<reference>& refs) {
    std::size_t kept = 0;
    for (std::size_t i = 0, end = 0; i < refs.size(); i = end) {
        end = i;
        bool other = false;
        while (end < refs.size() && refs[end].to == refs[i].to) other |= refs[end++].kind != reference_kind::run;
        for (std::size_t k = i; k < end; ++k)
            if (!other || refs[k].kind != reference_kind::run) refs[kept++] = refs[k];
    }
    refs.resize(kept);
}

void tracer::collect_references() {
    const std::vector<bool> straight = reached_straight();
    for (const edge& e : edges_) {
        if (!live_[e.to]) continue;
        const std::optional<reference> r = reference_of(e);
        if (r && (r->kind != reference_kind::run || !straight[e.to])) result_.references.push_back(*r);
    }
    std::sort(result_.references.begin(), result_.references.end(), [](const reference& a, const reference& b) {
        return a.to != b.to ? a.to < b.to : a.from != b.from ? a.from < b.from : a.kind < b.kind;
    });
    result_.references.erase(std::unique(result_.references.begin(), result_.references.end()),
                             result_.references.end());
    keep_run_references_alone(result_.references);
}

// What could not be followed, from trusted code.
void tracer::collect_unresolved() {
    // A transfer followed after all (seen in the run, or from the banks the
    // run showed) is not listed as one that could not be.
    std::vector<std::uint32_t> taken;
    for (const reference& r : result_.references)
        if ((r.kind == reference_kind::run && r.from != r.to) || r.kind == reference_kind::call ||
            r.kind == reference_kind::jump)
            taken.push_back(r.from);
    std::sort(taken.begin(), taken.end());
    for (const unresolved_rec& u : unresolved_) {
        if (!live_[u.node]) continue;
        if (std::binary_search(taken.begin(), taken.end(),
                               static_cast<std::uint32_t>(result_.header.prg_start + nodes_[u.node].prg)))
            continue;
        unresolved_transfer t;
        t.from = static_cast<std::uint32_t>(result_.header.prg_start + nodes_[u.node].prg);
        t.target = u.target;
        t.kind = u.kind;
        t.reason = u.reason;
        t.candidates = candidates(u.target, u);
        result_.unresolved.push_back(std::move(t));
    }
    const auto order = [](const unresolved_transfer& a, const unresolved_transfer& b) {
        return a.from != b.from ? a.from < b.from : a.target < b.target;
    };
    const auto same_place = [](const unresolved_transfer& a, const unresolved_transfer& b) {
        return a.from == b.from && a.target == b.target;
    };
    std::sort(result_.unresolved.begin(), result_.unresolved.end(), order);
    result_.unresolved.erase(std::unique(result_.unresolved.begin(), result_.unresolved.end(), same_place),
                             result_.unresolved.end());
}

void tracer::collect() {
    collect_code();
    collect_tables();
    collect_data();
    collect_references();
    collect_unresolved();
}

trace_result tracer::run() {
    proven_.assign(prg_.size(), false);
    if (!prg_.empty()) {
        add_vectors();
        read_log();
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
    // A pointer and a count: emscripten's library has no span from iterators.
    return {references.data() + (first - references.begin()), static_cast<std::size_t>(last - first)};
}

std::span<const data_read> trace_result::reads_of(std::uint64_t offset) const {
    const auto first = std::lower_bound(reads.begin(), reads.end(), offset,
                                        [](const data_read& r, std::uint64_t o) { return r.to < o; });
    auto last = first;
    while (last != reads.end() && last->to == offset) ++last;
    return {reads.data() + (first - reads.begin()), static_cast<std::size_t>(last - first)};
}

trace_result trace_rom(std::span<const std::uint8_t> file, const trace_options& options) {
    if (options.observed != nullptr) {
        trace_result r = tracer(file, options).run();
        r.run = options.observed->summary;
        return r;
    }
    return tracer(file, options).run();
}

}  // namespace kovrel
