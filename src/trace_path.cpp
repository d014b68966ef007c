#include "trace_path.hpp"

#include "opcodes.hpp"

namespace kovrel::tracing {

namespace {

bool is_ram(std::uint16_t address) { return address < 0x2000; }

// What a load puts in its register: an immediate, a byte of a table in ROM
// (indexed), a byte of RAM this path wrote (read back: see `value`), or
// unknown.
value load(const path_state& s, addressing mode, std::uint8_t b1, std::uint16_t address) {
    if (mode == addressing::immediate) return value::constant(b1);
    if ((mode == addressing::absolute_x || mode == addressing::absolute_y) && address >= 0x8000)
        return value::table(address, mode == addressing::absolute_x ? 'X' : 'Y');
    const bool direct = mode == addressing::zero_page || mode == addressing::absolute;
    const std::uint16_t at = mode == addressing::zero_page ? b1 : address;
    if (direct && is_ram(at)) {
        const int v = s.read_ram(at).held();
        if (v >= 0) return value::read_back(v);
    }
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
        write_register(layout, s.banks, address, r.held());
    } else if (mode == addressing::absolute && is_ram(address)) {
        s.write_ram(address, r);
    } else {
        s.forget_ram(address, static_cast<std::uint16_t>(std::min(address + 0xFF, 0xFFFF)));
    }
}

// ASL, LSR, ROL or ROR of the accumulator. A byte read back stays one, as
// MMC1's five writes shift it out a bit at a time; its carry is not known.
void shift_a(path_state& s, operation what) {
    const bool left = what == operation::asl || what == operation::rol;
    const bool rotate = what == operation::rol || what == operation::ror;
    const int a = s.a.held();
    if (a < 0 || (rotate && s.c < 0)) {
        s.a = {};
        s.c = -1;
    } else {
        const int carry_in = rotate ? s.c : 0;
        const auto carry_out = static_cast<std::int8_t>(left ? (a >> 7) & 1 : a & 1);
        s.c = s.a.known() >= 0 ? carry_out : std::int8_t{-1};
        s.a = s.a.like(left ? (a << 1) | carry_in : (a >> 1) | (carry_in << 7));
    }
    s.set_zn(s.a);
}

value plus(const value& r, int by) {
    const int k = r.held();
    return k < 0 ? value{} : r.like(k + by);
}

// AND, ORA or EOR of `a` with an immediate `m` (-1: not an immediate).
value logic(const value& a, operation what, int m) {
    const int k = a.held();
    if (k >= 0 && m >= 0) return a.like(what == operation::and_ ? (k & m) : what == operation::ora ? (k | m) : (k ^ m));
    if (what == operation::and_ && m == 0) return value::constant(0);
    return {};
}

}  // namespace

bool same(const value& a, const value& b) {
    if (a.is != b.is) return false;
    switch (a.is) {
        case value::kind::unknown: return true;
        case value::kind::constant:
        case value::kind::ram_byte: return a.byte == b.byte;
        case value::kind::table_byte: return a.base == b.base && a.index == b.index;
    }
    return false;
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

void apply(path_state& s, const prg_layout& layout, std::uint8_t opcode, std::uint8_t b1, std::uint8_t b2,
           bool& pulled_beyond) {
    const instruction_kind kind = describe(opcode);
    // A transfer changes no register; where it goes is the caller's to follow.
    if (kind.flow != transfer::none) return;
    const addressing mode = kind.mode;
    const auto address = static_cast<std::uint16_t>(b1 | (b2 << 8));
    const auto put = [&](const value& r) { store(layout, s, mode, b1, address, r); };
    const auto transfer_to = [&](value& to, const value& from) {
        to = from;
        s.set_zn(to);
    };
    using enum operation;
    switch (kind.op) {
        case lda: transfer_to(s.a, load(s, mode, b1, address)); break;
        case ldx: transfer_to(s.x, load(s, mode, b1, address)); break;
        case ldy: transfer_to(s.y, load(s, mode, b1, address)); break;
        case sta: put(s.a); break;
        case stx: put(s.x); break;
        case sty: put(s.y); break;
        case tax: transfer_to(s.x, s.a); break;
        case tay: transfer_to(s.y, s.a); break;
        case txa: transfer_to(s.a, s.x); break;
        case tya: transfer_to(s.a, s.y); break;
        case tsx:
            transfer_to(s.x, {});
            pulled_beyond = true;  // it reads the stack as memory
            break;
        case pha: s.push(s.a); break;
        case php: s.push({}); break;
        case pla: transfer_to(s.a, s.pop(pulled_beyond)); break;
        case plp:
            s.pop(pulled_beyond);
            s.c = s.z = s.n = s.v = -1;
            break;
        case asl:
        case lsr:
        case rol:
        case ror:
            if (mode == addressing::accumulator) {
                shift_a(s, kind.op);
            } else {
                put({});
                s.c = s.z = s.n = -1;
            }
            break;
        case inx: transfer_to(s.x, plus(s.x, 1)); break;
        case iny: transfer_to(s.y, plus(s.y, 1)); break;
        case dex: transfer_to(s.x, plus(s.x, -1)); break;
        case dey: transfer_to(s.y, plus(s.y, -1)); break;
        case clc: s.c = 0; break;
        case sec: s.c = 1; break;
        case clv: s.v = 0; break;
        case and_:
        case ora:
        case eor: transfer_to(s.a, logic(s.a, kind.op, mode == addressing::immediate ? b1 : -1)); break;
        case adc:
        case sbc:
            s.a = {};
            s.c = s.z = s.n = s.v = -1;
            break;
        case cmp:
        case cpx:
        case cpy: s.c = s.z = s.n = -1; break;
        case bit: s.z = s.n = s.v = -1; break;
        case inc:
        case dec:
            put({});
            s.z = s.n = -1;
            break;
        case nop:
        case cld:
        case sed:
        case cli:
        case sei: break;
        default: s.forget_registers(); break;
    }
}
}  // namespace kovrel::tracing
