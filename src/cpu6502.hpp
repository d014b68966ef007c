// The NES's CPU, a 6502 without decimal mode, as a console runs it: every
// documented opcode, the undocumented ones games use, interrupts, and the
// cycles each instruction takes. It knows nothing of what is on the bus: a
// bus type gives it `read`, `write` and `tick`, so the console decides what
// an address is, and the compiler sees through the calls.
#pragma once

#include <array>
#include <cstdint>

#include "instruction_set.hpp"

namespace kovrel {

struct cpu_opcode {
    operation op = operation::jam;
    addressing mode = addressing::implied;
    std::uint8_t cycles = 2;  // before a crossed page or a taken branch
};

// clang-format off
namespace cpu_table_rows {
using enum operation;
using enum addressing;
inline constexpr addressing imp = implied, acc = accumulator, imm = immediate, zp = zero_page,
    zpx = zero_page_x, zpy = zero_page_y, rel = relative, izx = indexed_indirect,
    izy = indirect_indexed, abs = absolute, abx = absolute_x, aby = absolute_y, ind = indirect;
// One row of sixteen opcodes per line: $00-$0F, $10-$1F, ...
inline constexpr std::array<cpu_opcode, 256> table = {{
  {brk,imp,7},{ora,izx,6},{jam,imp,2},{slo,izx,8},{nop,zp,3}, {ora,zp,3}, {asl,zp,5}, {slo,zp,5}, {php,imp,3},{ora,imm,2},{asl,acc,2},{anc,imm,2},{nop,abs,4},{ora,abs,4},{asl,abs,6},{slo,abs,6},
  {bpl,rel,2},{ora,izy,5},{jam,imp,2},{slo,izy,8},{nop,zpx,4},{ora,zpx,4},{asl,zpx,6},{slo,zpx,6},{clc,imp,2},{ora,aby,4},{nop,imp,2},{slo,aby,7},{nop,abx,4},{ora,abx,4},{asl,abx,7},{slo,abx,7},
  {jsr,abs,6},{and_,izx,6},{jam,imp,2},{rla,izx,8},{bit,zp,3},{and_,zp,3},{rol,zp,5}, {rla,zp,5}, {plp,imp,4},{and_,imm,2},{rol,acc,2},{anc,imm,2},{bit,abs,4},{and_,abs,4},{rol,abs,6},{rla,abs,6},
  {bmi,rel,2},{and_,izy,5},{jam,imp,2},{rla,izy,8},{nop,zpx,4},{and_,zpx,4},{rol,zpx,6},{rla,zpx,6},{sec,imp,2},{and_,aby,4},{nop,imp,2},{rla,aby,7},{nop,abx,4},{and_,abx,4},{rol,abx,7},{rla,abx,7},
  {rti,imp,6},{eor,izx,6},{jam,imp,2},{sre,izx,8},{nop,zp,3}, {eor,zp,3}, {lsr,zp,5}, {sre,zp,5}, {pha,imp,3},{eor,imm,2},{lsr,acc,2},{alr,imm,2},{jmp,abs,3},{eor,abs,4},{lsr,abs,6},{sre,abs,6},
  {bvc,rel,2},{eor,izy,5},{jam,imp,2},{sre,izy,8},{nop,zpx,4},{eor,zpx,4},{lsr,zpx,6},{sre,zpx,6},{cli,imp,2},{eor,aby,4},{nop,imp,2},{sre,aby,7},{nop,abx,4},{eor,abx,4},{lsr,abx,7},{sre,abx,7},
  {rts,imp,6},{adc,izx,6},{jam,imp,2},{rra,izx,8},{nop,zp,3}, {adc,zp,3}, {ror,zp,5}, {rra,zp,5}, {pla,imp,4},{adc,imm,2},{ror,acc,2},{arr,imm,2},{jmp,ind,5},{adc,abs,4},{ror,abs,6},{rra,abs,6},
  {bvs,rel,2},{adc,izy,5},{jam,imp,2},{rra,izy,8},{nop,zpx,4},{adc,zpx,4},{ror,zpx,6},{rra,zpx,6},{sei,imp,2},{adc,aby,4},{nop,imp,2},{rra,aby,7},{nop,abx,4},{adc,abx,4},{ror,abx,7},{rra,abx,7},
  {nop,imm,2},{sta,izx,6},{nop,imm,2},{sax,izx,6},{sty,zp,3}, {sta,zp,3}, {stx,zp,3}, {sax,zp,3}, {dey,imp,2},{nop,imm,2},{txa,imp,2},{xaa,imm,2},{sty,abs,4},{sta,abs,4},{stx,abs,4},{sax,abs,4},
  {bcc,rel,2},{sta,izy,6},{jam,imp,2},{sha,izy,6},{sty,zpx,4},{sta,zpx,4},{stx,zpy,4},{sax,zpy,4},{tya,imp,2},{sta,aby,5},{txs,imp,2},{tas,aby,5},{shy,abx,5},{sta,abx,5},{shx,aby,5},{sha,aby,5},
  {ldy,imm,2},{lda,izx,6},{ldx,imm,2},{lax,izx,6},{ldy,zp,3}, {lda,zp,3}, {ldx,zp,3}, {lax,zp,3}, {tay,imp,2},{lda,imm,2},{tax,imp,2},{lxa,imm,2},{ldy,abs,4},{lda,abs,4},{ldx,abs,4},{lax,abs,4},
  {bcs,rel,2},{lda,izy,5},{jam,imp,2},{lax,izy,5},{ldy,zpx,4},{lda,zpx,4},{ldx,zpy,4},{lax,zpy,4},{clv,imp,2},{lda,aby,4},{tsx,imp,2},{las,aby,4},{ldy,abx,4},{lda,abx,4},{ldx,aby,4},{lax,aby,4},
  {cpy,imm,2},{cmp,izx,6},{nop,imm,2},{dcp,izx,8},{cpy,zp,3}, {cmp,zp,3}, {dec,zp,5}, {dcp,zp,5}, {iny,imp,2},{cmp,imm,2},{dex,imp,2},{axs,imm,2},{cpy,abs,4},{cmp,abs,4},{dec,abs,6},{dcp,abs,6},
  {bne,rel,2},{cmp,izy,5},{jam,imp,2},{dcp,izy,8},{nop,zpx,4},{cmp,zpx,4},{dec,zpx,6},{dcp,zpx,6},{cld,imp,2},{cmp,aby,4},{nop,imp,2},{dcp,aby,7},{nop,abx,4},{cmp,abx,4},{dec,abx,7},{dcp,abx,7},
  {cpx,imm,2},{sbc,izx,6},{nop,imm,2},{isc,izx,8},{cpx,zp,3}, {sbc,zp,3}, {inc,zp,5}, {isc,zp,5}, {inx,imp,2},{sbc,imm,2},{nop,imp,2},{sbc,imm,2},{cpx,abs,4},{sbc,abs,4},{inc,abs,6},{isc,abs,6},
  {beq,rel,2},{sbc,izy,5},{jam,imp,2},{isc,izy,8},{nop,zpx,4},{sbc,zpx,4},{inc,zpx,6},{isc,zpx,6},{sed,imp,2},{sbc,aby,4},{nop,imp,2},{isc,aby,7},{nop,abx,4},{sbc,abx,4},{inc,abx,7},{isc,abx,7},
}};
}  // namespace cpu_table_rows
// clang-format on

inline constexpr const std::array<cpu_opcode, 256>& cpu_opcodes = cpu_table_rows::table;

// The processor status bits.
namespace flag {
inline constexpr std::uint8_t c = 0x01, z = 0x02, i = 0x04, d = 0x08, b = 0x10, u = 0x20, v = 0x40, n = 0x80;
}

// Why a read happens, so that a bus can tell code from data.
enum class read_kind : std::uint8_t { opcode, operand, data, stack, vector };

// Bus must give:
//   std::uint8_t read(std::uint16_t address, read_kind why);
//   void write(std::uint16_t address, std::uint8_t value);
//   void tick(int cycles);   // after each instruction or interrupt
//   bool nmi();              // an NMI edge since last asked (and clears it)
//   bool irq();              // the IRQ line is low
template <class Bus>
class cpu6502 {
public:
    explicit cpu6502(Bus& bus) : bus_(bus) {}

