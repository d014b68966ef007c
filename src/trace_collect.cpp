#include "trace_collect.hpp"

#include <algorithm>
#include <optional>

#include "opcodes.hpp"

namespace kovrel::tracing {
namespace {

class collector {
public:
    collector(const trace_graph& graph, const judgement& judged, const trace_input& input,
              const std::vector<bool>& proven, trace_result& result)
        : g_(graph), j_(judged), input_(input), proven_(proven), result_(result) {}

    void run() {
        collect_code();
        collect_tables();
        collect_data();
        collect_references();
        collect_unresolved();
        collect_probable();
        collect_rejected();
    }

private:
    bool plausible(std::uint64_t at) const;
    std::vector<int> candidates(std::uint16_t target, const unresolved_rec& u) const;
    void collect_code();
    std::int64_t pointer_read(std::uint32_t i) const;
    void collect_data();
    void collect_inline_data();
    // How a root's code is reached: a vector, a hint, the run or a log.
    reference_kind root_kind(std::uint32_t root) const {
        if (root < g_.roots.size()) return g_.roots[root].entry >= 0 ? reference_kind::vector : reference_kind::hinted;
        return g_.run_root(root) ? reference_kind::run : reference_kind::logged;
    }
    void add_table_range(std::uint32_t prg, std::uint16_t address, std::uint32_t size, table_kind kind);
    void collect_tables();
    std::optional<reference> reference_of(const edge& e);
    void collect_references();
    std::vector<bool> reached_straight() const;
    void collect_unresolved();
    bool routine_at(std::uint16_t address, const bank_state& banks) const;
    bool consider(std::uint16_t address, const bank_state& banks, std::uint32_t from);
    void consider_table(const value& low, const value& high, const bank_state& banks, std::uint32_t from);
    void collect_probable();
    void collect_rejected();
    void data_evidence_of(const rejected_root& r, const node& at, rejected_entry& x) const;
    bool hinted_data(std::uint32_t prg) const {
        if (input_.options.known == nullptr) return false;
        const std::uint64_t offset = input_.file_offset(prg);
        return std::any_of(
            input_.options.known->data.begin(), input_.options.known->data.end(),
            [&](const hinted_range& d) { return offset >= d.at.offset && offset < d.at.offset + d.size; });
    }
    std::uint16_t operand_of(const node& n) const { return tracing::operand_of(input_, n); }
    std::uint16_t operand_of_at(std::size_t prg) const {
        return static_cast<std::uint16_t>(input_.prg[prg + 1] | (input_.prg[prg + 2] << 8));
    }

