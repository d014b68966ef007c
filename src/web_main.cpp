// kovrel in a web page: the same program, compiled to WebAssembly and run by
// the page's worker on a ROM held in memory. The worker puts the ROM's bytes
// where kovrel_rom() says, calls kovrel_list(), and gets the listing back
// block by block through the module's onListing(), with the share of the
// ROM read so far through onProgress(); kovrel_list() returns the exit
// status the command-line program would give. kovrel_trace() hands the
// trace of the ROM's code from its vectors to onTrace(), and kovrel_map()
// runs kovrel-map on the ROM, its output to onMapOutput(). Each block of the
// listing comes with where
// its lines end, found here, where sixteen bytes are looked at a time: the
// page needs every line's place, and a search for them in JavaScript took
// longer than making the listing. kovrel_header() hands the
// header, as the core reads it, to onHeader().
#include <emscripten.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code_trace.hpp"
#include "ines_header.hpp"
#include "map_program.hpp"
#include "map_writers.hpp"
#include "opcodes.hpp"
#include "prg_layout.hpp"
#include "program.hpp"
#include "trace_labels.hpp"

namespace {

// A block of listing text, where its lines end, and each of those lines'
// facts (fact_at()).
EM_JS(void, take_listing,
      (const char* text, std::size_t size, const std::uint32_t* ends, const std::uint32_t* facts, std::size_t count),
      { Module.onListing(text, size, ends, facts, count); });
// Where the listing stopped: the offset in the ROM given of the byte that is
// no documented opcode, or -1 where it ended otherwise.
EM_JS(void, take_stop, (double offset), { Module.onStop(offset); });
EM_JS(void, take_message, (const char* text, std::size_t size), { Module.onMessage(text, size); });
// A name the reader gave a place, by its file offset.
EM_JS(void, take_name, (double offset, const char* name, std::size_t name_size),
      { Module.onName(offset, name, name_size); });
// A line of a hints file left out: of the page's own (0) or of one it added (1).
EM_JS(void, take_hint_problem, (int file, int line, const char* why, std::size_t why_size),
      { Module.onHintProblem(file, line, why, why_size); });
// The header, and where the CPU sees PRG as the trace places it: the 8 KiB
// bank each of the four windows from $8000 holds whatever the code does (-1
// where it switches), how many windows a switched bank fills, and the PRG
// bytes the file holds; and the banks the windows would fix with all the PRG
// the header says, for a file that holds less; and whether a small PRG runs
// at its first mirror, as its reset vector says, rather than its last.
EM_JS(void, take_header,
      (int magic, int nes2, int old_text, int trainer, int mapper, int submapper, double prg_bytes, double chr_bytes,
       double prg_start, int fixed0, int fixed1, int fixed2, int fixed3, int unit_windows, double prg_held,
       int header_fixed0, int header_fixed1, int header_fixed2, int header_fixed3, int low_mirror),
      {
          Module.onHeader({
              magic : magic != 0,
              nes2 : nes2 != 0,
              oldText : old_text != 0,
              trainer : trainer != 0,
              mapper,
              submapper,
              prgBytes : prg_bytes,
              chrBytes : chr_bytes,
              prgStart : prg_start,
              chrStart : prg_start + prg_bytes,
              layout : {
                  fixed : [ fixed0, fixed1, fixed2, fixed3 ],
                  unitWindows : unit_windows,
                  prgHeld : prg_held,
                  headerFixed : [ header_fixed0, header_fixed1, header_fixed2, header_fixed3 ],
                  lowMirror : low_mirror != 0,
              },
          });
      });
EM_JS(void, report_progress, (double share), { Module.onProgress(share); });
EM_JS(void, take_map_output, (const char* bytes, std::size_t size), { Module.onMapOutput(bytes, size); });
EM_JS(void, take_map_file, (const char* path, std::size_t path_size, const char* bytes, std::size_t size),
      { Module.onMapFile(path, path_size, bytes, size); });
// The trace's facts, in arrays of 32-bit words: an instruction is its file
// offset, CPU address, 16 KiB bank and length; a reference the file offsets
// it goes from and to, the CPU address it reaches, and its kind (0 vector,
// 1 call, 2 jump, 3 branch, 4 table, 5 logged, 6 run, 7 hinted); an entry its CPU vector, the
// address it holds, that address's file offset (-1 outside ROM), and whether
// its code was trusted; an address table its file offset, CPU address, size
// in bytes and kind (0 words, 1 RTS words, 2 and 3 the low and high bytes of
// a split table, 4 and 5 the same for RTS); a dispatch the file offsets of
// the JMP or RTS and of the table it goes through; a read of ROM as data the
// file offsets of the instruction and of the byte, and the byte's CPU
// address. Marks are one byte per PRG byte,
// as a code/data log has them, with the trace's own bits.
// Why the code a vector points to is not trusted, as kovrel-map -v says it.
EM_JS(void, take_entry_reason, (int vector, const char* why, std::size_t why_size),
      { Module.onEntryReason(vector, why, why_size); });
// A note on one place, in -v's words: 0, probably code (`offset` the place);
// 1, a transfer the trace could not follow (`offset` the instruction's).
EM_JS(void, take_note, (double offset, int kind, const char* words, std::size_t words_size),
      { Module.onNote(offset, kind, words, words_size); });
EM_JS(void, take_register,
      (int address, const char* name, std::size_t name_size, const char* what, std::size_t what_size),
      { Module.onRegister(address, name, name_size, what, what_size); });
EM_JS(void, take_trace,
      (double prg_start, const std::uint8_t* marks, std::size_t mark_count, const std::uint32_t* instructions,
       std::size_t instruction_count, const std::uint32_t* references, std::size_t reference_count,
       const std::int32_t* entries, std::size_t entry_count, const std::uint32_t* tables, std::size_t table_count,
       const std::uint32_t* dispatches, std::size_t dispatch_count, const std::uint32_t* reads, std::size_t read_count),
      {
          Module.onTrace(prg_start, marks, mark_count, instructions, instruction_count, references, reference_count,
                         entries, entry_count, tables, table_count, dispatches, dispatch_count, reads, read_count);
      });

std::vector<std::uint8_t> rom;

// The offsets just past each newline of `text`, counted from `lines_from`,
// where the page's gathering of lines puts the text's first byte; each text
// handed on moves it past that text.
std::vector<std::uint32_t> line_ends;
std::uint32_t lines_from = 0;

void find_line_ends(std::string_view text) {
    line_ends.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const v128_t newline = wasm_i8x16_splat('\n');
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        auto found = static_cast<std::uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(bytes + at), newline)));
        for (; found != 0; found &= found - 1) {
            line_ends.push_back(lines_from +
                                static_cast<std::uint32_t>(at + static_cast<std::size_t>(__builtin_ctz(found)) + 1));
        }
    }
    for (; at < size; ++at) {
        if (bytes[at] == '\n') line_ends.push_back(lines_from + static_cast<std::uint32_t>(at + 1));
    }
}

