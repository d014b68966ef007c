#include "opcodes.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kovrel {
namespace {

// Bytes an instruction takes in the stream, opcode included. Derived from the
// addressing mode alone, so that the two can never disagree.
constexpr int length_of(addressing mode) {
    switch (mode) {
        case addressing::implied:
        case addressing::accumulator: return 1;
        case addressing::absolute:
        case addressing::absolute_x:
        case addressing::absolute_y:
        case addressing::indirect: return 3;
        default: return 2;
    }
}

// What fills the one conversion an annotation text may hold.
enum class fill : std::uint8_t {
    none,   // the text has no conversion
    ll,     // the first operand byte
    hh_ll,  // the second operand byte, then the first ("%.2X%.2X")
    temp,   // the 16-bit address hh * 256 + ll
};

// The comment some lines carry after the operand: `blanks` spaces, then the
// text, whose conversion ("%.2X", "%.2X%.2X" or "%X") is filled as `with` says.
struct annotation {
    std::uint8_t blanks = 0;
    std::string_view text;
    fill with = fill::none;
};

struct opcode {
    constexpr opcode() = default;  // an undocumented opcode
    constexpr opcode(std::string_view mnemonic_, addressing mode_, const annotation& note_ = {}, int column_shift_ = 0)
        : mnemonic(mnemonic_), mode(mode_), note(note_), column_shift(static_cast<std::int8_t>(column_shift_)) {}

    std::string_view mnemonic;  // empty for an undocumented opcode
    addressing mode = addressing::implied;
    annotation note;
    // Blanks after the bytes field, relative to the regular number: a handful
    // of lines stand one column left or right of the others.
    std::int8_t column_shift = 0;

