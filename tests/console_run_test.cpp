// The console's run on small ROMs written here byte by byte: each shows one
// thing the CPU, the PPU, the APU or a board must do for a game to get on,
// and writes what happened into the work RAM at $6000, where the run's
// facts keep it. The expected values are worked out by hand from the
// 6502's and the NES's documented behaviour.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "code_trace.hpp"
#include "console_run.hpp"
#include "movie_input.hpp"

namespace kovrel::test {
namespace {

using bytes = std::vector<std::uint8_t>;

// An iNES image with `banks16` of PRG for `mapper`, code put in at CPU
// addresses of the last 16 KiB (or of a bank given by file offset), and
// the reset, NMI and IRQ vectors.
struct rom_image {
    bytes file;
    std::uint32_t prg_size;

    rom_image(int mapper, int banks16, bool chr_ram = true)
        : file(16 + static_cast<std::size_t>(banks16) * 16384, 0xEA),
          prg_size(static_cast<std::uint32_t>(banks16) * 16384) {
        const bytes header = {'N',
                              'E',
                              'S',
                              0x1A,
                              static_cast<std::uint8_t>(banks16),
                              chr_ram ? std::uint8_t{0} : std::uint8_t{1},
                              static_cast<std::uint8_t>((mapper & 0x0F) << 4),
                              static_cast<std::uint8_t>(mapper & 0xF0)};
        std::fill(file.begin(), file.begin() + 16, 0);
        std::copy(header.begin(), header.end(), file.begin());
        if (!chr_ram) file.resize(file.size() + 8192, 0);
    }
    // Code at a CPU address in the last 16 KiB, which every board here fixes at $C000.
    rom_image& at(std::uint16_t address, std::initializer_list<std::uint8_t> code) {
        return in_prg(prg_size - 16384 + (address - 0xC000U), code);
    }
    rom_image& in_prg(std::uint32_t offset, std::initializer_list<std::uint8_t> code) {
        std::copy(code.begin(), code.end(), file.begin() + 16 + offset);
        return *this;
    }
    rom_image& vectors(std::uint16_t nmi, std::uint16_t reset, std::uint16_t irq) {
        return at(0xFFFA, {lo(nmi), hi(nmi), lo(reset), hi(reset), lo(irq), hi(irq)});
    }
    static std::uint8_t lo(std::uint16_t a) { return static_cast<std::uint8_t>(a & 0xFF); }
    static std::uint8_t hi(std::uint16_t a) { return static_cast<std::uint8_t>(a >> 8); }
};

run_facts run_for(const rom_image& rom, int frames) {
    run_options o;
    o.frames = frames;
    o.press_buttons = false;
    return run_console(rom.file, o);
}

// Each case: a program at $C000 that stores what it computed at $6000 and
// on, and stops in a JMP to itself.
TEST(console_run, the_cpu_computes_as_a_6502_does) {
    struct cpu_case {
        std::string what;
        std::vector<std::uint8_t> code;
        std::vector<std::uint8_t> expected;  // $6000 on
    } cases[] = {
        {"ADC sets overflow and negative, and PHP pushes B and the unused bit",
         {0x18, 0xA9, 0x50, 0x69, 0x50, 0x8D, 0x00, 0x60, 0x08, 0x68, 0x8D, 0x01, 0x60},
         {0xA0, 0xF4}},
        {"SBC borrows: carry clear, result $FF",
         {0x38, 0xA9, 0x00, 0xE9, 0x01, 0x8D, 0x00, 0x60, 0x08, 0x68, 0x8D, 0x01, 0x60},
         {0xFF, 0xB4}},
        {"JMP ($02FF) takes its high byte from $0200, not $0300",
         {0xA9, 0x40, 0x8D, 0xFF, 0x02, 0xA9, 0xC0, 0x8D, 0x00, 0x02, 0xA9, 0xD0, 0x8D, 0x00, 0x03, 0x6C, 0xFF, 0x02},
         {0x01}},
        {"BRK pushes the status with B set and returns two bytes on",
         {0x00, 0xEA, 0xA9, 0x07, 0x8D, 0x01, 0x60},
         {0x34, 0x07}},
        {"LAX loads A and X; SAX stores A AND X",
         {0xA9, 0x5A, 0x85, 0x10, 0xA7, 0x10, 0x8E, 0x00, 0x60, 0xA9, 0xF0, 0xA2, 0x3C, 0x8F, 0x01, 0x60},
         {0x5A, 0x30}},
        {"DCP decrements, then compares with A",
         {0xA9, 0x05, 0x85, 0x11, 0xA9, 0x04, 0xC7, 0x11, 0x08, 0x68, 0x8D, 0x00, 0x60, 0xA5, 0x11, 0x8D, 0x01, 0x60},
         {0x37, 0x04}},
        {"SBC $EB subtracts as SBC #; AXS sets X to (A AND X) less the operand",
         {0x38, 0xA9, 0x10, 0xEB, 0x01, 0x8D, 0x00, 0x60, 0xA9, 0xFF, 0xA2, 0x0F, 0xCB, 0x01, 0x8E, 0x01, 0x60},
         {0x0F, 0x0E}},
        {"ARR rotates A AND the operand right, with C from bit 6 and V from bits 6 and 5",
         {0x18, 0xA9, 0xFF, 0x6B, 0xFF, 0x8D, 0x00, 0x60, 0x08, 0x68, 0x8D, 0x01, 0x60},
         {0x7F, 0x35}},
        {"SLO shifts memory left and ORs it into A; NOP $0000 takes three bytes",
         {0xA9, 0x81, 0x85, 0x12, 0xA9, 0x00, 0x07, 0x12, 0x8D, 0x00, 0x60, 0x0C, 0x00, 0x00, 0xA9, 0xAB, 0x8D, 0x01,
          0x60},
         {0x02, 0xAB}},
    };
    for (const cpu_case& c : cases) {
        rom_image rom(0, 1);
        rom.in_prg(0, {});
        std::copy(c.code.begin(), c.code.end(), rom.file.begin() + 16);
        const std::uint16_t end = static_cast<std::uint16_t>(0xC000 + c.code.size());
        rom.at(end, {0x4C, rom_image::lo(end), rom_image::hi(end)});
        // For the JMP case: $C040 is where it must go, $D040 where it must not.
        rom.at(0xC040, {0xA9, 0x01, 0x8D, 0x00, 0x60, 0x4C, 0x45, 0xC0});
        rom.at(0xD040, {0xA9, 0x02, 0x8D, 0x00, 0x60, 0x4C, 0x45, 0xD0});
        // For BRK: the handler stores the status BRK pushed.
        rom.at(0xC080, {0x68, 0x48, 0x8D, 0x00, 0x60, 0x40});
        rom.vectors(0xC080, 0xC000, 0xC080);
        const run_facts r = run_for(rom, 2);
        ASSERT_EQ(r.work_ram.size(), 8192U) << c.what;
        EXPECT_EQ(bytes(r.work_ram.begin(), r.work_ram.begin() + static_cast<std::ptrdiff_t>(c.expected.size())),
                  c.expected)
            << c.what;
        EXPECT_EQ(r.summary.stopped, "") << c.what;
    }
}

TEST(console_run, a_jam_opcode_stops_the_run_and_says_where) {
    rom_image rom(0, 1);
    rom.at(0xC000, {0xEA, 0x02}).vectors(0xC000, 0xC000, 0xC000);
    const run_facts r = run_for(rom, 100);
    EXPECT_EQ(r.summary.stopped, "the CPU stopped at $C001 on the opcode $02 in frame 1");
    EXPECT_EQ(r.summary.frames, 0);
}

// Vertical blank as games wait for it: five waits on $2002, then NMIs for
// the five frames left of ten.
TEST(console_run, vertical_blank_shows_in_2002_and_brings_nmi_when_enabled) {
    rom_image rom(0, 1);
    rom.at(0xC000, {0xA2, 0x00,                    // LDX #0
                    0x2C, 0x02, 0x20, 0x10, 0xFB,  // wait: BIT $2002 / BPL wait
                    0xE8, 0x8E, 0x00, 0x60,        // INX / STX $6000
                    0xE0, 0x05, 0xD0, 0xF3,        // CPX #5 / BNE wait
                    0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80 / STA $2000
                    0x4C, 0x14, 0xC0});            // JMP *
    rom.at(0xC100, {0xEE, 0x01, 0x60, 0x40});      // NMI: INC $6001 / RTI
    rom.vectors(0xC100, 0xC000, 0xC100);
    const run_facts r = run_for(rom, 10);
    EXPECT_EQ(r.work_ram[0], 5);
    EXPECT_EQ(r.work_ram[1], 5);
    EXPECT_EQ(r.summary.frames, 10);
}

// NMI enabled while the vertical blank flag is up comes at once: a delay
// of about 28,300 cycles ends inside frame 0's blank, and the run ends
// before frame 1's.
TEST(console_run, nmi_enabled_during_vertical_blank_comes_at_once) {
    rom_image rom(0, 1);
    rom.at(0xC000, {0xA0, 0x16,                            // LDY #22
                    0xA2, 0x00,                            // outer: LDX #0
                    0xCA, 0xD0, 0xFD,                      // inner: DEX / BNE inner
                    0x88, 0xD0, 0xF8,                      // DEY / BNE outer
                    0xA9, 0x80, 0x8D, 0x00, 0x20,          // LDA #$80 / STA $2000
                    0x4C, 0x0F, 0xC0});                    // JMP *
    rom.at(0xC100, {0xA9, 0x01, 0x8D, 0x02, 0x60, 0x40});  // NMI: LDA #1 / STA $6002 / RTI
    rom.vectors(0xC100, 0xC000, 0xC100);
    EXPECT_EQ(run_for(rom, 1).work_ram[2], 1);
}

TEST(console_run, sprite_0_hits_while_rendering) {
    rom_image rom(0, 1);
    rom.at(0xC000, {0xA9, 0x00, 0x8D, 0x03, 0x20,                    // OAM address 0
                    0xA9, 0x20, 0x8D, 0x04, 0x20,                    // Y
                    0xA9, 0x00, 0x8D, 0x04, 0x20, 0x8D, 0x04, 0x20,  // tile, attributes
                    0xA9, 0x10, 0x8D, 0x04, 0x20,                    // X
                    0xA9, 0x18, 0x8D, 0x01, 0x20,                    // background and sprites on
                    0x2C, 0x02, 0x20, 0x50, 0xFB,                    // wait: BIT $2002 / BVC wait
                    0xA9, 0x01, 0x8D, 0x00, 0x60,                    // LDA #1 / STA $6000
                    0x4C, 0x26, 0xC0});                              // JMP *
    rom.vectors(0xC000, 0xC000, 0xC000);
    EXPECT_EQ(run_for(rom, 2).work_ram[0], 1);
}

TEST(console_run, the_frame_counter_raises_its_irq) {
    rom_image rom(0, 1);
    rom.at(0xC000, {0xA9, 0x00, 0x8D, 0x17, 0x40,                    // 4-step sequence, IRQ on
                    0x58,                                            // CLI
                    0x4C, 0x06, 0xC0});                              // JMP *
    rom.at(0xC100, {0xAD, 0x15, 0x40, 0x29, 0x40, 0x8D, 0x00, 0x60,  // LDA $4015 / AND #$40 / STA $6000
                    0xEE, 0x01, 0x60, 0x40});                        // INC $6001 / RTI
    rom.vectors(0xC100, 0xC000, 0xC100);
    const run_facts r = run_for(rom, 4);
    EXPECT_EQ(r.work_ram[0], 0x40);
    EXPECT_GE(r.work_ram[1], 3);
}

TEST(console_run, mmc3s_scanline_counter_raises_its_irq) {
    rom_image rom(4, 2);                                                     // 32 KiB: $E000 holds the last 8 KiB bank
    rom.at(0xE000, {0xA9, 0x10, 0x8D, 0x00, 0xC0,                            // latch 16
                    0x8D, 0x01, 0xC0,                                        // reload
                    0x8D, 0x01, 0xE0,                                        // enable
                    0xA9, 0x18, 0x8D, 0x01, 0x20,                            // rendering on
                    0x58, 0x4C, 0x11, 0xE0});                                // CLI / JMP *
    rom.at(0xE100, {0xA9, 0x01, 0x8D, 0x00, 0x60, 0x8D, 0x00, 0xE0, 0x40});  // store, acknowledge, RTI
    rom.vectors(0xE100, 0xE000, 0xE100);
    EXPECT_EQ(run_for(rom, 2).work_ram[0], 1);
}

// A bank chosen by a number the code computes, which the trace alone
// cannot know: the run sees it, and the trace goes on from there.
TEST(console_run, a_bank_chosen_at_run_time_is_traced_from_what_the_run_saw) {
    rom_image rom(2, 4);                           // UxROM, 64 KiB
    rom.at(0xC000, {0xA2, 0x00,                    // LDX #0
                    0xE8, 0xE0, 0x02, 0xD0, 0xFB,  // loop: INX / CPX #2 / BNE loop
                    0x8A, 0x8D, 0x00, 0xC2,        // TXA / STA $C200 (holds $02: no bus conflict)
                    0x20, 0x00, 0x80,              // JSR $8000
                    0xBD, 0x00, 0xC2,              // LDA $C200,X: reads $C207 (X is 7)
                    0x4C, 0x11, 0xC0});            // JMP *
    rom.at(0xC200, {0x02});
    rom.in_prg(2 * 16384, {0xA9, 0x42, 0x8D, 0x00, 0x60,  // bank 2: LDA #$42 / STA $6000
                           0x20, 0x09, 0x80, 0x60,        // JSR $8009 / RTS
                           0xA2, 0x07, 0x60});            // $8009: LDX #7 / RTS
    rom.vectors(0xC000, 0xC000, 0xC000);
    const run_facts r = run_for(rom, 3);
    EXPECT_EQ(r.work_ram[0], 0x42);
    const std::uint32_t bank2 = 16 + 2 * 16384;
    EXPECT_EQ(trace_rom(rom.file).instruction_at(bank2), nullptr);
    trace_options with_run;
    with_run.observed = &r;
    const trace_result t = trace_rom(rom.file, with_run);
    for (const std::uint32_t offset : {bank2, bank2 + 2, bank2 + 5, bank2 + 8, bank2 + 9, bank2 + 11})
        EXPECT_NE(t.instruction_at(offset), nullptr) << offset;
    EXPECT_TRUE(t.run.ran);
    // What the run read as data is data: the byte at $C207.
    EXPECT_EQ(t.marks[3 * 16384 + 0x207] & (mark::data | mark::code), mark::data);
}

// Boards that switch all 32 KiB, each through its own register: the code
// in bank 0 switches to bank 1 and jumps there; bank 1 stores its mark.
TEST(console_run, boards_that_switch_32_kib_switch_where_their_register_is) {
    struct board_case {
        int mapper;
        std::uint16_t reg;
        std::uint8_t value;
    } cases[] = {{7, 0x8000, 0x01}, {34, 0x8000, 0x01}, {66, 0x8000, 0x10}, {11, 0x8000, 0x01}, {79, 0x4100, 0x08}};
    for (const board_case& c : cases) {
        rom_image rom(c.mapper, 4);  // two 32 KiB banks
        // Bank 0's $8000 holds the value written, so no bus conflict changes it.
        rom.in_prg(0x0000, {c.value});
        rom.in_prg(0x7000, {0xA9, c.value, 0x8D, rom_image::lo(c.reg), rom_image::hi(c.reg),  // LDA / STA reg
                            0x4C, 0x00, 0xF1});                                               // JMP $F100
        rom.in_prg(0x8000 + 0x7100, {0xA9, 0x77, 0x8D, 0x00, 0x60, 0x4C, 0x05, 0xF1});  // bank 1: LDA #$77 / STA $6000
        rom.in_prg(0x7FFA, {0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0});
        rom.in_prg(0xFFFA, {0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0});
        const run_facts r = run_for(rom, 2);
        EXPECT_EQ(r.work_ram[0], 0x77) << "mapper " << c.mapper;
        trace_options with_run;
        with_run.observed = &r;
        EXPECT_NE(trace_rom(rom.file, with_run).instruction_at(16 + 0x8000 + 0x7100), nullptr) << "mapper " << c.mapper;
    }
}

// After a switch of all 32 KiB the CPU fetches its next instruction from
// the new bank, which goes on at the same address: so does the trace.
TEST(console_run, after_a_32_kib_switch_the_code_runs_on_in_the_new_bank) {
    rom_image rom(7, 4);                                       // AxROM, two 32 KiB banks
    rom.in_prg(0x7010, {0xA9, 0x01, 0x8D, 0x20, 0xF0, 0x02});  // LDA #1 / STA $F020, then no code
    rom.in_prg(0x7020, {0x01});
    rom.in_prg(0x1000, {0x02});                                                     // bank 0's $9000: no code
    rom.in_prg(0x8000 + 0x7015, {0x4C, 0x00, 0x90});                                // bank 1 goes on with the JMP
    rom.in_prg(0x8000 + 0x1000, {0xA9, 0x42, 0x8D, 0x00, 0x60, 0x4C, 0x05, 0x90});  // bank 1's $9000
    rom.in_prg(0x7FFA, {0x10, 0xF0, 0x10, 0xF0, 0x10, 0xF0});
    const trace_result t = trace_rom(rom.file);
    EXPECT_NE(t.instruction_at(16 + 0x8000 + 0x1000), nullptr);
    EXPECT_EQ(t.instruction_at(16 + 0x1000), nullptr);
    EXPECT_EQ(run_for(rom, 1).work_ram[0], 0x42);
}

// Boards that switch 8 or 16 KiB at $8000, each through its own registers,
// from code in the last 8 KiB (which each of them fixes at $E000): the
// static trace follows the switch, and the run runs what it switched in.
TEST(console_run, boards_that_switch_at_8000_switch_where_their_registers_are) {
    struct board_case {
        int mapper;
        std::vector<std::uint8_t> code;  // puts the 8 KiB bank 2 at $8000
    } cases[] = {
        {9, {0xA9, 0x02, 0x8D, 0x00, 0xA0}},                                 // MMC2: $A000
        {10, {0xA9, 0x01, 0x8D, 0x00, 0xA0}},                                // MMC4: 16 KiB bank 1
        {69, {0xA9, 0x09, 0x8D, 0x00, 0x80, 0xA9, 0x02, 0x8D, 0x00, 0xA0}},  // FME-7: command 9, then the bank
        {21, {0xA9, 0x02, 0x8D, 0x00, 0x80}},                                // VRC4
        {22, {0xA9, 0x02, 0x8D, 0x00, 0x80}},                                // VRC2
        {23, {0xA9, 0x02, 0x8D, 0x00, 0x80}},
        {25, {0xA9, 0x02, 0x8D, 0x00, 0x80}},
        {24, {0xA9, 0x01, 0x8D, 0x00, 0x80}},  // VRC6: 16 KiB bank 1
        {26, {0xA9, 0x01, 0x8D, 0x00, 0x80}},
        {19, {0xA9, 0x02, 0x8D, 0x00, 0xE0}},                                 // Namco 163: $E000
        {118, {0xA9, 0x06, 0x8D, 0x00, 0x80, 0xA9, 0x02, 0x8D, 0x01, 0x80}},  // TxSROM: R6
        {119, {0xA9, 0x06, 0x8D, 0x00, 0x80, 0xA9, 0x02, 0x8D, 0x01, 0x80}},  // TQROM
        {206, {0xA9, 0x06, 0x8D, 0x00, 0x80, 0xA9, 0x02, 0x8D, 0x01, 0x80}},  // DxROM
    };
    for (const board_case& c : cases) {
        rom_image rom(c.mapper, 4);  // 64 KiB: eight banks of 8 KiB
        std::copy(c.code.begin(), c.code.end(), rom.file.begin() + 16 + 0xE000);
        rom.in_prg(0xE000 + static_cast<std::uint32_t>(c.code.size()), {0x4C, 0x00, 0x80});  // JMP $8000
        rom.in_prg(2 * 8192, {0xA9, 0x77, 0x8D, 0x00, 0x60, 0x4C, 0x05, 0x80});  // bank 2: LDA #$77 / STA $6000
        rom.vectors(0xE000, 0xE000, 0xE000);
        const run_facts r = run_for(rom, 2);
        EXPECT_EQ(r.work_ram[0], 0x77) << "mapper " << c.mapper;
        EXPECT_EQ(r.summary.board_not_known, "") << "mapper " << c.mapper;
        EXPECT_NE(trace_rom(rom.file).instruction_at(16 + 2 * 8192), nullptr) << "mapper " << c.mapper;
    }
}

// The IRQs that count CPU cycles: each is set to come soon, and its
// handler stores its mark.
TEST(console_run, boards_that_count_cycles_raise_their_irq) {
    struct irq_case {
        int mapper;
        std::vector<std::uint8_t> code;
    } cases[] = {
        {69, {0xA9, 0x0E, 0x8D, 0x00, 0x80, 0xA9, 0x00, 0x8D, 0x00, 0xA0,    // counter low 0
              0xA9, 0x0F, 0x8D, 0x00, 0x80, 0xA9, 0x10, 0x8D, 0x00, 0xA0,    // counter high $10
              0xA9, 0x0D, 0x8D, 0x00, 0x80, 0xA9, 0x81, 0x8D, 0x00, 0xA0}},  // count, with the IRQ
        {21,
         {0xA9, 0x00, 0x8D, 0x00, 0xF0, 0xA9, 0x0F, 0x8D, 0x02, 0xF0,        // latch $F0
          0xA9, 0x06, 0x8D, 0x04, 0xF0}},                                    // on, counting cycles
        {24, {0xA9, 0xF0, 0x8D, 0x00, 0xF0, 0xA9, 0x06, 0x8D, 0x01, 0xF0}},  // latch $F0; on, counting cycles
        {19, {0xA9, 0x00, 0x8D, 0x00, 0x50, 0xA9, 0xFF, 0x8D, 0x00, 0x58}},  // count up from $7F00
    };
    for (const irq_case& c : cases) {
        rom_image rom(c.mapper, 4);
        std::copy(c.code.begin(), c.code.end(), rom.file.begin() + 16 + 0xE000);
        const auto end = static_cast<std::uint16_t>(0xE000 + c.code.size() + 1);
        rom.in_prg(0xE000 + static_cast<std::uint32_t>(c.code.size()),
                   {0x58, 0x4C, rom_image::lo(end), rom_image::hi(end)});
        rom.in_prg(0xE100, {0xA9, 0x01, 0x8D, 0x00, 0x60, 0x4C, 0x05, 0xE1});  // IRQ: store, then stay
        rom.vectors(0xE000, 0xE000, 0xE100);
        EXPECT_EQ(run_for(rom, 2).work_ram[0], 1) << "mapper " << c.mapper;
        rom.in_prg(0xE000 + static_cast<std::uint32_t>(c.code.size()), {0xEA});  // without CLI, no IRQ
        EXPECT_EQ(run_for(rom, 2).work_ram[0], 0) << "mapper " << c.mapper;
    }
}

TEST(movie_input, an_fceux_movie_reads_as_the_buttons_of_each_frame) {
    const movie_read m = read_fm2(
        "version 3\r\nemuVersion 22020\nport0 1\nport1 1\nport2 0\n"
        "|0|........|........||\n"
        "|0|....T...|........||\n"
        "|0|R......A|.......A||\n"
        "|1|        |        ||\n");
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.pad1, bytes({0x00, 0x08, 0x81, 0x00}));
    EXPECT_EQ(m.pad2, bytes({0x00, 0x00, 0x01, 0x00}));
    struct bad_case {
        const char* text;
        int line;
        const char* error;
    } cases[] = {
        {"|0|........|........||\n", 1, "an FCEUX movie starts with its version"},
        {"", 1, "an FCEUX movie starts with its version"},
        {"version 3\nbinary 1\n", 2, "the input log is in the binary form; only the text form is read"},
        {"version 3\nfourscore 1\n", 2, "the movie was made with a Four Score; only two gamepads are read"},
        {"version 3\n|0|........|........||\n|0|...|........||\n", 3,
         "a frame of the input log is not |commands|gamepad|gamepad|...|"},
    };
    for (const bad_case& c : cases) {
        const movie_read bad = read_fm2(c.text);
        EXPECT_EQ(bad.error, c.error) << c.text;
        EXPECT_EQ(bad.line, c.line) << c.text;
        EXPECT_TRUE(bad.pad1.empty()) << c.text;
    }
}

// A movie's buttons are what the joypad shifts out on each frame: the NMI
// reads pad 1 and stores it at $6000 plus the frame's number.
TEST(console_run, a_movie_presses_its_buttons_frame_by_frame) {
    rom_image rom(0, 1);
    rom.at(0xC000, {0xA9, 0x80, 0x8D, 0x00, 0x20, 0xA2, 0x00, 0x86, 0x10, 0x4C, 0x09, 0xC0});
    rom.at(0xC020, {0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xA0, 0x08,  // strobe
                    0xAD, 0x16, 0x40, 0x4A, 0x66, 0x11, 0x88, 0xD0, 0xF7,                    // 8 bits, A first
                    0xA6, 0x10, 0xA5, 0x11, 0x9D, 0x00, 0x60, 0xE6, 0x10, 0x40});            // store, next
    rom.vectors(0xC020, 0xC000, 0xC020);
    const bytes pad1 = {0, 0, 0, 0, 0, 0x08, 0x81};
    run_options o;
    o.frames = 10;
    o.from_movie = true;
    o.movie_pad1 = pad1;
    const run_facts r = run_console(rom.file, o);
    EXPECT_EQ(bytes(r.work_ram.begin(), r.work_ram.begin() + 10), bytes({0, 0, 0, 0, 0, 0x08, 0x81, 0, 0, 0}));
}

// Code copied to RAM and run there: the run says where it ran, and where
// in PRG the copy loop took it from.
TEST(console_run, code_run_in_ram_is_listed_with_where_it_was_copied_from) {
    rom_image rom(0, 1);
    rom.at(0xC000, {0xA2, 0x00,                    // LDX #0
                    0xBD, 0x00, 0xC1,              // copy: LDA $C100,X
                    0x9D, 0x00, 0x03,              // STA $0300,X
                    0xE8, 0xE0, 0x04, 0xD0, 0xF5,  // INX / CPX #4 / BNE copy
                    0x20, 0x00, 0x03,              // JSR $0300
                    0x4C, 0x10, 0xC0});            // JMP *
    rom.at(0xC100, {0xEE, 0x00, 0x60, 0x60});      // INC $6000 / RTS
    rom.vectors(0xC000, 0xC000, 0xC000);
    const run_facts r = run_for(rom, 1);
    EXPECT_EQ(r.work_ram[0], 1);
    EXPECT_EQ(r.summary.ram_code, 2U);
    ASSERT_EQ(r.summary.ram_runs.size(), 1U);
    EXPECT_EQ(r.summary.ram_runs[0].address, 0x0300);
    EXPECT_EQ(r.summary.ram_runs[0].length, 4);
    EXPECT_EQ(r.summary.ram_runs[0].from, 0x100);
}

// A ROM that writes to its ROM, loops for ever and wraps its stack runs
// its frames to the end, and no longer.
TEST(console_run, a_run_is_bounded_whatever_the_rom_does) {
    rom_image rom(1, 2);                                                           // MMC1
    rom.at(0xC000, {0x48, 0x8D, 0x00, 0x80, 0xEE, 0xFF, 0xFF, 0x4C, 0x00, 0xC0});  // PHA / STA $8000 / INC $FFFF / JMP
    rom.vectors(0xC000, 0xC000, 0xC000);
    const run_facts r = run_for(rom, 50);
    EXPECT_EQ(r.summary.frames, 50);
    EXPECT_EQ(r.summary.stopped, "");
    EXPECT_GT(r.summary.instructions, 50U * 29780 / 7);
}

TEST(console_run, a_file_with_no_prg_says_so) {
    const bytes header = {'N', 'E', 'S', 0x1A, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const run_facts r = run_console(header);
    EXPECT_EQ(r.summary.stopped, "the file holds no PRG");
    EXPECT_FALSE(r.summary.ran);
}

}  // namespace
}  // namespace kovrel::test