// The facts of each line whose end find_line_ends() found, as the decoder
// has them, so that the page reads none of them from the text. A line of an
// instruction ("[PP:OOOO] ...") is the instruction at the next offset of the
// ROM from byte 16 on, as the program lists it; its fact, as 32 bits:
//   31     1: a line of an instruction (0: any other line, all 0)
//   28-29  the instruction's length;  26-27 the bytes of it the file holds
//   22-25  its addressing;  20-21 its access to memory;  16-19 its flow
//   0-15   its operand as stored (the bytes the file holds of it)
std::vector<std::uint32_t> line_facts;
std::uint64_t decode_at = 16;  // where the next line of an instruction starts in the ROM
bool line_open = false;        // a line begun in an earlier text goes on
std::uint32_t open_fact = 0;   // that line's fact

std::uint32_t fact_at(std::uint64_t at) {
    if (at >= rom.size()) return 0;
    const kovrel::instruction_kind k = kovrel::describe(rom[at]);
    if (k.length == 0) return 0;
    const auto held =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(k.length), rom.size() - at));
    std::uint32_t operand = 0;
    if (held >= 2) operand = rom[at + 1];
    if (held >= 3) operand |= static_cast<std::uint32_t>(rom[at + 2]) << 8;
    return 1U << 31 | static_cast<std::uint32_t>(k.length) << 28 | held << 26 |
           static_cast<std::uint32_t>(k.mode) << 22 | static_cast<std::uint32_t>(k.operand) << 20 |
           static_cast<std::uint32_t>(k.flow) << 16 | operand;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void begin_line(std::string_view text, std::size_t at) {
    const bool labelled = text[at] == '[' && (at + 1 >= text.size() || is_hex_digit(text[at + 1]));
    open_fact = labelled ? fact_at(decode_at) : 0;
    decode_at += open_fact >> 26 & 3;
    line_open = true;
}