    std::uint8_t a = 0, x = 0, y = 0, s = 0xFD, p = flag::i | flag::u;
    std::uint16_t pc = 0;
    std::uint64_t cycles = 0;
    bool jammed = false;
    std::uint16_t jam_at = 0;
    std::uint16_t last_pc = 0;  // where the instruction just run started
    std::uint8_t last_opcode = 0;

    void reset() {
        s = 0xFD;
        p = flag::i | flag::u;
        pc = vector(0xFFFC);
        add(7);
    }

    // Takes an interrupt that is due, else runs one instruction.
    void step() {
        if (jammed) {
            add(2);
            return;
        }
        if (bus_.nmi()) {
            interrupt(0xFFFA, false);
            return;
        }
        if ((p & flag::i) == 0 && bus_.irq()) {
            interrupt(0xFFFE, false);
            return;
        }
        last_pc = pc;
        const std::uint8_t code = bus_.read(pc, read_kind::opcode);
        last_opcode = code;
        pc = static_cast<std::uint16_t>(pc + 1);
        execute(code);
    }

private:
    Bus& bus_;
    int extra_ = 0;  // cycles a crossed page or a taken branch adds

    void add(int c) {
        cycles += static_cast<std::uint64_t>(c);
        bus_.tick(c);
    }
    std::uint16_t vector(std::uint16_t at) {
        const std::uint8_t lo = bus_.read(at, read_kind::vector);
        const std::uint8_t hi = bus_.read(static_cast<std::uint16_t>(at + 1), read_kind::vector);
        return static_cast<std::uint16_t>(lo | (hi << 8));
    }
    std::uint8_t operand() {
        const std::uint8_t v = bus_.read(pc, read_kind::operand);
        pc = static_cast<std::uint16_t>(pc + 1);
        return v;
    }
    std::uint16_t operand_word() {
        const std::uint8_t lo = operand();
        return static_cast<std::uint16_t>(lo | (operand() << 8));
    }
    void push(std::uint8_t v) {
        bus_.write(static_cast<std::uint16_t>(0x100 | s), v);
        s = static_cast<std::uint8_t>(s - 1);
    }
    std::uint8_t pull() {
        s = static_cast<std::uint8_t>(s + 1);
        return bus_.read(static_cast<std::uint16_t>(0x100 | s), read_kind::stack);
    }
    std::uint8_t zp_read(std::uint8_t at) { return bus_.read(at, read_kind::data); }

