// The trace: a ROM's code found by following the CPU from the reset, NMI
// and IRQ vectors, with banks as the mapper places them. Bytes and the
// header go in, facts come out; like the decoder, it knows no file, thread
// or page. Every output (the da65 info file, the code/data log, the label
// files, the listing of traced code, the page) reads these facts.
//
// Precision comes before recall: a path that runs into an undocumented
// opcode, a BRK, bytes proven to be data, or a jump whose target is any of
// these, is not code, and neither is what only such a path reached. A byte
// no trusted path reached is unknown, which only asks a person to look.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "console_run.hpp"
#include "hints.hpp"
#include "ines_header.hpp"
#include "prg_layout.hpp"

namespace kovrel {

// What each byte of PRG turned out to be, in the bits of a code/data log
// as FCEUX and Mesen write one, plus two of the trace's own.
namespace mark {
inline constexpr std::uint8_t code = 0x01;           // part of a traced instruction
inline constexpr std::uint8_t data = 0x02;           // read as data, or a table
inline constexpr std::uint8_t window_bits = 0x0C;    // the 8 KiB window it was seen in: (address - $8000) >> 13
inline constexpr std::uint8_t indirect_code = 0x10;  // an instruction reached through a table
inline constexpr std::uint8_t indirect_data = 0x20;  // data read through a pointer
inline constexpr std::uint8_t log_bits = 0x3F;       // the bits a code/data log holds
inline constexpr std::uint8_t table = 0x40;          // part of an address table (with `data`)
inline constexpr std::uint8_t opcode = 0x80;         // the first byte of a traced instruction
}  // namespace mark

// How control reaches a place.
enum class reference_kind : std::uint8_t {
    vector,  // the reset, NMI or IRQ vector
    call,    // JSR
    jump,    // JMP, or an indirect JMP through a fixed vector or known pointer
    branch,  // a conditional branch
    table,   // an entry of a jump table or an RTS table
    logged,  // code an emulator logged (a code/data log given to the trace)
    run,     // code the ROM's run reached other than straight on (run_console)
    hinted,  // an entry point or code range a reader's hints give
};

struct traced_instruction {
    std::uint32_t offset = 0;   // in the file
    std::uint16_t address = 0;  // where the CPU runs it
    std::uint16_t bank = 0;     // the 16 KiB PRG bank it lies in
    std::uint8_t length = 1;
};

// `from` is the file offset of the instruction (or the table entry, or the
// vector) that transfers; `to` that of the instruction it reaches.
struct reference {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::uint16_t to_address = 0;
    reference_kind kind = reference_kind::jump;
    bool operator==(const reference&) const = default;
};

enum class table_kind : std::uint8_t {
    words,       // little-endian addresses (the vectors, a jump table)
    rts_words,   // addresses less one, pushed before an RTS
    low_bytes,   // the low halves of a split table
    high_bytes,  // the high halves
    rts_low_bytes,
    rts_high_bytes,
};

struct address_table {
    std::uint32_t offset = 0;  // in the file
    std::uint16_t address = 0;
    std::uint32_t size = 0;  // bytes
    table_kind kind = table_kind::words;
};

struct entry_point {
    std::string_view name;     // "reset", "nmi", "irq"
    std::uint16_t vector = 0;  // $FFFC, $FFFA, $FFFE
    std::uint16_t target = 0;  // the address it holds
    std::int64_t offset = -1;  // the file offset of the target, or -1 outside ROM
    bool readable = false;     // the vector's own bytes are in the file
    bool traced = false;       // the code there was trusted
};

// An instruction that reads ROM as data: an absolute operand, or a pointer
// set from immediates. `from` is its file offset, `to` that of the byte its
// operand names (an indexed read's first), as the CPU sees it at `address`.
struct data_read {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::uint16_t address = 0;
    bool operator==(const data_read&) const = default;
};

// An indirect JMP or an RTS that goes where an address table's entries
// say: the file offsets of the instruction and of the table.
struct dispatch {
    std::uint32_t from = 0;
    std::uint32_t table = 0;
    bool operator==(const dispatch&) const = default;
};

// Why the trace could not follow a transfer.
enum class unresolved_reason : std::uint8_t {
    bank_not_known,     // into a window whose bank the code does not show
    outside_rom,        // to RAM, a register or the cartridge's own RAM
    pointer_not_known,  // a JMP (ind) through a pointer the code does not show
    return_not_known,   // an RTS or RTI to an address the code does not show
};

// A transfer the trace could not follow. `target` is the address it goes
// to, or for a JMP (ind) the pointer's. `candidates`, for a bank not known,
// are the banks (of the layout's unit) where the bytes at that address
// decode as code.
struct unresolved_transfer {
    std::uint32_t from = 0;
    std::uint16_t target = 0;
    reference_kind kind = reference_kind::call;
    unresolved_reason reason = unresolved_reason::bank_not_known;
    std::vector<int> candidates;
};

// Why the code at an entry was not trusted: the first instruction on its
// way that is no code by itself.
enum class rejection : std::uint8_t {
    undocumented_opcode,
    brk,
    data,          // its bytes are data
    across_banks,  // its bytes are not all where the CPU reads them
    past_end,      // it runs on past $FFFF
    outside_rom,   // it goes on or branches to RAM or a register
    bank_not_known,
};

// Where the bytes that made it data were shown to be data.
enum class data_evidence : std::uint8_t { read, logged, run, vectors, hinted };

// An entry (a vector, logged code, a place the run reached) whose code is
// not trusted. Offsets are in the file.
struct rejected_entry {
    std::uint32_t offset = 0;
    std::uint16_t address = 0;
    reference_kind kind = reference_kind::vector;
    int entry = -1;  // a vector's index in trace_result::entries, else -1
    rejection why = rejection::undocumented_opcode;
    std::uint32_t at = 0;  // the instruction that is no code by itself
    std::uint16_t at_address = 0;
    std::uint16_t to_address = 0;  // outside_rom, bank_not_known: where it goes
    std::uint32_t data = 0;        // data: the first byte of it that is data
    std::uint16_t data_address = 0;
    data_evidence evidence = data_evidence::read;
    std::int64_t read_by = -1;  // data read by trusted code: the instruction that reads it
};

// A place the code passes as an address in A and X (or Y), as a callback
// is passed (`LDA #<f / LDX #>f / JSR sort`), or an entry of a table of
// addresses it passes so, whose bytes decode as a routine: probably code,
// but no path the trace follows reaches it, so it is kept apart and written
// as code nowhere. Offsets are in the file.
struct probable_code {
    std::uint32_t offset = 0;
    std::uint16_t address = 0;
    std::uint32_t from = 0;  // the first JSR or JMP it is passed to
};

struct trace_result {
    ines_header header;
    prg_layout layout;
    std::uint64_t file_size = 0;
    bool prg_short = false;                        // the file holds less PRG than the header says
    std::vector<traced_instruction> instructions;  // by file offset, one per offset
    std::vector<reference> references;             // by `to`, then `from`
    std::vector<std::uint8_t> marks;               // one per PRG byte the file holds (mark::)
    std::vector<address_table> tables;             // by offset
    std::vector<dispatch> dispatches;              // by `from`, then `table`
    std::vector<data_read> reads;                  // by `to`, then `from`
    std::vector<entry_point> entries;              // reset, nmi, irq
    std::vector<unresolved_transfer> unresolved;   // by `from`
    std::vector<rejected_entry> rejected;          // entries whose code is not trusted: the vectors', then a few others
    std::uint32_t other_rejected = 0;              // entries other than the vectors whose code is not trusted
    std::vector<probable_code> probable;           // by offset, one each
    run_summary run;                               // the run the trace took facts from, if any
    std::vector<hinted_name> names;                // the reader's names and comments, by offset