    constexpr bool documented() const { return !mnemonic.empty(); }
    constexpr int length() const { return length_of(mode); }
};

using enum addressing;
using enum fill;

// A row is {mnemonic, addressing mode, annotation, column shift}, where the
// annotation is {blanks before it, its text, what fills its conversion}.
// Rows left as {} are the undocumented opcodes, which end a listing.
// clang-format off
constexpr std::array<opcode, 256> table = {{
    {"BRK", implied,          {11, ";Force Break"}},                                         // $00
    {"ORA", indexed_indirect},                                                               // $01
    {},                                                                                      // $02
    {},                                                                                      // $03
    {},                                                                                      // $04
    {"ORA", zero_page},                                                                      // $05
    {"ASL", zero_page},                                                                      // $06
    {},                                                                                      // $07
    {"PHP", implied,          {4, ";Push proccessor status on stack"}},                      // $08
    {"ORA", immediate},                                                                      // $09
    {"ASL", accumulator,      {3, ";Arithemetic Shift Left Accumulator"}},                   // $0A
    {},                                                                                      // $0B
    {},                                                                                      // $0C
    {"ORA", absolute},                                                                       // $0D
    {"ASL", absolute},                                                                       // $0E
    {},                                                                                      // $0F

    {"BPL", relative,         {6, ";Branch on result plus to $00%.2X", ll}},                 // $10
    {"ORA", indirect_indexed},                                                               // $11
    {},                                                                                      // $12
    {},                                                                                      // $13
    {},                                                                                      // $14
    {"ORA", zero_page_x},                                                                    // $15
    {"ASL", zero_page_x},                                                                    // $16
    {},                                                                                      // $17
    {"CLC", implied,          {10, ";Clear carry flag"}},                                    // $18
    {"ORA", absolute_y},                                                                     // $19
    {},                                                                                      // $1A
    {},                                                                                      // $1B
    {},                                                                                      // $1C
    {"ORA", absolute_x},                                                                     // $1D
    {"ASL", absolute_x},                                                                     // $1E
    {},                                                                                      // $1F

    {"JSR", absolute,         {4, ";Jump to subroutine @ $%.2X%.2X", hh_ll}},                // $20
    {"AND", indexed_indirect},                                                               // $21
    {},                                                                                      // $22
    {},                                                                                      // $23
    {"BIT", zero_page},                                                                      // $24
    {"AND", zero_page},                                                                      // $25
    {"ROL", zero_page},                                                                      // $26
    {},                                                                                      // $27
    {"PLP", implied,          {4, ";Pull proccessor status from stack"}},                    // $28
    {"AND", immediate},                                                                      // $29
    {"ROL", accumulator,      {4, ";Rotate accumulator one bit left"}},                      // $2A
    {},                                                                                      // $2B
    {"BIT", absolute},                                                                       // $2C
    {"AND", absolute},                                                                       // $2D
    {"ROL", absolute},                                                                       // $2E
    {},                                                                                      // $2F

    {"BMI", relative,         {6, ";Branch on result minus $00%.2X", ll}},                   // $30
    {"AND", indirect_indexed},                                                               // $31
    {},                                                                                      // $32
    {},                                                                                      // $33
    {},                                                                                      // $34
    {"AND", zero_page_x},                                                                    // $35
    {"ROL", zero_page_x},                                                                    // $36
    {},                                                                                      // $37
    {"SEC", implied,          {4, ";Set carry flag"}},                                       // $38
    {"AND", absolute_y},                                                                     // $39
    {},                                                                                      // $3A
    {},                                                                                      // $3B
    {},                                                                                      // $3C
    {"AND", absolute_x},                                                                     // $3D
    {"ROL", absolute_x},                                                                     // $3E
    {},                                                                                      // $3F

    {"RTI", implied,          {10, ";Return from Interrupt"}},                               // $40
    {"EOR", indexed_indirect},                                                               // $41
    {},                                                                                      // $42
    {},                                                                                      // $43
    {},                                                                                      // $44
    {"EOR", zero_page},                                                                      // $45
    {"LSR", zero_page},                                                                      // $46
    {},                                                                                      // $47
    {"PHA", implied,          {4, ";Push Accumulator onto stack"}},                          // $48
    {"EOR", immediate},                                                                      // $49
    {"LSR", accumulator,      {4, ";Shift Accum. right one bit"}},                           // $4A
    {},                                                                                      // $4B
    {"JMP", absolute,         {4, ";Jump to $%.2X%.2X", hh_ll}},                             // $4C
    {"EOR", absolute},                                                                       // $4D
    {"LSR", absolute},                                                                       // $4E
    {},                                                                                      // $4F

    {"BVC", relative,         {6, ";Branch on overflow clear to $00%.2X", ll}},              // $50
    {"EOR", indirect_indexed},                                                               // $51
    {},                                                                                      // $52
    {},                                                                                      // $53
    {},                                                                                      // $54
    {"EOR", zero_page_x},                                                                    // $55
    {"LSR", zero_page_x},                                                                    // $56
    {},                                                                                      // $57
    {"CLI", implied,          {10, ";Clear interrupt disable bit"}},                         // $58
    {"EOR", absolute_y},                                                                     // $59
    {},                                                                                      // $5A
    {},                                                                                      // $5B
    {},                                                                                      // $5C
    {"EOR", absolute_x},                                                                     // $5D
    {"LSR", absolute_x},                                                                     // $5E
    {},                                                                                      // $5F

    {"RTS", implied,          {10, ";Return from subroutine"}},                              // $60
    {"ADC", indexed_indirect},                                                               // $61
    {},                                                                                      // $62
    {},                                                                                      // $63
    {},                                                                                      // $64
    {"ADC", zero_page,        {}, -1},                                                       // $65
    {"ROR", zero_page},                                                                      // $66
    {},                                                                                      // $67
    {"PLA", implied,          {4, ";Pull accumulator from stack"}},                          // $68
    {"ADC", immediate,        {}, -1},                                                       // $69
    {"ROR", accumulator},                                                                    // $6A
    {},                                                                                      // $6B
    {"JMP", indirect},                                                                       // $6C
    {"ADC", absolute},                                                                       // $6D
    {"ROR", absolute},                                                                       // $6E
    {},                                                                                      // $6F

    {"BVS", relative,         {6, ";Branch on overflow set to $00%.2X", ll}},                // $70
    {"ADC", indirect_indexed},                                                               // $71
    {},                                                                                      // $72
    {},                                                                                      // $73
    {},                                                                                      // $74
    {"ADC", zero_page_x},                                                                    // $75
    {"ROR", zero_page_x},                                                                    // $76
    {},                                                                                      // $77
    {"SEI", implied,          {4, ";Set interrupt disable status"}},                         // $78
    {"ADC", absolute_y,       {}, +1},                                                       // $79
    {},                                                                                      // $7A
    {},                                                                                      // $7B
    {},                                                                                      // $7C
    {"ADC", absolute_x,       {}, +1},                                                       // $7D
    {"ROR", absolute_x},                                                                     // $7E
    {},                                                                                      // $7F

    {},                                                                                      // $80
    {"STA", indexed_indirect},                                                               // $81
    {},                                                                                      // $82
    {},                                                                                      // $83
    {"STY", zero_page},                                                                      // $84
    {"STA", zero_page},                                                                      // $85
    {"STX", zero_page},                                                                      // $86
    {},                                                                                      // $87
    {"DEY", implied,          {10, ";Decrement Y by 1"}},                                    // $88
    {},                                                                                      // $89
    {"TXA", implied,          {4, ";Transfer X to accumulator"}},                            // $8A
    {},                                                                                      // $8B
    {"STY", absolute},                                                                       // $8C
    {"STA", absolute,         {4, ";Write value in accumulator to $%X", temp}},              // $8D
    {"STX", absolute},                                                                       // $8E
    {},                                                                                      // $8F

    {"BCC", relative},                                                                       // $90
    {"STA", indirect_indexed},                                                               // $91
    {},                                                                                      // $92
    {},                                                                                      // $93
    {"STY", zero_page_x},                                                                    // $94
    {"STA", zero_page_x},                                                                    // $95
    {"STX", zero_page_y},                                                                    // $96
    {},                                                                                      // $97
    {"TYA", implied,          {4, ";Transfer Y to accumulator"}},                            // $98
    {"STA", absolute_y},                                                                     // $99
    {"TXS", implied,          {4, ";Transfer X to stack pointer"}},                          // $9A
    {},                                                                                      // $9B
    {},                                                                                      // $9C
    {"STA", absolute_x},                                                                     // $9D
    {},                                                                                      // $9E
    {},                                                                                      // $9F

    {"LDY", immediate},                                                                      // $A0
    {"LDA", indexed_indirect},                                                               // $A1
    {"LDX", immediate,        {5, ";Load X with immediate value $%X", ll}},                  // $A2
    {},                                                                                      // $A3
    {"LDY", zero_page},                                                                      // $A4
    {"LDA", zero_page,        {4, ";Load Acc. with operand @ mem. loc. $%X", ll}},           // $A5
    {"LDX", zero_page,        {6, ";Load X with operand @ $00%X", ll}},                      // $A6
    {},                                                                                      // $A7
    {"TAY", implied,          {4, ";Transfer accumulator to Y"}},                            // $A8
    {"LDA", immediate,        {5, ";Load Accumulator with $%X", ll}},                        // $A9
    {"TAX", implied,          {4, ";Transfer accumulator to X"}},                            // $AA
    {},                                                                                      // $AB
    {"LDY", absolute},                                                                       // $AC
    {"LDA", absolute},                                                                       // $AD
    {"LDX", absolute,         {5, ";Load X with operand @ %.2X%.2X", hh_ll}},                // $AE
    {},                                                                                      // $AF

    {"BCS", relative},                                                                       // $B0
    {"LDA", indirect_indexed},                                                               // $B1
    {},                                                                                      // $B2
    {},                                                                                      // $B3
    {"LDY", zero_page_x},                                                                    // $B4
    {"LDA", zero_page_x,      {4, ";Load Acc. with (operand @ mem. loc. $%X + val. in X reg)", ll}}, // $B5
    {"LDX", zero_page_y},                                                                    // $B6
    {},                                                                                      // $B7
    {"CLV", implied,          {10, ";Clear overflow flag"}},                                 // $B8
    {"LDA", absolute_y,       {}, +1},                                                       // $B9
    {"TSX", implied,          {4, ";Transfer stack pointer to X"}},                          // $BA
    {},                                                                                      // $BB
    {"LDY", absolute_x},                                                                     // $BC
    {"LDA", absolute_x},                                                                     // $BD
    {"LDX", absolute_y},                                                                     // $BE
    {},                                                                                      // $BF

    {"CPY", immediate},                                                                      // $C0
    {"CMP", indexed_indirect},                                                               // $C1
    {},                                                                                      // $C2
    {},                                                                                      // $C3
    {"CPY", zero_page},                                                                      // $C4
    {"CMP", zero_page},                                                                      // $C5
    {"DEC", zero_page,        {4, ";Decrement operand @ $00%.2X by one", ll}},               // $C6
    {},                                                                                      // $C7
    {"INY", implied,          {10, ";Increment Y by one"}},                                  // $C8
    {"CMP", immediate},                                                                      // $C9
    {"DEX", implied,          {10, ";Decrement X by 1"}},                                    // $CA
    {},                                                                                      // $CB
    {"CPY", absolute},                                                                       // $CC
    {"CMP", absolute},                                                                       // $CD
    {"DEC", absolute,         {4, ";Decrement operand @ $%.2X%.2X by one", hh_ll}},          // $CE
    {},                                                                                      // $CF

    {"BNE", relative,         {6, ";Branch on result not zero to $00%.2X", ll}},             // $D0
    {"CMP", indirect_indexed},                                                               // $D1
    {},                                                                                      // $D2
    {},                                                                                      // $D3
    {},                                                                                      // $D4
    {"CMP", zero_page_x},                                                                    // $D5
    {"DEC", zero_page_x},                                                                    // $D6
    {},                                                                                      // $D7
    {"CLD", implied,          {10, ";Clear Decimal Mode"}},                                  // $D8
    {"CMP", absolute_y},                                                                     // $D9
    {},                                                                                      // $DA
    {},                                                                                      // $DB
    {},                                                                                      // $DC
    {"CMP", absolute_x},                                                                     // $DD
    {"DEC", absolute_x},                                                                     // $DE
    {},                                                                                      // $DF

    {"CPX", immediate},                                                                      // $E0
    {"SBC", indexed_indirect},                                                               // $E1
    {},                                                                                      // $E2
    {},                                                                                      // $E3
    {"CPX", zero_page},                                                                      // $E4
    {"SBC", zero_page},                                                                      // $E5
    {"INC", zero_page},                                                                      // $E6
    {},                                                                                      // $E7
    {"INX", implied,          {10, ";Increment X by one"}},                                  // $E8
    {"SBC", immediate},                                                                      // $E9
    {"NOP", implied,          {10, ";No Operation"}},                                        // $EA
    {},                                                                                      // $EB
    {"CPX", absolute},                                                                       // $EC
    {"SBC", absolute},                                                                       // $ED
    {"INC", absolute},                                                                       // $EE
    {},                                                                                      // $EF

    {"BEQ", relative},                                                                       // $F0
    {"SBC", indirect_indexed},                                                               // $F1
    {},                                                                                      // $F2
    {},                                                                                      // $F3
    {},                                                                                      // $F4
    {"SBC", zero_page_x},                                                                    // $F5
    {"INC", zero_page_x},                                                                    // $F6
    {},                                                                                      // $F7
    {"SED", implied,          {4, ";Set decimal mode"}},                                     // $F8
    {"SBC", absolute_y},                                                                     // $F9
    {},                                                                                      // $FA
    {},                                                                                      // $FB
    {},                                                                                      // $FC
    {"SBC", absolute_x},                                                                     // $FD
    {"INC", absolute_x},                                                                     // $FE
    {},                                                                                      // $FF
}};
// clang-format on

// ---- checks over the whole table, so that a slip fails the build -----------

// The iterator forms of the algorithms: the WebAssembly build's standard
// library lacks some of the ranges ones.
constexpr auto count_documented() {
    return std::count_if(table.begin(), table.end(), [](const opcode& op) { return op.documented(); });
}

constexpr int count_mnemonics() {
    int n = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i].documented()) continue;
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) seen = seen || table[j].mnemonic == table[i].mnemonic;
        n += seen ? 0 : 1;
    }
    return n;
}