    void interrupt(std::uint16_t at, bool from_brk) {
        push(static_cast<std::uint8_t>(pc >> 8));
        push(static_cast<std::uint8_t>(pc));
        push(static_cast<std::uint8_t>(p | flag::u | (from_brk ? flag::b : 0)));
        p |= flag::i;
        pc = vector(at);
        add(7);
    }

    void set_zn(std::uint8_t v) {
        p = static_cast<std::uint8_t>((p & ~(flag::z | flag::n)) | (v == 0 ? flag::z : 0) | (v & flag::n));
    }
    void set_flag(std::uint8_t f, bool on) { p = static_cast<std::uint8_t>(on ? (p | f) : (p & ~f)); }

    // The address an operand names; `high` is the operand's own high byte
    // before indexing, which the SHA family of stores needs.
    std::uint16_t address_of(addressing mode, bool read_op, std::uint8_t& high) {
        switch (mode) {
            case addressing::zero_page: return operand();
            case addressing::zero_page_x: return static_cast<std::uint8_t>(operand() + x);
            case addressing::zero_page_y: return static_cast<std::uint8_t>(operand() + y);
            case addressing::absolute: return operand_word();
            case addressing::absolute_x:
            case addressing::absolute_y: {
                const std::uint16_t base = operand_word();
                high = static_cast<std::uint8_t>(base >> 8);
                const auto at = static_cast<std::uint16_t>(base + (mode == addressing::absolute_x ? x : y));
                if (read_op && (at & 0xFF00) != (base & 0xFF00)) extra_ = 1;
                return at;
            }
            case addressing::indexed_indirect: {
                const auto z = static_cast<std::uint8_t>(operand() + x);
                return static_cast<std::uint16_t>(zp_read(z) | (zp_read(static_cast<std::uint8_t>(z + 1)) << 8));
            }
            case addressing::indirect_indexed: {
                const std::uint8_t z = operand();
                const auto base =
                    static_cast<std::uint16_t>(zp_read(z) | (zp_read(static_cast<std::uint8_t>(z + 1)) << 8));
                high = static_cast<std::uint8_t>(base >> 8);
                const auto at = static_cast<std::uint16_t>(base + y);
                if (read_op && (at & 0xFF00) != (base & 0xFF00)) extra_ = 1;
                return at;
            }
            default: return 0;
        }
    }