    std::uint64_t prg_start() const { return header.prg_start; }
    // The instruction at a file offset, or nullptr.
    const traced_instruction* instruction_at(std::uint64_t offset) const;
    // The references that reach the instruction at a file offset.
    std::span<const reference> references_to(std::uint64_t offset) const;
    // The instructions that read the byte at a file offset as data.
    std::span<const data_read> reads_of(std::uint64_t offset) const;
};

struct trace_options {
    // A code/data log an emulator wrote, one byte per PRG byte (then CHR,
    // which is not read): its code bytes are entries to trace from, its data
    // bytes stay data. Empty: none.
    std::span<const std::uint8_t> known_log;
    // What a run of the ROM saw (run_console), or null: each instruction it
    // ran is an entry, with the banks it ran with, and each PRG byte it read
    // only as data stays data.
    const run_facts* observed = nullptr;
    // What a reader knows (hints): its entry points and code ranges are
    // traced from, its data stays data, its inline data and banks are
    // followed, and its names go to the result. Null: none.
    const hints* known = nullptr;
};

// Traces the whole file (an iNES image, header included).
trace_result trace_rom(std::span<const std::uint8_t> file, const trace_options& options = {});

// Where the trace places the PRG of `file`: by its board, with a 16 KiB or
// 8 KiB NROM program at the mirror its reset vector names.
prg_layout layout_of(std::span<const std::uint8_t> file);

}  // namespace kovrel