    const trace_graph& g_;
    const judgement& j_;
    const trace_input& input_;
    const std::vector<bool>& proven_;
    trace_result& result_;
};

// Whether the bytes from `at` decode as a plausible routine: no
// undocumented opcode or BRK before an RTS, RTI or JMP, or for 24
// instructions.
bool collector::plausible(std::uint64_t at) const {
    for (int steps = 0; steps < 24 && at < input_.prg.size(); ++steps) {
        const instruction_kind info = describe(input_.prg[at]);
        const transfer flow = info.flow;
        if (info.length == 0 || flow == transfer::brk) return false;
        if (flow == transfer::return_from_call || flow == transfer::return_from_interrupt || flow == transfer::jump ||
            flow == transfer::jump_indirect || steps == 23)
            return at + info.length <= input_.prg.size();
        at += static_cast<std::uint64_t>(info.length);
    }
    return false;
}

// The banks (of the layout's unit) where the bytes at `target` could be code.
std::vector<int> collector::candidates(std::uint16_t target, const unresolved_rec& u) const {
    std::vector<int> found;
    if (u.reason != unresolved_reason::bank_not_known || input_.layout.units() <= 0) return found;
    const std::uint32_t unit = input_.layout.unit_bytes();
    const std::uint32_t within = (target - 0x8000U) % unit;
    for (int bank = 0; bank < input_.layout.units(); ++bank)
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

void collector::collect_code() {
    const std::uint64_t base = result_.header.prg_start;
    std::vector<bool> taken(input_.prg.size(), false);
    // Counted first, so that the list is made at its size, not grown to it.
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < g_.nodes.size(); ++i) {
        if (!j_.live[i] || taken[g_.nodes[i].prg]) continue;
        taken[g_.nodes[i].prg] = true;
        ++count;
    }
    result_.instructions.reserve(count);
    taken.assign(input_.prg.size(), false);
    for (std::uint32_t i = 0; i < g_.nodes.size(); ++i) {
        if (!j_.live[i]) continue;
        const node& n = g_.nodes[i];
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
std::int64_t collector::pointer_read(std::uint32_t i) const {
    const node& n = g_.nodes[i];
    const instruction_kind info = describe(n.opcode);
    if (info.mode != addressing::indirect_indexed || info.operand != access::read) return -1;
    const std::uint8_t zp = input_.prg[n.prg + 1];
    const path_state& in = g_.paths[g_.in[i]];
    const int lo = in.read_ram(zp).known();
    const int hi = in.read_ram(static_cast<std::uint8_t>(zp + 1)).known();
    if (lo < 0 || hi < 0) return -1;
    return lo | (hi << 8);
}

void collector::collect_data() {
    const std::uint64_t base = result_.header.prg_start;
    const auto read = [&](const node& n, std::int64_t at, std::uint16_t address) {
        result_.reads.push_back(
            {static_cast<std::uint32_t>(base + n.prg), static_cast<std::uint32_t>(base + at), address});
    };
    for (std::uint32_t i = 0; i < g_.nodes.size(); ++i) {
        if (!j_.live[i]) continue;
        const node& n = g_.nodes[i];
        const instruction_kind info = describe(n.opcode);
        const addressing mode = info.mode;
        const bool absolute =
            mode == addressing::absolute || mode == addressing::absolute_x || mode == addressing::absolute_y;
        if (info.operand == access::read && absolute) {
            const std::uint16_t address = operand_of(n);
            const std::int64_t at = prg_offset(input_.layout, g_.states[n.banks], address);
            if (at >= 0) {
                mark_byte(result_.marks[static_cast<std::size_t>(at)], mark::data, address);
                read(n, at, address);
            }
        }
        if (const std::int64_t pointer = pointer_read(i); pointer >= 0) {
            const auto address = static_cast<std::uint16_t>(pointer);
            const std::int64_t at = prg_offset(input_.layout, g_.states[n.banks], address);
            if (at < 0) continue;
            read(n, at, address);
            std::uint8_t& m = result_.marks[static_cast<std::size_t>(at)];
            mark_byte(m, mark::data, address);
            if ((m & mark::code) == 0) m |= mark::indirect_data;
        }
    }
    for (std::size_t i = 0; i < proven_.size(); ++i)
        if (proven_[i] && (result_.marks[i] & mark::code) == 0) result_.marks[i] |= mark::data;
    collect_inline_data();
    std::sort(result_.reads.begin(), result_.reads.end(),
              [](const data_read& a, const data_read& b) { return a.to != b.to ? a.to < b.to : a.from < b.from; });
    // One instruction may run with more than one set of banks.
    result_.reads.erase(std::unique(result_.reads.begin(), result_.reads.end()), result_.reads.end());
}

// The inline data after trusted calls of a routine that hints say takes it.
void collector::collect_inline_data() {
    for (const inline_data_rec& d : g_.inline_data) {
        if (!j_.live[d.node]) continue;
        const node& call = g_.nodes[d.node];
        for (std::uint32_t k = 0; k < d.size && d.prg + k < result_.marks.size(); ++k)
            mark_byte(result_.marks[d.prg + k], mark::data, static_cast<std::uint16_t>(call.address + call.length + k));
    }
}

void collector::add_table_range(std::uint32_t prg, std::uint16_t address, std::uint32_t size, table_kind kind) {
    result_.tables.push_back({static_cast<std::uint32_t>(result_.header.prg_start + prg), address, size, kind});
    for (std::uint32_t k = 0; k < size && prg + k < result_.marks.size(); ++k) {
        std::uint8_t& m = result_.marks[prg + k];
        mark_byte(m, mark::data, static_cast<std::uint16_t>(address + k));
        if ((m & mark::code) == 0) m |= mark::table;
    }
}

void collector::collect_tables() {
    // The vectors' table is there already.
    const std::vector<address_table> vectors = result_.tables;
    result_.tables.clear();
    for (const address_table& t : vectors)
        add_table_range(static_cast<std::uint32_t>(t.offset - result_.header.prg_start), t.address, t.size, t.kind);
    for (std::size_t ti = 0; ti < g_.tables.size(); ++ti) {
        const table_rec& t = g_.tables[ti];
        const std::uint32_t accepted = j_.accepted[ti];
        if (accepted == 0) continue;
        if (t.kind == table_kind::words && t.hi_base != static_cast<std::uint16_t>(t.lo_base + 1)) {
            // JMP ($xxFF): the CPU takes the high byte from the start of the
            // same page, not from the next.
            add_table_range(t.lo_prg, t.lo_base, 1, table_kind::low_bytes);
            add_table_range(t.hi_prg, t.hi_base, 1, table_kind::high_bytes);
        } else if (t.kind == table_kind::low_bytes || t.kind == table_kind::rts_low_bytes) {
            add_table_range(t.lo_prg, t.lo_base, accepted, t.kind);
            add_table_range(t.hi_prg, t.hi_base, accepted,
                            t.kind == table_kind::low_bytes ? table_kind::high_bytes : table_kind::rts_high_bytes);
        } else {
            add_table_range(t.lo_prg, t.lo_base, 2 * accepted, t.kind);
        }
        if (j_.live[t.node])
            result_.dispatches.push_back({static_cast<std::uint32_t>(result_.header.prg_start + g_.nodes[t.node].prg),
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
std::optional<reference> collector::reference_of(const edge& e) {
    const std::uint64_t base = result_.header.prg_start;
    const node& to = g_.nodes[e.to];
    reference r;
    r.to = static_cast<std::uint32_t>(base + to.prg);
    r.to_address = to.address;
    if (e.kind() == edge_kind::root) {
        const int entry = e.aux() >= g_.roots.size() ? -1 : g_.roots[e.aux()].entry;
        r.kind = root_kind(e.aux());
        r.from = r.to;
        if (r.kind == reference_kind::run) {
            const std::int32_t from = input_.options.observed->entries[e.aux() - g_.first_run_root].from;
            if (from >= 0) r.from = static_cast<std::uint32_t>(base + static_cast<std::uint32_t>(from));
        }
        if (entry >= 0) {
            const std::int64_t at = prg_offset(input_.layout, power_on(input_.layout), result_.entries[entry].vector);
            r.from = static_cast<std::uint32_t>(base + (at < 0 ? 0 : at));
            result_.entries[entry].traced = true;
        }
        return r;
    }
    if (e.from == no_node || !j_.live[e.from] || !j_.open_edge(g_, e)) return std::nullopt;
    r.from = static_cast<std::uint32_t>(base + g_.nodes[e.from].prg);
    switch (e.kind()) {
        case edge_kind::branch_target: r.kind = reference_kind::branch; return r;
        case edge_kind::call_target: r.kind = reference_kind::call; return r;
        case edge_kind::jump_target: r.kind = reference_kind::jump; return r;
        case edge_kind::table_entry:
            r.kind = reference_kind::table;
            r.from = static_cast<std::uint32_t>(base + g_.entries[e.aux()].lo_prg);
            for (int k = 0; k < to.length; ++k) result_.marks[to.prg + k] |= mark::indirect_code;
            return r;
        default: return std::nullopt;
    }
}

// Per node: trusted code flows straight on into it (next, a branch not
// taken, the return from a call).
std::vector<bool> collector::reached_straight() const {
    std::vector<bool> straight(g_.nodes.size(), false);
    for (std::uint32_t i = 0; i + 1 < g_.nodes.size(); ++i)
        if (g_.nodes[i].next_follows && j_.live[i] && j_.live[i + 1]) straight[i + 1] = true;
    for (const edge& e : g_.edges) {
        const bool on =
            e.kind() == edge_kind::next || e.kind() == edge_kind::branch_next || e.kind() == edge_kind::call_next;
        if (on && e.from != no_node && j_.live[e.from] && j_.live[e.to] && j_.open_edge(g_, e)) straight[e.to] = true;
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

void collector::collect_references() {
    const std::vector<bool> straight = reached_straight();
    for (const edge& e : g_.edges) {
        if (!j_.live[e.to]) continue;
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
void collector::collect_unresolved() {
    // A transfer followed after all (seen in the run, or from the banks the
    // run showed) is not listed as one that could not be.
    std::vector<std::uint32_t> taken;
    for (const reference& r : result_.references)
        if ((r.kind == reference_kind::run && r.from != r.to) || r.kind == reference_kind::call ||
            r.kind == reference_kind::jump)
            taken.push_back(r.from);
    std::sort(taken.begin(), taken.end());
    for (const unresolved_rec& u : g_.unresolved) {
        if (!j_.live[u.node]) continue;
        if (std::binary_search(taken.begin(), taken.end(),
                               static_cast<std::uint32_t>(result_.header.prg_start + g_.nodes[u.node].prg)))
            continue;
        unresolved_transfer t;
        t.from = static_cast<std::uint32_t>(result_.header.prg_start + g_.nodes[u.node].prg);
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

// For an entry that runs into data: which byte, and what showed it to be
// data.
void collector::data_evidence_of(const rejected_root& r, const node& at, rejected_entry& x) const {
    x.data = input_.file_offset(r.data_prg);
    x.data_address = static_cast<std::uint16_t>(at.address + (r.data_prg - at.prg));
    const std::span<const data_read> readers = result_.reads_of(x.data);
    const std::span<const std::uint8_t> log = input_.options.known_log;
    const run_facts* seen = input_.options.observed;
    if (!readers.empty()) {
        x.evidence = data_evidence::read;
        x.read_by = readers.front().from;
    } else if (r.data_prg < log.size() && (log[r.data_prg] & mark::data) != 0) {
        x.evidence = data_evidence::logged;
    } else if (seen != nullptr && r.data_prg < seen->marks.size() && (seen->marks[r.data_prg] & mark::data) != 0) {
        x.evidence = data_evidence::run;
    } else if (hinted_data(r.data_prg)) {
        x.evidence = data_evidence::hinted;
    } else {
        x.evidence = proven_[r.data_prg] ? data_evidence::vectors : data_evidence::read;
    }
}

void collector::collect_rejected() {
    result_.other_rejected = j_.other_rejected;
    for (const rejected_root& r : j_.rejected) {
        const node& start = g_.nodes[r.node];
        const node& at = g_.nodes[r.at];
        rejected_entry x;
        x.offset = input_.file_offset(start.prg);
        x.address = start.address;
        x.entry = r.root < g_.roots.size() ? g_.roots[r.root].entry : -1;
        x.kind = root_kind(r.root);
        x.at = input_.file_offset(at.prg);
        x.at_address = at.address;
        switch (r.why) {
            case distrust::undocumented: x.why = rejection::undocumented_opcode; break;
            case distrust::brk: x.why = rejection::brk; break;
            case distrust::split: x.why = rejection::across_banks; break;
            case distrust::past_end: x.why = rejection::past_end; break;
            case distrust::data: x.why = rejection::data; break;
            case distrust::nowhere:
                x.why = r.to < 0x8000 ? rejection::outside_rom : rejection::bank_not_known;
                x.to_address = r.to;
                break;
        }
        if (x.why == rejection::data) data_evidence_of(r, at, x);
        result_.rejected.push_back(x);
    }
    std::stable_sort(result_.rejected.begin(), result_.rejected.end(),
                     [](const rejected_entry& a, const rejected_entry& b) { return a.entry >= 0 && b.entry < 0; });
}

// Whether the bytes at `address` decode as a routine: straight on (calls
// and branches not taken), each an opcode that is no BRK on bytes not known
// as data, to an RTS or a JMP into trusted code, within 64 instructions.
bool collector::routine_at(std::uint16_t address, const bank_state& banks) const {
    for (int steps = 0; steps < 64; ++steps) {
        const std::int64_t at = prg_offset(input_.layout, banks, address);
        if (address < 0x8000 || at < 0) return false;
        const auto prg = static_cast<std::size_t>(at);
        const instruction_kind k = describe(input_.prg[prg]);
        if (k.length == 0 || k.flow == transfer::brk || prg + k.length > input_.prg.size()) return false;
        for (int b = 0; b < k.length; ++b)
            if ((result_.marks[prg + b] & mark::data) != 0 || proven_[prg + b]) return false;
        switch (k.flow) {
            case transfer::return_from_call: return true;
            case transfer::jump: {
                const std::int64_t to = prg_offset(input_.layout, banks, operand_of_at(prg));
                return to >= 0 && (result_.marks[static_cast<std::size_t>(to)] & mark::opcode) != 0;
            }
            case transfer::none:
            case transfer::branch:
            case transfer::call: break;
            default: return false;
        }
        address = static_cast<std::uint16_t>(address + k.length);
    }
    return false;
}

// A place passed at `from` that decodes as a routine and is not yet code:
// probably code. False where the bytes there are no routine.
bool collector::consider(std::uint16_t address, const bank_state& banks, std::uint32_t from) {
    address = input_.layout.canonical(address);
    const std::int64_t at = address < 0x8000 ? -1 : prg_offset(input_.layout, banks, address);
    if (at < 0) return false;
    if ((result_.marks[static_cast<std::size_t>(at)] & mark::opcode) != 0) return true;
    if ((result_.marks[static_cast<std::size_t>(at)] & mark::code) != 0 || !routine_at(address, banks)) return false;
    result_.probable.push_back({input_.file_offset(static_cast<std::uint64_t>(at)), address, input_.file_offset(from)});
    return true;
}

// The entries of a table of addresses whose low and high bytes `low` and
// `high` were loaded from with one index (words, or split in two), up to
// the first that is no routine.
void collector::consider_table(const value& low, const value& high, const bank_state& banks, std::uint32_t from) {
    const bool table = low.is == value::kind::table_byte && high.is == value::kind::table_byte &&
                       low.index == high.index && high.base != low.base;
    if (!table) return;
    const bool words = high.base == low.base + 1;
    const int stride = words ? 2 : 1;
    const int most = words ? 128 : high.base > low.base ? std::min(256, high.base - low.base) : 256;
    for (int k = 0; k < most; ++k) {
        const int lo = input_.byte_at(banks, static_cast<std::uint16_t>(low.base + k * stride));
        const int hi = input_.byte_at(banks, static_cast<std::uint16_t>(high.base + k * stride));
        if (lo < 0 || hi < 0 || !consider(static_cast<std::uint16_t>(lo | (hi << 8)), banks, from)) return;
    }
}

// At each trusted JSR or JMP, an address that A and X (or A and Y) hold
// from immediates, or each entry of a table of addresses whose halves they
// were loaded from with one index (LDA table,X / LDY table+1,X), up to the
// first entry that is no routine.
void collector::collect_probable() {
    for (std::uint32_t i = 0; i < g_.nodes.size(); ++i) {
        const node& n = g_.nodes[i];
        const transfer flow = describe(n.opcode).flow;
        if (!j_.live[i] || (flow != transfer::call && flow != transfer::jump)) continue;
        const path_state& in = g_.paths[g_.in[i]];
        const bank_state& banks = g_.states[n.banks];
        for (const value* high : {&in.x, &in.y}) {
            const value& low = in.a;
            if (low.known() >= 0 && high->known() >= 0) {
                consider(static_cast<std::uint16_t>(low.byte | (high->byte << 8)), banks, n.prg);
                continue;
            }
            consider_table(low, *high, banks, n.prg);
        }
    }
    std::sort(result_.probable.begin(), result_.probable.end(), [](const probable_code& a, const probable_code& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.from < b.from;
    });
    // Each place once, with the first instruction that passes it.
    result_.probable.erase(
        std::unique(result_.probable.begin(), result_.probable.end(),
                    [](const probable_code& a, const probable_code& b) { return a.offset == b.offset; }),
        result_.probable.end());
}

}  // namespace

void collect(const trace_graph& graph, const judgement& judged, const trace_input& input,
             const std::vector<bool>& proven, trace_result& result) {
    collector(graph, judged, input, proven, result).run();
}

}  // namespace kovrel::tracing