    void compare(std::uint8_t reg, std::uint8_t v) {
        set_flag(flag::c, reg >= v);
        set_zn(static_cast<std::uint8_t>(reg - v));
    }
    void add_with_carry(std::uint8_t v) {
        const unsigned sum = a + v + (p & flag::c);
        set_flag(flag::c, sum > 0xFF);
        set_flag(flag::v, ((a ^ sum) & (v ^ sum) & 0x80) != 0);
        a = static_cast<std::uint8_t>(sum);
        set_zn(a);
    }
    std::uint8_t shift(operation op, std::uint8_t v) {
        using enum operation;
        const bool carry_in = (p & flag::c) != 0;
        std::uint8_t r = 0;
        if (op == asl || op == slo) {
            set_flag(flag::c, (v & 0x80) != 0);
            r = static_cast<std::uint8_t>(v << 1);
        } else if (op == lsr || op == sre) {
            set_flag(flag::c, (v & 1) != 0);
            r = static_cast<std::uint8_t>(v >> 1);
        } else if (op == rol || op == rla) {
            set_flag(flag::c, (v & 0x80) != 0);
            r = static_cast<std::uint8_t>((v << 1) | (carry_in ? 1 : 0));
        } else {
            set_flag(flag::c, (v & 1) != 0);
            r = static_cast<std::uint8_t>((v >> 1) | (carry_in ? 0x80 : 0));
        }
        set_zn(r);
        return r;
    }
    void branch(bool taken) {
        const auto offset = static_cast<std::int8_t>(operand());
        if (!taken) return;
        const auto to = static_cast<std::uint16_t>(pc + offset);
        extra_ = (to & 0xFF00) != (pc & 0xFF00) ? 2 : 1;
        pc = to;
    }