constexpr auto count_annotations() {
    return std::count_if(table.begin(), table.end(), [](const opcode& op) { return !op.note.text.empty(); });
}

constexpr auto count_column_shifts() {
    return std::count_if(table.begin(), table.end(), [](const opcode& op) { return op.column_shift != 0; });
}

constexpr bool mnemonic_well_formed(const opcode& op) {
    return !op.documented() || (op.mnemonic.size() == 3 && std::all_of(op.mnemonic.begin(), op.mnemonic.end(),
                                                                       [](char c) { return c >= 'A' && c <= 'Z'; }));
}

// The conversions an annotation text may hold, and what each must be filled with.
constexpr std::string_view word_conversion = "%.2X%.2X";
constexpr std::string_view byte_conversion = "%.2X";
constexpr std::string_view number_conversion = "%X";

constexpr bool conversion_fits(const annotation& note) {
    const std::size_t at = note.text.find('%');
    if (at == std::string_view::npos) return note.with == fill::none;
    const std::string_view rest = note.text.substr(at);
    std::size_t used = 0;
    if (rest.starts_with(word_conversion)) {
        if (note.with != fill::hh_ll) return false;
        used = word_conversion.size();
    } else if (rest.starts_with(byte_conversion)) {
        if (note.with != fill::ll) return false;
        used = byte_conversion.size();
    } else if (rest.starts_with(number_conversion)) {
        if (note.with != fill::ll && note.with != fill::temp) return false;
        used = number_conversion.size();
    } else {
        return false;
    }
    return rest.substr(used).find('%') == std::string_view::npos;
}

