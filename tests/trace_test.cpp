// The trace in-process: the header, where PRG lies for each mapper, and
// what the trace trusts, on small ROMs laid out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "code_trace.hpp"
#include "ines_header.hpp"
#include "map_writers.hpp"
#include "prg_layout.hpp"
#include "trace_explore.hpp"
#include "trace_judge.hpp"

namespace kovrel {
namespace {

using bytes = std::vector<std::uint8_t>;

// An iNES file: the header's bytes 4 to 9, then `body`.
bytes ines(std::uint8_t prg, std::uint8_t chr, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8 = 0,
           std::uint8_t b9 = 0, const bytes& body = {}) {
    bytes f = {'N', 'E', 'S', 0x1A, prg, chr, b6, b7, b8, b9, 0, 0, 0, 0, 0, 0};
    std::copy(body.begin(), body.end(), std::back_inserter(f));
    return f;
}

struct header_case {
    const char* what;
    bytes file;
    int mapper;
    std::uint64_t prg;
    std::uint64_t chr;
    std::uint64_t prg_start;
};

TEST(ines_header, each_way_a_header_says_its_sizes_and_mapper) {
    bytes disk_dude = ines(2, 1, 0x10, 'D');
    const char* text = "DiskDude!";
    for (int i = 0; i < 9; ++i) disk_dude[7 + i] = static_cast<std::uint8_t>(text[i]);
    const header_case cases[] = {
        {"iNES, mapper 1", ines(8, 0, 0x10, 0x00), 1, 8 * 16384, 0, 16},
        {"iNES, mapper 66 from both nibbles", ines(2, 4, 0x20, 0x40), 66, 32768, 4 * 8192, 16},
        {"a trainer puts PRG 512 bytes later", ines(1, 1, 0x04, 0x00), 0, 16384, 8192, 528},
        {"text in bytes 7-15: the low nibble alone", disk_dude, 1, 2 * 16384, 8192, 16},
        {"NES 2.0: byte 9 holds more PRG, byte 8 more mapper", ines(4, 1, 0x00, 0x08, 0x01, 0x01), 256, 260 * 16384,
         8192, 16},
        {"NES 2.0: a size as an exponent", ines(0x0D, 1, 0x00, 0x08, 0x00, 0x0F), 0, 8 * 3, 8192, 16},
    };
    for (const header_case& c : cases) {
        const ines_header h = read_ines_header(c.file);
        EXPECT_TRUE(h.magic) << c.what;
        EXPECT_EQ(h.mapper, c.mapper) << c.what;
        EXPECT_EQ(h.prg_bytes, c.prg) << c.what;
        EXPECT_EQ(h.chr_bytes, c.chr) << c.what;
        EXPECT_EQ(h.prg_start, c.prg_start) << c.what;
    }
    EXPECT_FALSE(read_ines_header(bytes{'N', 'E', 'S'}).magic);
}

TEST(prg_layout, where_each_board_puts_its_banks_at_power_on) {
    struct layout_case {
        int mapper;
        std::uint8_t banks16;
        std::array<int, 4> fixed;
        std::array<int, 4> power_on;
    };
    const layout_case cases[] = {
        {0, 1, {0, 1, 0, 1}, {0, 1, 0, 1}},      // NROM-128: the mirror
        {0, 2, {0, 1, 2, 3}, {0, 1, 2, 3}},      // NROM-256
        {3, 2, {0, 1, 2, 3}, {0, 1, 2, 3}},      // CNROM switches only CHR
        {2, 4, {-1, -1, 6, 7}, {-1, -1, 6, 7}},  // UxROM: the last bank at $C000
        {1, 8, {-1, -1, 14, 15}, {-1, -1, 14, 15}},
        {4, 8, {-1, -1, 14, 15}, {-1, -1, 14, 15}},  // MMC3: the last two 8 KiB
        {7, 4, {-1, -1, -1, -1}, {0, 1, 2, 3}},      // AxROM: 32 KiB, bank 0 at first
        {9, 4, {-1, 5, 6, 7}, {-1, 5, 6, 7}},        // MMC2: the last three 8 KiB
        {21, 4, {-1, -1, 6, 7}, {-1, -1, 6, 7}},     // VRC4: as MMC3
        {69, 4, {-1, -1, -1, 7}, {-1, -1, -1, 7}},   // FME-7: only $E000 fixed
        {34, 4, {-1, -1, -1, -1}, {0, 1, 2, 3}},     // BNROM: as AxROM
        {5, 4, {-1, -1, 6, 7}, {-1, -1, 6, 7}},      // unknown (MMC5): the vectors' bank
    };
    for (const layout_case& c : cases) {
        ines_header h;
        h.mapper = c.mapper;
        h.prg_bytes = c.banks16 * 16384ULL;
        const prg_layout l = place_prg(h, h.prg_bytes);
        EXPECT_EQ(l.fixed, c.fixed) << "mapper " << c.mapper;
        const bank_state s = power_on(l);
        for (int w = 0; w < 4; ++w) EXPECT_EQ(s.window[w], c.power_on[w]) << "mapper " << c.mapper << " window " << w;
    }
}

// A file cut short keeps the board the header names: NROM-256's windows
// are its four 8 KiB, not mirrors of what the file holds, and a CPU address
// is one place whichever mirror names it.
TEST(prg_layout, a_cut_nrom_keeps_the_boards_windows) {
    ines_header h;
    h.prg_bytes = 32768;
    const prg_layout cut = place_prg(h, 20480);
    EXPECT_EQ(cut.fixed, (std::array<int, 4>{0, 1, 2, 3}));
    const bank_state s = power_on(cut);
    EXPECT_EQ(prg_offset(cut, s, 0xA000), 8192);
    EXPECT_EQ(prg_offset(cut, s, 0xE000), -1) << "past the end of the file";
    EXPECT_EQ(cut.canonical(0xE000), 0xE000);
    h.prg_bytes = 16384;
    const prg_layout small = place_prg(h, 8192);
    EXPECT_EQ(small.fixed, (std::array<int, 4>{0, 1, 0, 1}));
    EXPECT_EQ(small.canonical(0x8010), 0xC010);
    EXPECT_EQ(prg_offset(small, power_on(small), 0xE000), -1);
    EXPECT_EQ(prg_offset(small, power_on(small), 0x7FFF), -1) << "below ROM";
}

TEST(prg_layout, bank_switches_as_the_code_writes_them) {
    ines_header h;
    h.prg_bytes = 8 * 16384;
    h.mapper = 2;
    prg_layout l = place_prg(h, h.prg_bytes);
    bank_state s = power_on(l);
    write_register(l, s, 0xC000, 3);
    EXPECT_EQ(prg_offset(l, s, 0x8010), 3 * 16384 + 0x10);
    write_register(l, s, 0xC000, -1);
    EXPECT_EQ(prg_offset(l, s, 0x8010), -1);
    EXPECT_EQ(prg_offset(l, s, 0xC010), 7 * 16384 + 0x10);

    // MMC1: five writes, a bit each, low bit first, to $E000-$FFFF.
    h.mapper = 1;
    l = place_prg(h, h.prg_bytes);
    s = power_on(l);
    for (int bit = 0; bit < 5; ++bit) write_register(l, s, 0xE000, (5 >> bit) & 1);
    EXPECT_EQ(prg_offset(l, s, 0x8000), 5 * 16384);
    write_register(l, s, 0xE000, 1);
    write_register(l, s, 0x8000, 0x80);  // a reset in between starts again
    for (int bit = 0; bit < 5; ++bit) write_register(l, s, 0xE000, (2 >> bit) & 1);
    EXPECT_EQ(prg_offset(l, s, 0x8000), 2 * 16384);

    // MMC3: select R6, then its bank; mode 1 swaps $8000 and $C000.
    h.mapper = 4;
    l = place_prg(h, h.prg_bytes);
    s = power_on(l);
    write_register(l, s, 0x8000, 6);
    write_register(l, s, 0x8001, 5);
    EXPECT_EQ(prg_offset(l, s, 0x8000), 5 * 8192);
    write_register(l, s, 0x8000, 0x46);
    EXPECT_EQ(prg_offset(l, s, 0x8000), 14 * 8192);
    EXPECT_EQ(prg_offset(l, s, 0xC000), 5 * 8192);
    // $A000 is the mirroring, not the bank select; a CHR select (R0-R5)
    // leaves PRG as it was; R7 fills $A000.
    write_register(l, s, 0xA000, 0x00);
    write_register(l, s, 0x8001, 9);
    EXPECT_EQ(prg_offset(l, s, 0xC000), 9 * 8192);
    write_register(l, s, 0x8000, 0x42);
    write_register(l, s, 0x8001, 3);
    EXPECT_EQ(prg_offset(l, s, 0xC000), 9 * 8192);
    EXPECT_EQ(prg_offset(l, s, 0x8000), 14 * 8192);
    write_register(l, s, 0x8000, 0x07);
    write_register(l, s, 0x8001, 4);
    EXPECT_EQ(prg_offset(l, s, 0xA000), 4 * 8192);
    EXPECT_EQ(prg_offset(l, s, 0x8000), 9 * 8192) << "mode 0 again: R6 at $8000";
    EXPECT_EQ(prg_offset(l, s, 0xE000), 15 * 8192);
    EXPECT_EQ(prg_offset(l, s, 0x7FFF), -1);
}

// An NROM-128 ROM with `code` placed at CPU address `at` and the vectors.
bytes nrom128(std::vector<std::pair<std::uint16_t, bytes>> pieces, std::uint16_t reset, std::uint16_t nmi,
              std::uint16_t irq, bool trainer = false) {
    bytes prg(16384, 0xFF);
    for (const auto& [at, code] : pieces)
        for (std::size_t i = 0; i < code.size(); ++i) prg[(at - 0xC000U) + i] = code[i];
    const auto put = [&](std::uint16_t at, std::uint16_t v) {
        prg[at - 0xC000U] = static_cast<std::uint8_t>(v);
        prg[at - 0xC000U + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(0xFFFA, nmi);
    put(0xFFFC, reset);
    put(0xFFFE, irq);
    bytes body(trainer ? 512 : 0, 0xEA);
    std::copy(prg.begin(), prg.end(), std::back_inserter(body));
    return ines(1, 0, trainer ? 0x04 : 0x00, 0, 0, 0, body);
}

bool code_at(const trace_result& t, std::uint16_t address) { return (t.marks[address - 0xC000U] & mark::code) != 0; }

TEST(trace, follows_calls_through_the_mirror_and_counts_from_the_trainer) {
    // $C000: JSR $8010 (the mirror of $C010); JMP $C003.  $C010: RTS.
    const bytes rom = nrom128({{0xC000, {0x20, 0x10, 0x80, 0x4C, 0x03, 0xC0}}, {0xC010, {0x60}}, {0xC020, {0x40}}},
                              0xC000, 0xC020, 0xC020, true);
    const trace_result t = trace_rom(rom);
    ASSERT_EQ(t.instructions.size(), 4U);
    EXPECT_EQ(t.instructions[0].offset, 528U);
    EXPECT_EQ(t.instructions[2].offset, 528U + 0x10);
    EXPECT_EQ(t.instructions[2].address, 0xC010);  // one address for both mirrors
    const auto refs = t.references_to(528 + 0x10);
    ASSERT_EQ(refs.size(), 1U);
    EXPECT_EQ(refs[0].kind, reference_kind::call);
    EXPECT_EQ(refs[0].from, 528U);
    EXPECT_TRUE(t.entries[0].traced);
}

TEST(traced_source, each_instruction_at_its_address_with_the_names_of_what_it_reaches) {
    // $C000: JSR $C010; LDA $0010 (absolute); STA $2007; BNE $C000; JMP ($0200).
    // $C010: ASL A; LDA ($10),Y; RTS.  NMI $C020: RTI.  IRQ $C021: RTI.
    const bytes rom =
        nrom128({{0xC000, {0x20, 0x10, 0xC0, 0xAD, 0x10, 0x00, 0x8D, 0x07, 0x20, 0xD0, 0xF5, 0x6C, 0x00, 0x02}},
                 {0xC010, {0x0A, 0xB1, 0x10, 0x60}},
                 {0xC020, {0x40, 0x40}}},
                0xC000, 0xC020, 0xC021);
    const trace_result t = trace_rom(rom);
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    const std::vector<std::string> listed = lines(traced_listing(t, rom));
    const std::vector<std::string> source = lines(traced_source_lines(t, rom));
    ASSERT_EQ(source.size(), listed.size());
    std::vector<std::string> code;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // One line beside each: empty beside a comment.
        EXPECT_EQ(source[i].empty(), listed[i].starts_with(";")) << listed[i];
        if (!source[i].empty()) code.push_back(source[i]);
    }
    EXPECT_EQ(code, (std::vector<std::string>{
                        "$C000  reset: JSR sub_C010",
                        "$C003  LDA a:$0010",
                        "$C006  STA PPUDATA",
                        "$C009  BNE reset",
                        "$C00B  JMP ($0200)",
                        "$C010  sub_C010: ASL A",
                        "$C011  LDA ($10),Y",
                        "$C013  RTS",
                        "$C020  nmi: RTI",
                        "$C021  irq: RTI",
                    }));
}

TEST(trace, what_it_does_not_trust) {
    const bytes rom = nrom128(
        {
            // reset: JSR print, then "HI" and 0 for print, then more.
            {0xC000, {0x20, 0x20, 0xC0, 'H', 'I', 0x00, 0xA9, 0x01, 0x4C, 0x00, 0xC0}},
            // print: PLA first: it takes its own return address.
            {0xC020, {0x68, 0x68, 0x60}},
            // nmi: CLC, BCC always taken, then bytes that are data.
            {0xC030, {0x18, 0x90, 0x03, 0x20, 0x34, 0x12, 0x40}},
            // irq: a path into an undocumented opcode.
            {0xC040, {0xA9, 0x00, 0x02}},
        },
        0xC000, 0xC030, 0xC040);
    const trace_result t = trace_rom(rom);
    EXPECT_TRUE(code_at(t, 0xC000));
    EXPECT_TRUE(code_at(t, 0xC020));
    EXPECT_FALSE(code_at(t, 0xC003)) << "the bytes after a JSR to a routine that pulls its return address";
    EXPECT_TRUE(code_at(t, 0xC031));
    EXPECT_FALSE(code_at(t, 0xC033)) << "the bytes after a branch that is always taken";
    EXPECT_TRUE(code_at(t, 0xC036));
    EXPECT_FALSE(code_at(t, 0xC040)) << "a path into an undocumented opcode";
    EXPECT_FALSE(t.entries[2].traced);
}

// The search and the judging each run on what the one before made: the
// same graph judged with a byte known as data loses the code over it, and
// only that, and says where.
TEST(trace_passes, the_judging_takes_the_graph_and_what_is_known_as_data) {
    // reset: LDA #0, STA $00, JMP $C000.  nmi, irq: RTI.
    const bytes rom =
        nrom128({{0xC000, {0xA9, 0x00, 0x85, 0x00, 0x4C, 0x00, 0xC0}}, {0xC010, {0x40}}}, 0xC000, 0xC010, 0xC010);
    tracing::trace_input in;
    in.header = read_ines_header(rom);
    in.layout = place_prg(in.header, 16384);
    in.prg = std::span<const std::uint8_t>(rom).subspan(16, 16384);
    const tracing::explored found = tracing::explore(in);
    const tracing::trace_graph& g = found.graph;
    ASSERT_EQ(g.nodes.size(), 4U);  // LDA, STA, JMP, RTI
    const auto node_at = [&](std::uint16_t address) {
        for (std::uint32_t i = 0; i < g.nodes.size(); ++i)
            if (g.nodes[i].address == address) return i;
        return tracing::no_node;
    };
    std::vector<bool> proven(16384, false);
    const tracing::judgement all = tracing::judge(g, in, proven);
    EXPECT_TRUE(std::all_of(all.live.begin(), all.live.end(), [](bool b) { return b; }));
    EXPECT_TRUE(all.rejected.empty());

    proven[0x0003] = true;  // the STA's operand
    const tracing::judgement cut = tracing::judge(g, in, proven);
    EXPECT_FALSE(cut.live[node_at(0xC000)]) << "it leads straight into no code";
    EXPECT_FALSE(cut.live[node_at(0xC002)]);
    EXPECT_TRUE(cut.live[node_at(0xC010)]);
    ASSERT_EQ(cut.rejected.size(), 1U);
    EXPECT_EQ(cut.rejected[0].node, node_at(0xC000));
    EXPECT_EQ(cut.rejected[0].at, node_at(0xC002));
    EXPECT_EQ(cut.rejected[0].why, tracing::distrust::data);
    EXPECT_EQ(cut.rejected[0].data_prg, 0x0003U);
}

TEST(trace, a_routine_that_waits_for_the_nmi_returns) {
    const bytes rom = nrom128(
        {
            // reset: JSR wait; JMP $C003.  wait: LDA #1; STA $02; LDA $02; BNE (back to LDA $02); RTS.
            {0xC000, {0x20, 0x10, 0xC0, 0x4C, 0x03, 0xC0}},
            {0xC010, {0xA9, 0x01, 0x85, 0x02, 0xA5, 0x02, 0xD0, 0xFC, 0x60}},
            // nmi: LDA #0; STA $02; RTI: what ends the wait.
            {0xC020, {0xA9, 0x00, 0x85, 0x02, 0x40}},
        },
        0xC000, 0xC020, 0xC020);
    const trace_result t = trace_rom(rom);
    EXPECT_TRUE(code_at(t, 0xC018)) << "the RTS after the wait";
    EXPECT_TRUE(code_at(t, 0xC003)) << "what follows the JSR";
}

TEST(trace, jump_tables_and_the_rts_trick) {
    const bytes rom = nrom128(
        {
            // reset: LDX #0; LDA $C080,X; STA $10; LDA $C081,X; STA $11; JMP ($0010)
            {0xC000, {0xA2, 0x00, 0xBD, 0x80, 0xC0, 0x85, 0x10, 0xBD, 0x81, 0xC0, 0x85, 0x11, 0x6C, 0x10, 0x00}},
            // nmi: LDX #0; LDA $C091,X; PHA; LDA $C090,X; PHA; RTS
            {0xC020, {0xA2, 0x00, 0xBD, 0x91, 0xC0, 0x48, 0xBD, 0x90, 0xC0, 0x48, 0x60}},
            // irq: JMP ($C0A0)
            {0xC040, {0x6C, 0xA0, 0xC0}},
            {0xC080, {0x00, 0xC1, 0x10, 0xC1}},  // words: $C100, $C110
            {0xC090, {0x1F, 0xC1}},              // $C120 less one
            {0xC0A0, {0x30, 0xC1}},              // $C130
            {0xC100, {0x60}},
            {0xC110, {0x60}},
            {0xC120, {0x60}},
            {0xC130, {0x40}},
        },
        0xC000, 0xC020, 0xC040);
    const trace_result t = trace_rom(rom);
    for (std::uint16_t target : {0xC100, 0xC110, 0xC120, 0xC130}) {
        EXPECT_TRUE(code_at(t, target)) << std::hex << target;
        EXPECT_TRUE(t.marks[target - 0xC000U] & mark::indirect_code) << std::hex << target;
    }
    for (std::uint16_t table : {0xC080, 0xC083, 0xC090, 0xC0A1}) {
        EXPECT_TRUE(t.marks[table - 0xC000U] & mark::data) << std::hex << table;
        EXPECT_FALSE(t.marks[table - 0xC000U] & mark::code) << std::hex << table;
    }
    // Which instruction goes through which table: the JMP ($0010), the RTS
    // and the JMP ($C0A0), each to the table's first byte (file offsets).
    const std::vector<dispatch> dispatches = {{16 + 0x0C, 16 + 0x80}, {16 + 0x2A, 16 + 0x90}, {16 + 0x40, 16 + 0xA0}};
    EXPECT_EQ(t.dispatches, dispatches);
    // The loads from the tables, each by the byte its operand names.
    const std::vector<data_read> reads = {{16 + 0x02, 16 + 0x80, 0xC080},
                                          {16 + 0x07, 16 + 0x81, 0xC081},
                                          {16 + 0x26, 16 + 0x90, 0xC090},
                                          {16 + 0x22, 16 + 0x91, 0xC091}};
    EXPECT_EQ(t.reads, reads);
    ASSERT_EQ(t.reads_of(16 + 0x91).size(), 1U);
    EXPECT_EQ(t.reads_of(16 + 0x91)[0].from, 16U + 0x22);
    EXPECT_TRUE(t.reads_of(16 + 0x82).empty());
}

TEST(trace, data_read_through_a_pointer_set_from_immediates) {
    // reset: LDA #$80; STA $20; LDA #$C0; STA $21; LDY #0; LDA ($20),Y; RTI
    const bytes rom = nrom128({{0xC000, {0xA9, 0x80, 0x85, 0x20, 0xA9, 0xC0, 0x85, 0x21, 0xA0, 0x00, 0xB1, 0x20, 0x40}},
                               {0xC080, {0x12, 0x34}}},
                              0xC000, 0xC000, 0xC000);
    const trace_result t = trace_rom(rom);
    EXPECT_EQ(t.marks[0x80] & (mark::data | mark::indirect_data | mark::code), mark::data | mark::indirect_data);
    EXPECT_EQ(t.marks[0x80] & mark::window_bits, 0x08) << "seen at $C080, in the window at $C000";
    const std::vector<data_read> reads = {{16 + 0x0A, 16 + 0x80, 0xC080}};
    EXPECT_EQ(t.reads, reads) << "the LDA ($20),Y";
}

TEST(trace, an_emulators_log_adds_code_and_keeps_data) {
    const bytes rom = nrom128(
        {
            // reset: a pointer read from RAM, then JMP through it: no trace can know where.
            {0xC000, {0xAD, 0x00, 0x03, 0x85, 0x10, 0xAD, 0x01, 0x03, 0x85, 0x11, 0x6C, 0x10, 0x00}},
            {0xC050, {0xA9, 0x01, 0x60}},  // what the pointer held when the game ran
            {0xC060, {0x40}},              // where the IRQ vector points, logged as data
        },
        0xC000, 0xC060, 0xC060);
    EXPECT_FALSE(code_at(trace_rom(rom), 0xC050));
    std::vector<std::uint8_t> log(16384, 0);
    for (int i = 0; i < 3; ++i) log[0x50 + i] = 0x09;  // code, run in the window at $C000
    log[0x60] = 0x0A;                                  // data
    trace_options known;
    known.known_log = log;
    const trace_result t = trace_rom(rom, known);
    EXPECT_TRUE(code_at(t, 0xC050));
    EXPECT_TRUE(code_at(t, 0xC052));
    EXPECT_EQ(t.references_to(16 + 0x50).front().kind, reference_kind::logged);
    EXPECT_FALSE(code_at(t, 0xC060)) << "bytes the log says are data stay data";
    EXPECT_TRUE(t.marks[0x60] & mark::data);
    EXPECT_FALSE(t.entries[1].traced);
    // A log that says the last byte of PRG ran ($C0 there, the start of a
    // two-byte CPY #): no instruction can start where its bytes are not.
    log[0x3FFF] = 0x0D;  // code, in the window at $E000
    const trace_result past = trace_rom(rom, known);
    EXPECT_FALSE(code_at(past, 0xFFFF));
    EXPECT_EQ(past.instruction_at(16 + 0x3FFF), nullptr);
    // One that says the second 8 KiB ran in the window at $C000: at $DFFE
    // the IRQ vector's low byte, $20 here, starts a JSR whose last byte the
    // CPU reads at $E000, from another place in the file. No instruction
    // starts there.
    const bytes jsr_at_end = nrom128({{0xC000, {0x4C, 0x00, 0xC0}}, {0xC060, {0x40}}}, 0xC000, 0xC060, 0xC020);
    std::vector<std::uint8_t> across_log(16384, 0);
    across_log[0x3FFE] = 0x09;
    known.known_log = across_log;
    EXPECT_EQ(trace_rom(jsr_at_end, known).instruction_at(16 + 0x3FFE), nullptr);
    // Logged code right after logged code that jumps away: its own entry,
    // and the log written back holds all the code the log given did.
    const bytes after_jmp =
        nrom128({{0xC000, {0x4C, 0x10, 0xC0, 0xA9, 0x01, 0x60}}, {0xC010, {0x4C, 0x10, 0xC0}}}, 0xC000, 0xC010, 0xC010);
    std::vector<std::uint8_t> run_log(16384, 0);
    for (int i = 0; i < 6; ++i) run_log[i] = 0x09;
    known.known_log = run_log;
    const trace_result both = trace_rom(after_jmp, known);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(code_at(both, static_cast<std::uint16_t>(0xC000 + i))) << i;
    ASSERT_NE(both.instruction_at(16 + 3), nullptr);
    EXPECT_EQ(both.references_to(16 + 3).front().kind, reference_kind::logged);
}

TEST(trace, a_call_into_a_bank_it_cannot_know_is_left_unresolved) {
    // UxROM, 4 banks. The fixed bank: JSR $8000 with no switch before it.
    bytes prg(4 * 16384, 0xFF);
    const std::size_t fixed = 3 * 16384;
    const bytes code = {0x20, 0x00, 0x80, 0x4C, 0x03, 0xC0, 0x40};
    std::copy(code.begin(), code.end(), prg.begin() + static_cast<long>(fixed));
    prg[1 * 16384] = 0x60;  // banks 1 and 2 start with an RTS, bank 0 with no opcode
    prg[2 * 16384] = 0x60;
    for (std::size_t v = 0; v < 3; ++v) {
        prg[prg.size() - 6 + 2 * v] = v == 1 ? 0x00 : 0x06;
        prg[prg.size() - 5 + 2 * v] = 0xC0;
    }
    const trace_result t = trace_rom(ines(4, 0, 0x20, 0x00, 0, 0, prg));
    ASSERT_EQ(t.unresolved.size(), 1U);
    EXPECT_EQ(t.unresolved[0].target, 0x8000);
    EXPECT_EQ(t.unresolved[0].candidates,
              (std::vector<int>{1, 2, 3}));  // 3: the fixed bank, which may be switched in too
    EXPECT_EQ(t.marks[1 * 16384] & mark::code, 0) << "no bank is guessed";
}

// A bank number kept in RAM and written to the mapper by a routine, as
// banked games do: UxROM's one write, MMC1's five with a shift between.
TEST(trace, a_bank_kept_in_ram_and_switched_by_a_routine_is_followed) {
    struct board_case {
        const char* what;
        std::uint8_t b6;
        bytes switcher;  // at $C010: takes the bank from $10, ends with RTS
    };
    const bytes lsr_sta = {0x4A, 0x8D, 0x00, 0xE0};
    bytes mmc1 = {0xA5, 0x10, 0x8D, 0x00, 0xE0};
    for (int i = 0; i < 4; ++i) mmc1.insert(mmc1.end(), lsr_sta.begin(), lsr_sta.end());
    mmc1.push_back(0x60);
    const board_case cases[] = {
        {"UxROM", 0x20, {0xA5, 0x10, 0x8D, 0x00, 0xC0, 0x60}},
        {"MMC1", 0x10, mmc1},
    };
    for (const board_case& c : cases) {
        bytes prg(4 * 16384, 0xFF);
        const std::size_t fixed = 3 * 16384;
        // LDA #2; STA $10; JSR switch; JSR $8000; JMP $C00B
        const bytes code = {0xA9, 0x02, 0x85, 0x10, 0x20, 0x10, 0xC0, 0x20, 0x00, 0x80, 0x4C, 0x0A, 0xC0};
        std::copy(code.begin(), code.end(), prg.begin() + static_cast<long>(fixed));
        std::copy(c.switcher.begin(), c.switcher.end(), prg.begin() + static_cast<long>(fixed + 0x10));
        prg[fixed + 0x40] = 0x40;
        prg[2 * 16384] = 0xE8;  // INX; RTS at $8000 in bank 2
        prg[2 * 16384 + 1] = 0x60;
        for (std::size_t v = 0; v < 3; ++v) {
            prg[prg.size() - 6 + 2 * v] = v == 1 ? 0x00 : 0x40;
            prg[prg.size() - 5 + 2 * v] = 0xC0;
        }
        const trace_result t = trace_rom(ines(4, 0, c.b6, 0x00, 0, 0, prg));
        EXPECT_TRUE(t.unresolved.empty()) << c.what;
        EXPECT_NE(t.marks[2 * 16384 + 1] & mark::code, 0) << c.what << ": the RTS in bank 2";
        EXPECT_EQ(t.marks[1 * 16384] & mark::code, 0) << c.what;
        EXPECT_NE(t.marks[fixed + 0x0A] & mark::code, 0) << c.what << ": the call returned";
    }
}

// A routine's address passed in A and X, as a callback is, that no path
// reaches: kept apart as probably code, and not marked code. An address of
// bytes that are no routine, or of code already traced, is not listed.
TEST(trace, an_address_passed_in_a_and_x_is_probably_code_and_kept_apart) {
    const bytes pass = {0xA9, 0x30, 0xA2, 0xC0, 0x20, 0x20, 0xC0,   // LDA #<$C030; LDX #>$C030; JSR keep
                        0xA9, 0x40, 0xA2, 0xC0, 0x20, 0x20, 0xC0,   // $C040: an undocumented opcode
                        0xA9, 0x20, 0xA2, 0xC0, 0x20, 0x20, 0xC0,   // $C020: keep itself, traced
                        0x4C, 0x15, 0xC0};                          // JMP to itself
    const bytes keep = {0x8D, 0x00, 0x03, 0x8E, 0x01, 0x03, 0x60};  // STA $0300; STX $0301; RTS
    const bytes rom = nrom128(
        {{0xC000, pass}, {0xC020, keep}, {0xC030, {0xA9, 0x01, 0x60}}, {0xC040, {0xA9, 0x01, 0x02}}, {0xC0F0, {0x40}}},
        0xC000, 0xC0F0, 0xC0F0);
    const trace_result t = trace_rom(rom);
    ASSERT_EQ(t.probable.size(), 1U);
    EXPECT_EQ(t.probable[0].offset, 16U + 0x30);
    EXPECT_EQ(t.probable[0].address, 0xC030);
    EXPECT_EQ(t.probable[0].from, 16U + 0x04);
    EXPECT_EQ(t.marks[0x30] & mark::code, 0) << "written as code nowhere";

    // LDX $10; LDA $C080,X; LDY $C081,X; JSR keep: a table of addresses,
    // each entry passed in A and Y, up to the first that is no routine.
    const bytes entry = {0xA6, 0x10, 0xBD, 0x80, 0xC0, 0xBC, 0x81, 0xC0, 0x20, 0x20, 0xC0, 0x4C, 0x0B, 0xC0};
    const bytes table = {0x30, 0xC0, 0x90, 0xC0, 0x40, 0xC0, 0x30, 0xC0};
    const trace_result u = trace_rom(nrom128({{0xC000, entry},
                                              {0xC020, keep},
                                              {0xC030, {0xA9, 0x01, 0x60}},
                                              {0xC040, {0xA9, 0x01, 0x02}},
                                              {0xC080, table},
                                              {0xC090, {0x60}},
                                              {0xC0F0, {0x40}}},
                                             0xC000, 0xC0F0, 0xC0F0));
    ASSERT_EQ(u.probable.size(), 2U);
    EXPECT_EQ(u.probable[0].address, 0xC030);
    EXPECT_EQ(u.probable[1].address, 0xC090);
    EXPECT_EQ(u.probable[1].from, 16U + 0x08);
}

// What each byte turned out to be, as a letter: code, data or unknown.
char kind_at(const trace_result& t, std::uint16_t address) {
    const std::uint8_t m = t.marks[address - 0xC000U];
    return (m & mark::code) != 0 ? 'c' : (m & mark::data) != 0 ? 'd' : 'u';
}

// Small programs from $C000 (NMI and IRQ at an RTI at $C0F0), and what some
// of their bytes must be: the flow each instruction makes, and what each
// one keeps or forgets of the registers, flags, stack and RAM.
TEST(trace, what_each_instruction_keeps_and_where_it_leads) {
    struct trace_case {
        const char* what;
        std::vector<std::pair<std::uint16_t, bytes>> pieces;
        std::vector<std::pair<std::uint16_t, char>> expect;
        std::uint16_t reset = 0xC000;
    };
    // LDA #$30; STA $10; LDA #$C0; STA $11: a pointer to $C030 at $10.
    const bytes pointer = {0xA9, 0x30, 0x85, 0x10, 0xA9, 0xC0, 0x85, 0x11};
    const auto then = [](bytes first, const bytes& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    const bytes jmp_pointer = {0x6C, 0x10, 0x00};
    const trace_case cases[] = {
        {"a JMP to another place is followed",
         {{0xC000, {0x4C, 0x10, 0xC0}}, {0xC010, {0x40}}},
         {{0xC000, 'c'}, {0xC003, 'u'}, {0xC010, 'c'}}},
        {"a table based at $8000, the mirror of $C000",
         {{0xC000, {0x30, 0xC0}},
          {0xC010, {0xA2, 0x00, 0xBD, 0x00, 0x80, 0x85, 0x10, 0xBD, 0x01, 0x80, 0x85, 0x11, 0x6C, 0x10, 0x00}},
          {0xC030, {0x40}}},
         {{0xC000, 'd'}, {0xC001, 'd'}, {0xC030, 'c'}},
         0xC010},
        {"JMP ($FFFF) takes its high byte from $FF00",
         {{0xC000, {0x6C, 0xFF, 0xFF}}, {0xFF00, {0xC0}}, {0xC0C0, {0x40}}},
         {{0xC0C0, 'c'}, {0xFF00, 'd'}}},
        {"a jump table ends at the first entry that is no code",
         {{0xC000, {0xA2, 0x00, 0xBD, 0x80, 0xC0, 0x85, 0x10, 0xBD, 0x81, 0xC0, 0x85, 0x11, 0x6C, 0x10, 0x00}},
          {0xC080, {0x00, 0xC1, 0x10, 0xC1, 0x00, 0x00, 0x20, 0xC1}},
          {0xC100, {0x40}},
          {0xC110, {0x40}},
          {0xC120, {0x40}}},
         {{0xC100, 'c'}, {0xC110, 'c'}, {0xC120, 'u'}, {0xC080, 'd'}, {0xC083, 'd'}, {0xC084, 'u'}, {0xC086, 'u'}}},
        {"an RTS goes where two pushes say",
         {{0xC000, {0xA9, 0xC0, 0x48, 0xA9, 0x2F, 0x48, 0x60}}, {0xC030, {0x40}}},
         {{0xC030, 'c'}}},
        {"an RTS after one push goes nowhere the trace knows",
         {{0xC000, {0xA9, 0x2F, 0x48, 0x60}}, {0xC030, {0x40}}},
         {{0xC003, 'c'}, {0xC030, 'u'}}},
        {"pushes beyond what the trace holds forget the oldest",
         {{0xC000, {0xA9, 0xC0, 0x48, 0xA9, 0x2F, 0x48, 0x48, 0x48, 0x48, 0x68, 0x68, 0x68, 0x60}}, {0xC030, {0x40}}},
         {{0xC00C, 'c'}, {0xC030, 'u'}}},
        {"an RTI goes where the pushed address says",
         {{0xC000, {0xA9, 0xC0, 0x48, 0xA9, 0x30, 0x48, 0x08, 0x40}}, {0xC030, {0x40}}},
         {{0xC030, 'c'}}},
        {"a routine that waits on $2002 returns",
         {{0xC000, {0x20, 0x10, 0xC0, 0x4C, 0x03, 0xC0}}, {0xC010, {0xAD, 0x02, 0x20, 0x10, 0xFB, 0x60}}},
         {{0xC003, 'c'}, {0xC015, 'c'}}},
        {"after a routine that never returns, no code",
         {{0xC000, {0x20, 0x10, 0xC0, 0xA9, 0x01, 0x40}}, {0xC010, {0x4C, 0x10, 0xC0}}},
         {{0xC003, 'u'}, {0xC010, 'c'}}},
        {"an immediate load decides a branch",
         {{0xC000, {0xA9, 0x00, 0xF0, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC004, 'u'}, {0xC006, 'c'}}},
        {"CLD keeps the carry", {{0xC000, {0x18, 0xD8, 0x90, 0x02, 0xA9, 0x01, 0x40}}}, {{0xC004, 'u'}, {0xC006, 'c'}}},
        {"CMP makes the carry unknown",
         {{0xC000, {0x38, 0xC9, 0x01, 0xB0, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC005, 'c'}, {0xC007, 'c'}}},
        {"ROL takes the carry in",
         {{0xC000, {0x38, 0xA9, 0x80, 0x2A, 0xD0, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC006, 'u'}, {0xC008, 'c'}}},
        {"ROR takes the carry in",
         {{0xC000, {0x38, 0xA9, 0x01, 0x6A, 0x30, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC006, 'u'}, {0xC008, 'c'}}},
        {"AND #0 leaves zero",
         {{0xC000, {0xA5, 0x10, 0x29, 0x00, 0xF0, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC006, 'u'}, {0xC008, 'c'}}},
        {"ORA #0 of an unknown value leaves it unknown",
         {{0xC000, {0xA5, 0x10, 0x09, 0x00, 0xF0, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC006, 'c'}, {0xC008, 'c'}}},
        {"INX to zero sets Z",
         {{0xC000, {0xA2, 0xFF, 0xE8, 0xF0, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC005, 'u'}, {0xC007, 'c'}}},
        {"a byte read back from RAM decides no branch",
         {{0xC000, {0xA9, 0x00, 0x85, 0x10, 0xA5, 0x10, 0xF0, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC008, 'c'}, {0xC00A, 'c'}}},
        {"LDX leaves Y alone",
         {{0xC000, {0xA0, 0x01, 0xA2, 0x00, 0x98, 0xD0, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC007, 'u'}, {0xC009, 'c'}}},
        {"a shift of memory makes the flags unknown",
         {{0xC000, {0xA9, 0x00, 0x06, 0x10, 0xF0, 0x02, 0xA9, 0x01, 0x40}}},
         {{0xC006, 'c'}, {0xC008, 'c'}}},
        {"a pointer stored in zero page is followed",
         {{0xC000, then(pointer, jmp_pointer)}, {0xC030, {0x40}}},
         {{0xC030, 'c'}}},
        {"eight places of RAM are kept",
         {{0xC000,
           then(then(pointer, {0x85, 0x12, 0x85, 0x13, 0x85, 0x14, 0x85, 0x15, 0x85, 0x16, 0x85, 0x17}), jmp_pointer)},
          {0xC030, {0x40}}},
         {{0xC030, 'c'}}},
        {"a ninth forgets the first",
         {{0xC000,
           then(then(pointer, {0x85, 0x12, 0x85, 0x13, 0x85, 0x14, 0x85, 0x15, 0x85, 0x16, 0x85, 0x17, 0x85, 0x18}),
                jmp_pointer)},
          {0xC030, {0x40}}},
         {{0xC030, 'u'}}},
        {"STA abs,X forgets the page it may write",
         {{0xC000, then(then(pointer, {0x9D, 0x00, 0x00}), jmp_pointer)}, {0xC030, {0x40}}},
         {{0xC030, 'u'}}},
        {"STA (zp),Y forgets all RAM",
         {{0xC000, then(then(pointer, {0x91, 0x20}), jmp_pointer)}, {0xC030, {0x40}}},
         {{0xC030, 'u'}}},
        {"STA zp,X forgets zero page",
         {{0xC000, then(then(pointer, {0x95, 0x20}), jmp_pointer)}, {0xC030, {0x40}}},
         {{0xC030, 'u'}}},
        {"a call to a routine run in place keeps RAM",
         {{0xC000, then(then(pointer, {0x20, 0x40, 0xC0}), jmp_pointer)}, {0xC030, {0x40}}, {0xC040, {0x60}}},
         {{0xC030, 'c'}}},
        {"code found to be read as data is undone, and what must lead there with it, in a later round",
         {{0xC000, {0xAD, 0x11, 0xC0, 0x20, 0x10, 0xC0, 0x40}}, {0xC010, {0xA9, 0x05, 0x60}}},
         {{0xC000, 'u'}, {0xC003, 'u'}, {0xC010, 'u'}}},
        {"a call to a routine that branches forgets RAM",
         {{0xC000, then(then(pointer, {0x20, 0x40, 0xC0}), jmp_pointer)},
          {0xC030, {0x40}},
          {0xC040, {0xF0, 0x00, 0x60}}},
         {{0xC030, 'u'}, {0xC040, 'c'}}},
    };
    for (const trace_case& c : cases) {
        std::vector<std::pair<std::uint16_t, bytes>> pieces = c.pieces;
        pieces.push_back({0xC0F0, {0x40}});
        const trace_result t = trace_rom(nrom128(pieces, c.reset, 0xC0F0, 0xC0F0));
        for (const auto& [address, kind] : c.expect)
            EXPECT_EQ(kind_at(t, address), kind) << c.what << ", at $" << std::hex << address;
    }
}

// What -v lists: each transfer the trace could not follow, and why.
TEST(trace, each_transfer_it_cannot_follow_is_listed) {
    const bytes rom = nrom128(
        {
            // reset: JMP ($0300), a pointer nothing set.
            {0xC000, {0x6C, 0x00, 0x03}},
            // nmi: one push, then RTS; then an RTI after a push of unknown bytes.
            {0xC010, {0xA9, 0x2F, 0x48, 0x60}},
            {0xC020, {0xA5, 0x10, 0x48, 0xA5, 0x11, 0x48, 0x08, 0x40}},
            // irq: JSR $0400, in RAM.
            {0xC030, {0x20, 0x00, 0x04, 0x40}},
        },
        0xC000, 0xC010, 0xC030);
    const trace_result t = trace_rom(rom);
    struct seen {
        std::uint32_t from;
        std::uint16_t target;
        unresolved_reason reason;
        bool operator==(const seen&) const = default;
    };
    std::vector<seen> found;
    for (const unresolved_transfer& u : t.unresolved) found.push_back({u.from, u.target, u.reason});
    const std::vector<seen> expected = {
        {16 + 0x00, 0x0300, unresolved_reason::pointer_not_known},
        {16 + 0x13, 0, unresolved_reason::return_not_known},
        {16 + 0x30, 0x0400, unresolved_reason::outside_rom},
    };
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace kovrel