    void execute(std::uint8_t code) {
        using enum operation;
        const cpu_opcode& row = cpu_opcodes[code];
        extra_ = 0;
        const access how = access_of(row.op);
        std::uint8_t v = 0;
        std::uint16_t at = 0;
        std::uint8_t high = 0;
        const addressing mode = row.mode;
        if (mode == addressing::immediate) {
            v = operand();
        } else if (mode != addressing::implied && mode != addressing::accumulator && mode != addressing::relative &&
                   row.op != jmp && row.op != jsr) {
            at = address_of(mode, how == access::read, high);
            if (how == access::read || how == access::modify) v = bus_.read(at, read_kind::data);
        } else if (mode == addressing::accumulator) {
            v = a;
        }
        const auto write_back = [&](std::uint8_t r) {
            if (mode == addressing::accumulator) {
                a = r;
            } else {
                bus_.write(at, v);  // a read-modify-write writes the old value first
                bus_.write(at, r);
            }
        };
        switch (row.op) {
            case adc: add_with_carry(v); break;
            case sbc: add_with_carry(static_cast<std::uint8_t>(~v)); break;
            case and_:
                a &= v;
                set_zn(a);
                break;
            case ora:
                a |= v;
                set_zn(a);
                break;
            case eor:
                a ^= v;
                set_zn(a);
                break;
            case bit:
                set_flag(flag::z, (a & v) == 0);
                set_flag(flag::n, (v & 0x80) != 0);
                set_flag(flag::v, (v & 0x40) != 0);
                break;
            case cmp: compare(a, v); break;
            case cpx: compare(x, v); break;
            case cpy: compare(y, v); break;
            case lda:
                a = v;
                set_zn(a);
                break;
            case ldx:
                x = v;
                set_zn(x);
                break;
            case ldy:
                y = v;
                set_zn(y);
                break;
            case lax:
                a = x = v;
                set_zn(a);
                break;
            case sta: bus_.write(at, a); break;
            case stx: bus_.write(at, x); break;
            case sty: bus_.write(at, y); break;
            case sax: bus_.write(at, static_cast<std::uint8_t>(a & x)); break;
            case asl:
            case lsr:
            case rol:
            case ror: write_back(shift(row.op, v)); break;
            case inc: {
                const auto r = static_cast<std::uint8_t>(v + 1);
                set_zn(r);
                write_back(r);
                break;
            }
            case dec: {
                const auto r = static_cast<std::uint8_t>(v - 1);
                set_zn(r);
                write_back(r);
                break;
            }
            case slo: {
                const std::uint8_t r = shift(row.op, v);
                write_back(r);
                a |= r;
                set_zn(a);
                break;
            }
            case rla: {
                const std::uint8_t r = shift(row.op, v);
                write_back(r);
                a &= r;
                set_zn(a);
                break;
            }
            case sre: {
                const std::uint8_t r = shift(row.op, v);
                write_back(r);
                a ^= r;
                set_zn(a);
                break;
            }
            case rra: {
                const std::uint8_t r = shift(row.op, v);
                write_back(r);
                add_with_carry(r);
                break;
            }
            case dcp: {
                const auto r = static_cast<std::uint8_t>(v - 1);
                write_back(r);
                compare(a, r);
                break;
            }
            case isc: {
                const auto r = static_cast<std::uint8_t>(v + 1);
                write_back(r);
                add_with_carry(static_cast<std::uint8_t>(~r));
                break;
            }
            case anc:
                a &= v;
                set_zn(a);
                set_flag(flag::c, (a & 0x80) != 0);
                break;
            case alr:
                a &= v;
                a = shift(lsr, a);
                break;
            case arr: {
                a &= v;
                a = static_cast<std::uint8_t>((a >> 1) | ((p & flag::c) != 0 ? 0x80 : 0));
                set_zn(a);
                set_flag(flag::c, (a & 0x40) != 0);
                set_flag(flag::v, (((a >> 6) ^ (a >> 5)) & 1) != 0);
                break;
            }
            case axs: {
                const std::uint8_t ax = a & x;
                set_flag(flag::c, ax >= v);
                x = static_cast<std::uint8_t>(ax - v);
                set_zn(x);
                break;
            }
            case lxa:
                a = x = static_cast<std::uint8_t>((a | 0xEE) & v);
                set_zn(a);
                break;
            case xaa:
                a = static_cast<std::uint8_t>((a | 0xEE) & x & v);
                set_zn(a);
                break;
            case las:
                a = x = s = static_cast<std::uint8_t>(v & s);
                set_zn(a);
                break;
            case sha:
            case shx:
            case shy:
            case tas: {
                std::uint8_t r = row.op == shx ? x : row.op == shy ? y : static_cast<std::uint8_t>(a & x);
                if (row.op == tas) s = r;
                r = static_cast<std::uint8_t>(r & (high + 1));
                bus_.write(at, r);
                break;
            }
            case nop: break;
            case bcc: branch((p & flag::c) == 0); break;
            case bcs: branch((p & flag::c) != 0); break;
            case bne: branch((p & flag::z) == 0); break;
            case beq: branch((p & flag::z) != 0); break;
            case bpl: branch((p & flag::n) == 0); break;
            case bmi: branch((p & flag::n) != 0); break;
            case bvc: branch((p & flag::v) == 0); break;
            case bvs: branch((p & flag::v) != 0); break;
            case clc: set_flag(flag::c, false); break;
            case sec: set_flag(flag::c, true); break;
            case cli: set_flag(flag::i, false); break;
            case sei: set_flag(flag::i, true); break;
            case cld: set_flag(flag::d, false); break;
            case sed: set_flag(flag::d, true); break;
            case clv: set_flag(flag::v, false); break;
            case tax:
                x = a;
                set_zn(x);
                break;
            case tay:
                y = a;
                set_zn(y);
                break;
            case txa:
                a = x;
                set_zn(a);
                break;
            case tya:
                a = y;
                set_zn(a);
                break;
            case tsx:
                x = s;
                set_zn(x);
                break;
            case txs: s = x; break;
            case inx:
                ++x;
                set_zn(x);
                break;
            case iny:
                ++y;
                set_zn(y);
                break;
            case dex:
                --x;
                set_zn(x);
                break;
            case dey:
                --y;
                set_zn(y);
                break;
            case pha: push(a); break;
            case php: push(static_cast<std::uint8_t>(p | flag::b | flag::u)); break;
            case pla:
                a = pull();
                set_zn(a);
                break;
            case plp: p = static_cast<std::uint8_t>((pull() & ~flag::b) | flag::u); break;
            case jmp: {
                const std::uint16_t target = operand_word();
                if (mode == addressing::indirect) {
                    // The pointer's high byte comes from the start of its own page.
                    const std::uint8_t lo = bus_.read(target, read_kind::data);
                    const std::uint8_t hi = bus_.read(
                        static_cast<std::uint16_t>((target & 0xFF00) | ((target + 1) & 0xFF)), read_kind::data);
                    pc = static_cast<std::uint16_t>(lo | (hi << 8));
                } else {
                    pc = target;
                }
                break;
            }
            case jsr: {
                const std::uint8_t lo = operand();
                // The return address pushed is the JSR's last byte.
                push(static_cast<std::uint8_t>(pc >> 8));
                push(static_cast<std::uint8_t>(pc));
                const std::uint8_t hi = operand();
                pc = static_cast<std::uint16_t>(lo | (hi << 8));
                break;
            }
            case rts: {
                const std::uint8_t lo = pull();
                pc = static_cast<std::uint16_t>((lo | (pull() << 8)) + 1);
                break;
            }
            case rti: {
                p = static_cast<std::uint8_t>((pull() & ~flag::b) | flag::u);
                const std::uint8_t lo = pull();
                pc = static_cast<std::uint16_t>(lo | (pull() << 8));
                break;
            }
            case brk:
                pc = static_cast<std::uint16_t>(pc + 1);
                interrupt(0xFFFE, true);
                return;
            case jam:
                jammed = true;
                jam_at = last_pc;
                break;
        }
        add(row.cycles + extra_);
    }
};

}  // namespace kovrel