constexpr bool annotation_well_formed(const opcode& op) {
    if (op.note.text.empty()) return op.note.blanks == 0 && op.note.with == fill::none;
    return op.documented() && op.note.text.starts_with(';') && conversion_fits(op.note);
}

static_assert(count_documented() == 151, "the documented 6502 instruction set has 151 opcodes");
static_assert(count_mnemonics() == 56, "the documented 6502 instruction set has 56 mnemonics");
static_assert(count_annotations() == 44, "44 opcodes carry an annotation");
static_assert(count_column_shifts() == 5, "five lines stand a column off");
static_assert(std::all_of(table.begin(), table.end(), mnemonic_well_formed));
static_assert(std::all_of(table.begin(), table.end(), annotation_well_formed));
static_assert(!table[0xFF].documented());

// ---- line templates -----------------------------------------------------------
//
// Everything after the label of a line depends only on the opcode, except for
// the operand digits. So each opcode gets its line built once, at compile
// time, with the places of its digits noted; a line is then one fixed-size
// copy and a few two-character stores, which keeps long listings fast.

constexpr std::array<char, 512> make_hex_pairs() {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (std::size_t v = 0; v < 256; ++v) {
        pairs[2 * v] = digits[v >> 4];
        pairs[2 * v + 1] = digits[v & 0xF];
    }
    return pairs;
}

