// The 6502's instruction set as the tools that follow a program see it: what
// each operation is, how it names its operand, where it sends the flow of
// control and what it does with memory. The decoder's table (opcodes.cpp)
// and the CPU's (cpu6502.hpp) are both written in these terms, so the trace,
// the run and the listing agree on what an opcode does without comparing
// mnemonic strings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kovrel {

// How an instruction names its operand. The operand text after the mnemonic
// is given for each, with ll the first operand byte and hh the second.
enum class addressing : std::uint8_t {
    implied,           // nothing
    accumulator,       // " A"
    immediate,         // " #$ll"
    zero_page,         // " $ll"
    zero_page_x,       // " $ll, X"
    zero_page_y,       // " $ll, Y"
    relative,          // " $ll", the branch offset as stored, no target computed
    indexed_indirect,  // " ($ll, X)"
    indirect_indexed,  // " ($ll), Y"
    absolute,          // " $hhll"
    absolute_x,        // " $hhll, X"
    absolute_y,        // " $hhll, Y"
    indirect,          // " ($hhll)", JMP only
};

// What an instruction does to the flow of control.
enum class transfer : std::uint8_t {
    none,                   // goes on with the next instruction
    branch,                 // a conditional branch: the next instruction or the target
    jump,                   // JMP $hhll
    jump_indirect,          // JMP ($hhll)
    call,                   // JSR $hhll
    return_from_call,       // RTS
    return_from_interrupt,  // RTI
    brk,                    // BRK
};

// What an instruction does with the memory its operand names.
enum class access : std::uint8_t {
    none,    // no memory operand (implied, immediate, a branch, a jump)
    read,    // LDA $2002
    write,   // STA $2000
    modify,  // INC $10: read, then written back
};

// What an opcode does, documented or not.
// clang-format off
enum class operation : std::uint8_t {
    adc, and_, asl, bcc, bcs, beq, bit, bmi, bne, bpl, brk, bvc, bvs, clc, cld, cli, clv, cmp, cpx,
    cpy, dec, dex, dey, eor, inc, inx, iny, jmp, jsr, lda, ldx, ldy, lsr, nop, ora, pha, php, pla,
    plp, rol, ror, rti, rts, sbc, sec, sed, sei, sta, stx, sty, tax, tay, tsx, txa, txs, tya,
    // undocumented
    alr, anc, arr, axs, dcp, isc, jam, las, lax, lxa, rla, rra, sax, sha, shx, shy, slo, sre, tas, xaa,
};

// The mnemonics, in the order of `operation`.
inline constexpr std::array<std::string_view, 76> operation_names = {
    "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL", "BRK", "BVC", "BVS", "CLC", "CLD", "CLI",
    "CLV", "CMP", "CPX", "CPY", "DEC", "DEX", "DEY", "EOR", "INC", "INX", "INY", "JMP", "JSR", "LDA", "LDX", "LDY",
    "LSR", "NOP", "ORA", "PHA", "PHP", "PLA", "PLP", "ROL", "ROR", "RTI", "RTS", "SBC", "SEC", "SED", "SEI", "STA",
    "STX", "STY", "TAX", "TAY", "TSX", "TXA", "TXS", "TYA",
    "ALR", "ANC", "ARR", "AXS", "DCP", "ISC", "JAM", "LAS", "LAX", "LXA", "RLA", "RRA", "SAX", "SHA", "SHX", "SHY",
    "SLO", "SRE", "TAS", "XAA",
};
// clang-format on
static_assert(operation_names[static_cast<std::size_t>(operation::xaa)] == "XAA");

constexpr std::string_view mnemonic_of(operation op) { return operation_names[static_cast<std::size_t>(op)]; }

// The operation a mnemonic names; JAM for a name that is none.
constexpr operation operation_named(std::string_view mnemonic) {
    for (std::size_t i = 0; i < operation_names.size(); ++i)
        if (operation_names[i] == mnemonic) return static_cast<operation>(i);
    return operation::jam;
}

constexpr transfer flow_of(operation op, addressing mode) {
    using enum operation;
    if (mode == addressing::relative) return transfer::branch;
    switch (op) {
        case jmp: return mode == addressing::indirect ? transfer::jump_indirect : transfer::jump;
        case jsr: return transfer::call;
        case rts: return transfer::return_from_call;
        case rti: return transfer::return_from_interrupt;
        case brk: return transfer::brk;
        default: return transfer::none;
    }
}

// How an operation uses the memory its operand names, where the operand
// names memory.
constexpr access access_of(operation op) {
    using enum operation;
    switch (op) {
        case sta:
        case stx:
        case sty:
        case sax:
        case sha:
        case shx:
        case shy:
        case tas: return access::write;
        case asl:
        case lsr:
        case rol:
        case ror:
        case inc:
        case dec:
        case slo:
        case rla:
        case sre:
        case rra:
        case dcp:
        case isc: return access::modify;
        case adc:
        case and_:
        case bit:
        case cmp:
        case cpx:
        case cpy:
        case eor:
        case lda:
        case ldx:
        case ldy:
        case ora:
        case sbc:
        case lax:
        case las:
        case nop: return access::read;
        default: return access::none;
    }
}

constexpr bool names_memory(addressing mode) {
    switch (mode) {
        case addressing::implied:
        case addressing::accumulator:
        case addressing::immediate:
        case addressing::relative:
        case addressing::indirect: return false;
        default: return true;
    }
}

// What an instruction does with memory in this mode: JMP and JSR name an
// address but use none of its bytes as data.
constexpr access access_of(operation op, addressing mode) { return names_memory(mode) ? access_of(op) : access::none; }

}  // namespace kovrel