// The facts of the lines that end in `text`, whose line ends are found.
void find_line_facts(std::string_view text) {
    line_facts.clear();
    if (text.empty()) return;
    if (!line_open) begin_line(text, 0);
    for (const std::uint32_t end : line_ends) {
        line_facts.push_back(open_fact);
        line_open = false;
        const std::size_t next = end - lines_from;
        if (next < text.size()) begin_line(text, next);
    }
}

// The ROM as the program reads a file: in blocks, from any position.
class rom_in_memory final : public kovrel::byte_source {
public:
    long read(std::uint8_t* into, std::size_t size) override {
        const std::size_t n = std::min(size, rom.size() - at_);
        std::memcpy(into, rom.data() + at_, n);
        at_ += n;
        report_progress(rom.empty() ? 1.0 : static_cast<double>(at_) / static_cast<double>(rom.size()));
        return static_cast<long>(n);
    }
    bool seek(std::uint64_t position) override {
        at_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, rom.size()));
        return true;
    }
    int error() const override { return 0; }

private:
    std::size_t at_ = 0;
};

}  // namespace

extern "C" {

// Room for a ROM of `size` bytes, to be filled before kovrel_list().
EMSCRIPTEN_KEEPALIVE std::uint8_t* kovrel_rom(std::size_t size) {
    std::vector<std::uint8_t> room;
    room.resize(size);
    rom.swap(room);
    return rom.data();
}

// The ROM's file name, which the program's messages give: room for `size`
// bytes of it, to be filled before kovrel_list().
std::string listed_name = "rom.nes";
EMSCRIPTEN_KEEPALIVE char* kovrel_name(std::size_t size) {
    listed_name.assign(size, '\0');
    return listed_name.data();
}

// Lists the ROM as `kovrel [-s] NAME` would, and returns the exit status.
EMSCRIPTEN_KEEPALIVE int kovrel_list(int skip_header) {
    lines_from = 0;
    kovrel::environment env;
    env.write_out = [](std::span<const std::string_view> texts) {
        for (const std::string_view text : texts) {
            find_line_ends(text);
            find_line_facts(text);
            lines_from += static_cast<std::uint32_t>(text.size());
            take_listing(text.data(), text.size(), line_ends.data(), line_facts.data(), line_ends.size());
        }
        return 0;
    };
    // Blocks of 1 MiB: fewer hand-overs to the page. No terminal, no
    // threads, and no pause: the page steps through the listing itself.
    env.out_shape = {.block_size = std::size_t{1} << 20};
    env.write_err = [](std::string_view text) { take_message(text.data(), text.size()); };
    env.warn_if_no_ines = true;
    env.open = [](const char*, int&) -> std::unique_ptr<kovrel::byte_source> {
        return std::make_unique<rom_in_memory>();
    };
    env.wait_for_key = [] { return false; };
    const char* with_s[] = {"kovrel", "-s", listed_name.c_str()};
    const char* without_s[] = {"kovrel", listed_name.c_str()};
    decode_at = 16;
    line_open = false;
    const int status = skip_header != 0 ? kovrel::run(3, with_s, env) : kovrel::run(2, without_s, env);
    const bool stopped = decode_at < rom.size() && kovrel::instruction_length(rom[decode_at]) == 0;
    take_stop(stopped ? static_cast<double>(decode_at) : -1.0);
    return status;
}

// Reads the ROM's header as kovrel-map reads it, and places its PRG as the
// trace does, and hands both to the module's onHeader(): the page reads no
// header of its own.
EMSCRIPTEN_KEEPALIVE void kovrel_header() {
    const kovrel::ines_header h = kovrel::read_ines_header(rom);
    const kovrel::prg_layout l = kovrel::layout_of(rom);
    const kovrel::prg_layout whole = kovrel::place_prg(h, h.prg_bytes);
    take_header(h.magic ? 1 : 0, h.nes2 ? 1 : 0, h.old_text ? 1 : 0, h.trainer ? 1 : 0, h.mapper, h.submapper,
                static_cast<double>(h.prg_bytes), static_cast<double>(h.chr_bytes), static_cast<double>(h.prg_start),
                l.fixed[0], l.fixed[1], l.fixed[2], l.fixed[3], l.unit_windows, static_cast<double>(l.prg_size),
                whole.fixed[0], whole.fixed[1], whole.fixed[2], whole.fixed[3], l.low_mirror ? 1 : 0);
}

// Where the next text handed to onListing() starts, for the line ends
// handed with it: the page calls it when it starts a new gathering of lines.
EMSCRIPTEN_KEEPALIVE void kovrel_lines_from(std::uint32_t offset) { lines_from = offset; }

// Traces the ROM's code from its vectors, as kovrel-map does, and hands the
// facts to the module's onTrace(), and the NES's registers to onRegister().
// The registers come first, by the names the map's files give them.
// The ROM's trace, kept for the files kovrel-map writes from it.
std::optional<kovrel::trace_result> last_trace;

// The reader's hints the page keeps for the ROM, as a hints file; what the
// trace took from them; and their names and comments, kept out of the
// trace but for the files that carry them: the page's regions of traced
// code are read from a listing without them.
std::string page_hints;
kovrel::hints page_known;
kovrel::hints traced_known;
std::vector<kovrel::hinted_name> page_names;
constexpr std::string_view page_hints_name = "page.hints";

// The page's names in the trace while `write` runs.
void with_names(const std::function<void()>& write) {
    if (!last_trace) return write();
    last_trace->names = page_names;
    write();
    last_trace->names.clear();
}

EMSCRIPTEN_KEEPALIVE void kovrel_trace() {
    for (const kovrel::register_name& r : kovrel::hardware_registers())
        take_register(r.address, r.name.data(), r.name.size(), r.what.data(), r.what.size());
    // The ROM is run first, as kovrel-map runs it, and the trace takes what
    // the run saw.
    const kovrel::run_facts observed = kovrel::run_console(rom);
    kovrel::trace_options options;
    options.observed = &observed;
    traced_known = page_known;
    if (!traced_known.empty()) options.known = &traced_known;
    last_trace = kovrel::trace_rom(rom, options);
    page_names = std::move(last_trace->names);
    last_trace->names.clear();
    const kovrel::trace_result& trace = *last_trace;
    std::vector<std::uint32_t> instructions;
    instructions.reserve(trace.instructions.size() * 4);
    for (const kovrel::traced_instruction& i : trace.instructions)
        instructions.insert(instructions.end(),
                            {i.offset, std::uint32_t{i.address}, std::uint32_t{i.bank}, std::uint32_t{i.length}});
    std::vector<std::uint32_t> references;
    references.reserve(trace.references.size() * 4);
    for (const kovrel::reference& r : trace.references)
        references.insert(references.end(),
                          {r.from, r.to, std::uint32_t{r.to_address}, static_cast<std::uint32_t>(r.kind)});
    for (const kovrel::rejected_entry& r : trace.rejected) {
        if (r.entry < 0 || static_cast<std::size_t>(r.entry) >= trace.entries.size()) continue;
        const std::string why = kovrel::why_not_trusted(r);
        take_entry_reason(trace.entries[static_cast<std::size_t>(r.entry)].vector, why.data(), why.size());
    }
    for (const kovrel::probable_code& p : trace.probable) {
        const std::string words =
            "passed as an address, " + kovrel::hex_address(p.address) + ", at " + kovrel::kovrel_place(p.from);
        take_note(static_cast<double>(p.offset), 0, words.data(), words.size());
    }
    for (const kovrel::unresolved_transfer& u : trace.unresolved) {
        const std::string words = kovrel::why_not_followed(trace, u);
        take_note(static_cast<double>(u.from), 1, words.data(), words.size());
    }
    std::vector<std::int32_t> entries;
    // A vector the file does not hold is none to offer.
    for (const kovrel::entry_point& e : trace.entries)
        if (e.readable)
            entries.insert(entries.end(), {std::int32_t{e.vector}, std::int32_t{e.target},
                                           static_cast<std::int32_t>(e.offset), std::int32_t{e.traced ? 1 : 0}});
    std::vector<std::uint32_t> tables;
    for (const kovrel::address_table& t : trace.tables)
        tables.insert(tables.end(), {t.offset, std::uint32_t{t.address}, t.size, static_cast<std::uint32_t>(t.kind)});
    std::vector<std::uint32_t> dispatches;
    for (const kovrel::dispatch& d : trace.dispatches) dispatches.insert(dispatches.end(), {d.from, d.table});
    std::vector<std::uint32_t> reads;
    reads.reserve(trace.reads.size() * 3);
    for (const kovrel::data_read& r : trace.reads) reads.insert(reads.end(), {r.from, r.to, std::uint32_t{r.address}});
    take_trace(static_cast<double>(trace.prg_start()), trace.marks.data(), trace.marks.size(), instructions.data(),
               instructions.size() / 4, references.data(), references.size() / 4, entries.data(), entries.size() / 4,
               tables.data(), tables.size() / 4, dispatches.data(), dispatches.size() / 2, reads.data(),
               reads.size() / 3);
}

// The fact of the instruction at `offset` of the ROM, as fact_at() gives
// it (0 where none starts there): for the lines of traced code, which
// kovrel-map lists.
EMSCRIPTEN_KEEPALIVE std::uint32_t kovrel_fact_at(double offset) {
    return offset < 0 ? 0 : fact_at(static_cast<std::uint64_t>(offset));
}

// Beside each line of kovrel-map's listing of traced code, its instruction
// as source, CPU address and label first (traced_source_lines()), to
// onMapOutput() in one piece.
EMSCRIPTEN_KEEPALIVE void kovrel_traced_source() {
    std::string text;
    with_names([&text] {
        if (last_trace) text = kovrel::traced_source_lines(*last_trace, rom);
    });
    take_map_output(text.data(), text.size());
}

// The names the reader gave, each to onName().
EMSCRIPTEN_KEEPALIVE void kovrel_names() {
    for (const kovrel::hinted_name& n : page_names)
        if (!n.name.empty()) take_name(static_cast<double>(n.at.offset), n.name.data(), n.name.size());
}

// Room for the page's hints file, `size` bytes, and for one more to add to
// it (a hints file, Mesen's or FCEUX's labels, the page opened) with its
// file name.
std::string added_hints;
std::string added_name;
EMSCRIPTEN_KEEPALIVE char* kovrel_hints_room(std::size_t size) {
    page_hints.assign(size, '\0');
    return page_hints.data();
}
EMSCRIPTEN_KEEPALIVE char* kovrel_added_hints_room(std::size_t text_size, std::size_t name_size) {
    added_hints.assign(text_size + name_size, '\0');
    return added_hints.data();
}

// Reads the page's hints (and those added after them, where `added_name_size`
// is not 0: the last `added_name_size` bytes of their room name them) for the
// ROM in memory, each line left out to onHintProblem(file, line, reason), file
// 0 the page's and 1 the added; hands the whole as one hints file to
// onMapOutput(), which the page keeps; and takes their names and comments
// for the files. Returns 1 where what the trace takes from them is not what
// the kept trace was made with, so that the ROM is to be traced again.
EMSCRIPTEN_KEEPALIVE int kovrel_hints(std::size_t added_name_size) {
    const kovrel::ines_header header = kovrel::read_ines_header(rom);
    const kovrel::prg_layout layout = kovrel::layout_of(rom);
    kovrel::hints_read own = kovrel::read_hints(page_hints, page_hints_name, header, layout);
    for (const kovrel::hint_problem& p : own.problems) take_hint_problem(0, p.line, p.reason.data(), p.reason.size());
    kovrel::hints known;
    kovrel::merge_hints(known, std::move(own.known), 0);
    if (added_name_size > 0 && added_name_size <= added_hints.size()) {
        added_name = added_hints.substr(added_hints.size() - added_name_size);
        added_hints.resize(added_hints.size() - added_name_size);
        kovrel::hints_read more = kovrel::read_hints(added_hints, added_name, header, layout);
        for (const kovrel::hint_problem& p : more.problems)
            take_hint_problem(1, p.line, p.reason.data(), p.reason.size());
        kovrel::merge_hints(known, std::move(more.known), 1);
    }
    std::string().swap(added_hints);
    page_hints = kovrel::hints_text(known, header, layout);
    take_map_output(page_hints.data(), page_hints.size());
    page_known = std::move(known);
    page_names = page_known.names;
    return last_trace && kovrel::trace_hints_differ(page_known, traced_known) ? 1 : 0;
}

// Room for kovrel-map's arguments, `size` bytes, each ended by a zero byte.
std::vector<char> map_arguments;
EMSCRIPTEN_KEEPALIVE char* kovrel_map_arguments(std::size_t size) {
    map_arguments.assign(size, '\0');
    return map_arguments.data();
}

// Runs kovrel-map on the ROM with the arguments put in their room, where
// any name stands for the ROM: its output goes to onMapOutput() in one
// piece, each file it writes into a folder to onMapFile(), its messages to
// onMessage(); returns its exit status.
EMSCRIPTEN_KEEPALIVE int kovrel_map() {
    std::vector<std::string> args;
    for (std::size_t at = 0; at < map_arguments.size();) {
        const std::size_t end = std::string_view(map_arguments.data() + at, map_arguments.size() - at).find('\0');
        if (end == std::string_view::npos) break;
        args.emplace_back(map_arguments.data() + at, end);
        at += end + 1;
    }
    std::string output;
    kovrel::map_environment env;
    env.write_text = [&output](std::string_view text) {
        output += text;
        return 0;
    };
    env.write_bytes = env.write_text;
    env.write_err = [](std::string_view text) { take_message(text.data(), text.size()); };
    // Any name but the page's hints file's is the ROM.
    env.read_file = [](const std::string& name, const kovrel::bytes_wanted&) {
        if (name == page_hints_name)
            return kovrel::file_read{std::vector<std::uint8_t>(page_hints.begin(), page_hints.end()), "", false};
        return kovrel::file_read{rom, "", false};
    };
    // The files of a folder (FCEUX's name lists) go to onMapFile(), by path.
    env.write_file = [](const std::string& path, std::string_view bytes) {
        take_map_file(path.data(), path.size(), bytes.data(), bytes.size());
        return std::string();
    };
    env.make_folder = [](const std::string&) { return kovrel::folder_made{}; };
    // Without a code/data log, the trace the page has is the one kovrel-map makes.
    env.traced = [](std::span<const std::uint8_t>, const kovrel::trace_options& options) {
        return last_trace && options.known_log.empty() ? &*last_trace : nullptr;
    };
    // The names go only where the hints are asked for: the page reads its
    // regions of traced code from a listing without them.
    int status = 0;
    if (std::find(args.begin(), args.end(), "--hints") != args.end()) {
        with_names([&] { status = kovrel::run_map(args, env); });
    } else {
        status = kovrel::run_map(args, env);
    }
    take_map_output(output.data(), output.size());
    return status;
}

// Gives the memory of the ROM and its listing back; the trace is kept.
EMSCRIPTEN_KEEPALIVE void kovrel_release_listing() {
    std::vector<std::uint8_t>().swap(rom);
    std::vector<std::uint32_t>().swap(line_ends);
    std::vector<std::uint32_t>().swap(line_facts);
    std::vector<char>().swap(map_arguments);
}

// Gives all of it back, the trace and the hints too.
EMSCRIPTEN_KEEPALIVE void kovrel_release() {
    kovrel_release_listing();
    last_trace.reset();
    std::string().swap(page_hints);
    page_known = {};
    traced_known = {};
    std::vector<kovrel::hinted_name>().swap(page_names);
}

}  // extern "C"