constexpr std::array<char, 512> hex_pairs = make_hex_pairs();

constexpr std::size_t template_capacity = 96;
// Digit places a line does not use point here, past the end of every line,
// so that a line can always store all six pairs without asking which it has.
constexpr std::uint8_t unused_place = template_capacity - 2;

// A "%X" number in the annotation, whose width depends on its value.
enum class number : std::uint8_t { none, ll, temp };

// Aligned so that the fixed-size copy of the text never splits a cache line
// more than it must: measured, it made long listings markedly faster.
struct alignas(16) line_template {
    std::array<char, template_capacity> text{};
    std::uint8_t length = 0;        // bytes of the instruction; 0 for an undocumented opcode
    std::uint8_t head_length = 0;   // characters before the "%X" number, or the whole line
    std::uint8_t tail_length = 0;   // characters after the number, stored right after the head
    std::uint8_t plain_length = 0;  // characters up to the end of the operand text
    number varying = number::none;
    // Where the two digits of each operand byte go.
    std::array<std::uint8_t, 3> ll_at{unused_place, unused_place, unused_place};
    std::array<std::uint8_t, 3> hh_at{unused_place, unused_place, unused_place};
};

class template_builder {
public:
    constexpr void put(char c) { t_.text.at(n_++) = c; }
    constexpr void put(std::string_view s) {
        for (char c : s) put(c);
    }
    constexpr void blanks(int count) {
        for (int i = 0; i < count; ++i) put(' ');
    }
    constexpr void hex(std::uint8_t value) {
        put(hex_pairs[2 * std::size_t{value}]);
        put(hex_pairs[2 * std::size_t{value} + 1]);
    }
    constexpr void ll() {
        t_.ll_at.at(ll_count_++) = static_cast<std::uint8_t>(n_);
        put("ll");
    }
    constexpr void hh() {
        t_.hh_at.at(hh_count_++) = static_cast<std::uint8_t>(n_);
        put("hh");
    }
    constexpr void address() {
        hh();
        ll();
    }
    constexpr std::size_t size() const { return n_; }
    constexpr line_template& result() { return t_; }

private:
    line_template t_;
    std::size_t n_ = 0;
    std::size_t ll_count_ = 0;
    std::size_t hh_count_ = 0;
};

// One row per mode, read across like the table of operand texts.
constexpr void put_operand(template_builder& b, addressing mode) {
    // clang-format off
    switch (mode) {
        case implied: break;
        case accumulator: b.put(" A"); break;
        case immediate: b.put(" #$"); b.ll(); break;
        case zero_page:
        case relative: b.put(" $"); b.ll(); break;
        case zero_page_x: b.put(" $"); b.ll(); b.put(", X"); break;
        case zero_page_y: b.put(" $"); b.ll(); b.put(", Y"); break;
        case indexed_indirect: b.put(" ($"); b.ll(); b.put(", X)"); break;
        case indirect_indexed: b.put(" ($"); b.ll(); b.put("), Y"); break;
        case absolute: b.put(" $"); b.address(); break;
        case absolute_x: b.put(" $"); b.address(); b.put(", X"); break;
        case absolute_y: b.put(" $"); b.address(); b.put(", Y"); break;
        case indirect: b.put(" ($"); b.address(); b.put(")"); break;
    }
    // clang-format on
}

constexpr void put_annotation(template_builder& b, const annotation& note) {
    b.blanks(note.blanks);
    const std::size_t at = note.text.find('%');
    if (at == std::string_view::npos) {
        b.put(note.text);
        return;
    }
    b.put(note.text.substr(0, at));
    std::string_view rest = note.text.substr(at);
    if (rest.starts_with(word_conversion)) {
        b.address();
        rest.remove_prefix(word_conversion.size());
    } else if (rest.starts_with(byte_conversion)) {
        b.ll();
        rest.remove_prefix(byte_conversion.size());
    } else {
        b.result().head_length = static_cast<std::uint8_t>(b.size());
        b.result().varying = note.with == fill::temp ? number::temp : number::ll;
        rest.remove_prefix(number_conversion.size());
    }
    b.put(rest);
}

constexpr int bytes_field_width = 10;
constexpr std::string_view label_end = "]  ";

constexpr line_template build_template(std::uint8_t value) {
    const opcode& op = table[value];
    template_builder b;
    if (!op.documented()) return b.result();
    // The label's end is the template's start: a line is then the label's
    // first eight characters and the template, whatever the label says.
    b.put(label_end);
    b.hex(value);
    if (op.length() >= 2) {
        b.put(' ');
        b.ll();
    }
    if (op.length() == 3) {
        b.put(' ');
        b.hh();
    }
    b.blanks(static_cast<int>(label_end.size()) + bytes_field_width - static_cast<int>(b.size()) + op.column_shift);
    b.put(op.mnemonic);
    put_operand(b, op.mode);
    b.result().plain_length = static_cast<std::uint8_t>(b.size());
    put_annotation(b, op.note);
    b.put('\n');
    line_template& t = b.result();
    t.length = static_cast<std::uint8_t>(op.length());
    if (b.size() > unused_place) throw "line template too long";  // fails the build
    if (t.varying == number::none) {
        t.head_length = static_cast<std::uint8_t>(b.size());
    } else {
        t.tail_length = static_cast<std::uint8_t>(b.size() - t.head_length);
    }
    return t;
}

constexpr std::array<line_template, 256> build_templates() {
    std::array<line_template, 256> built{};
    for (std::size_t v = 0; v < built.size(); ++v) built[v] = build_template(static_cast<std::uint8_t>(v));
    return built;
}

constexpr std::array<line_template, 256> templates = build_templates();

// ---- writing a line -------------------------------------------------------------

const char* hex_pair(std::uint32_t byte) { return &hex_pairs[2 * std::size_t{byte}]; }

// "%X" of a value up to 0xFFFF: no leading zeros.
char* put_number(char* out, std::uint32_t value) {
    if (value < 0x10) {
        *out = hex_pairs[2 * value + 1];
        return out + 1;
    }
    if (value < 0x100) {
        std::memcpy(out, hex_pair(value), 2);
        return out + 2;
    }
    if (value < 0x1000) {
        *out = hex_pairs[2 * (value >> 8) + 1];
        std::memcpy(out + 1, hex_pair(value & 0xFF), 2);
        return out + 3;
    }
    std::memcpy(out, hex_pair(value >> 8), 2);
    std::memcpy(out + 2, hex_pair(value & 0xFF), 2);
    return out + 4;
}

// Upper-case hexadecimal of any `value` with at least `min_digits` digits,
// as "%.2X" (2) and "%.4X" (4) print it.
[[gnu::cold]] char* put_hex(char* out, std::uint64_t value, int min_digits) {
    int digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
    if (digits < min_digits) digits = min_digits;
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = hex_pairs[2 * (value & 0xF) + 1];
        value >>= 4;
    }
    return out + digits;
}

// "[%.2X:%.4X", with the values as C's printf takes them: the label up to
// its end, which each line's template holds.
[[gnu::cold]] char* put_wide_label(char* out, std::int64_t page, std::int32_t offset) {
    *out++ = '[';
    out = put_hex(out, static_cast<std::uint64_t>(page), 2);
    *out++ = ':';
    return put_hex(out, static_cast<std::uint32_t>(offset), 4);
}

// Whether a label has the usual width: two digits of page, four of offset.
bool narrow_label(std::int64_t page, std::int32_t offset) {
    return page >= 0 && page <= 0xFF && offset >= 0 && offset <= 0xFFFF;
}

// The first four characters of a narrow label, "[PP:".
std::uint32_t label_head(std::int64_t page) {
    std::array<char, 4> head{'[', 0, 0, ':'};
    std::memcpy(head.data() + 1, hex_pair(static_cast<std::uint32_t>(page)), 2);
    std::uint32_t chars = 0;
    std::memcpy(&chars, head.data(), 4);
    return chars;
}

// A narrow label's first eight characters, from its head: one store.
char* put_narrow_label(char* out, std::uint32_t head, std::int32_t offset) {
    const auto o = static_cast<std::uint32_t>(offset);
    std::array<char, 8> label{};
    std::memcpy(label.data(), &head, 4);
    std::memcpy(label.data() + 4, hex_pair(o >> 8), 2);
    std::memcpy(label.data() + 6, hex_pair(o & 0xFF), 2);
    std::memcpy(out, label.data(), 8);
    return out + 8;
}

char* put_label(char* out, std::int64_t page, std::int32_t offset) {
    if (!narrow_label(page, offset)) return put_wide_label(out, page, offset);
    return put_narrow_label(out, label_head(page), offset);
}

// The template's text, with the operand digits and any number filled in,
// after a label's first characters at `line`; returns the line's end.
char* put_whole(char* line, const line_template& t, std::uint8_t ll_byte, std::uint8_t hh_byte) {
    // The whole template in one fixed-size copy, cheaper than an exact one;
    // the caller leaves room for it.
    std::memcpy(line, t.text.data(), template_capacity);
    // The digits held in registers: stores into the line could otherwise
    // alias the digit table and force a reload before each store.
    std::array<char, 2> ll{};
    std::array<char, 2> hh{};
    std::memcpy(ll.data(), hex_pair(ll_byte), 2);
    std::memcpy(hh.data(), hex_pair(hh_byte), 2);
    for (std::uint8_t at : t.ll_at) std::memcpy(line + at, ll.data(), 2);
    for (std::uint8_t at : t.hh_at) std::memcpy(line + at, hh.data(), 2);
    line += t.head_length;
    if (t.varying != number::none) {
        const std::uint32_t temp = hh_byte * 256U + ll_byte;
        line = put_number(line, t.varying == number::temp ? temp : ll_byte);
        std::memcpy(line, t.text.data() + t.head_length, t.tail_length);
        line += t.tail_length;
    }
    return line;
}

constexpr std::array<std::uint8_t, 256> make_lengths() {
    std::array<std::uint8_t, 256> lengths{};
    for (std::size_t v = 0; v < 256; ++v)
        lengths[v] = static_cast<std::uint8_t>(table[v].documented() ? table[v].length() : 0);
    return lengths;
}

}  // namespace

const std::array<std::uint8_t, 256> instruction_lengths = make_lengths();

std::size_t format_line(char* out, std::int64_t page, std::int32_t offset, const instruction& ins) {
    const line_template& t = templates[ins.opcode1];
    if (t.length == 0) return 0;
    char* p = put_label(out, page, offset);
    if (ins.present >= t.length) return static_cast<std::size_t>(put_whole(p, t, ins.opcode2, ins.opcode3) - out);

    // The input ended inside this instruction.
    std::memcpy(p, t.text.data(), template_capacity);
    const char* ll = ins.present >= 2 ? hex_pair(ins.opcode2) : "??";
    for (std::uint8_t at : t.ll_at) std::memcpy(p + at, ll, 2);
    for (std::uint8_t at : t.hh_at) std::memcpy(p + at, "??", 2);
    p += t.plain_length;
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

std::size_t format_next(char* out, const std::uint8_t* bytes, position& at) {
    at.wrap();
    const instruction ins{bytes[0], bytes[1], bytes[2], 3};
    const std::size_t chars = format_line(out, at.page, at.offset, ins);
    if (chars != 0) at.advance(instruction_length(bytes[0]));
    return chars;
}

namespace {

// The lines of the instructions that start from `q` up to `q_end`, all on one
// page and with narrow labels, the byte at `q` being at `offset`; stops early
// before an undocumented opcode, or once `p` has passed `p_last`. This is the
// hot loop of a long listing. The next instruction's place comes from the
// small length table, since the loop can go no faster than that chain of
// loads; on a page the offset needs no test of its own.
char* put_lines(char* p, const char* p_last, const std::uint8_t*& q, const std::uint8_t* q_end, std::uint32_t head,
                std::int32_t offset) {
    const std::uint8_t* const first = q;
    const std::uint8_t* r = q;
    while (r < q_end && p <= p_last) {
        const int length = instruction_lengths[r[0]];
        if (length == 0) break;
        p = put_narrow_label(p, head, offset + static_cast<std::int32_t>(r - first));
        p = put_whole(p, templates[r[0]], r[1], r[2]);
        r += length;
    }
    q = r;
    return p;
}

}  // namespace

run_result format_run(std::span<char> out, std::span<const std::uint8_t> bytes, position& at) {
    run_result done;
    if (bytes.size() < 3 || out.size() < max_line_length) return done;
    const std::uint8_t* const b = bytes.data();
    const std::uint8_t* const starts = b + (bytes.size() - 2);  // instructions start before this
    char* p = out.data();
    const char* const last_line = out.data() + (out.size() - max_line_length);
    const std::uint8_t* q = b;
    position pos = at;
    // A page at a time while labels are narrow: within a page the offset
    // goes up with the position in the input.
    for (;;) {
        pos.wrap();
        if (!narrow_label(pos.page, pos.offset) || q >= starts || p > last_line) break;
        const std::uint8_t* const page_end = q + (0xFFFF - pos.offset) + 1;  // first byte past the page
        const std::uint8_t* const from = q;
        p = put_lines(p, last_line, q, std::min(starts, page_end), label_head(pos.page), pos.offset);
        pos.advance(static_cast<int>(q - from));
        if (q < starts && q < page_end && p <= last_line) break;  // an undocumented opcode
    }
    // Past page 0xFF, a line at a time.
    while (q < starts && p <= last_line) {
        const std::size_t chars = format_next(p, q, pos);
        if (chars == 0) break;
        p += chars;
        q += instruction_lengths[q[0]];
    }
    at = pos;
    done.bytes = static_cast<std::size_t>(q - b);
    done.chars = static_cast<std::size_t>(p - out.data());
    return done;
}

namespace {

constexpr std::array<instruction_kind, 256> make_kinds() {
    std::array<instruction_kind, 256> made{};
    for (std::size_t v = 0; v < 256; ++v) {
        const opcode& op = table[v];
        if (!op.documented()) continue;
        const operation what = operation_named(op.mnemonic);
        made[v] = {op.mnemonic, what, op.mode, op.length(), flow_of(what, op.mode), access_of(what, op.mode)};
    }
    return made;
}

constexpr std::array<instruction_kind, 256> kinds = make_kinds();

static_assert(std::all_of(kinds.begin(), kinds.end(),
                          [](const instruction_kind& k) { return k.length == 0 || mnemonic_of(k.op) == k.mnemonic; }),
              "every documented mnemonic names an operation");
static_assert(kinds[0x20].flow == transfer::call && kinds[0x6C].flow == transfer::jump_indirect);
static_assert(kinds[0x8D].operand == access::write && kinds[0xEE].operand == access::modify);

}  // namespace

instruction_kind describe(std::uint8_t opcode) { return kinds[opcode]; }

}  // namespace kovrel
