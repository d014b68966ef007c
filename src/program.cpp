// Prints a banner, a summary of the 16-byte iNES header (unless -s), and then
// one listing line for every instruction from byte 16 on, until the first
// undocumented opcode or the end of the file.

#include "program.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcodes.hpp"
#include "parallel_formatter.hpp"
#include "position.hpp"
#include "rom_stream.hpp"

namespace kovrel {
namespace {

constexpr std::string_view banner =
    "6502 disassembler (NES) by the kovrel developers (kovrel-dev@example.org)\n"
    "[ver .5]\n"
    "\n";

constexpr std::string_view usage =
    "Usage:   kovrel [-s] [-p] file\n"
    "\n"
    "Optional switches:\n"
    "         -s    skip iNES header\n"
    "         -p    pause after each instruction\n"
    "\n"
    "Redirect the output to a file using '>'. I.E.:\n"
    "kovrel -s plomkit.nes > plomkit.asm";

constexpr std::string_view unable_to_open = "Unable to open file";
constexpr std::string_view bad_opcode = "....Bad opcode....";

constexpr int success = 0;
constexpr int failure = 1;

// The listing starts after the 16-byte header, with or without -s.
constexpr std::uint64_t header_size = 16;

struct run_flags {
    bool skip_header = false;  // -s
    bool pause = false;        // -p
};

// Reads the options in front of the file name and returns the index of the
// file name in argv, which is argc when the options used up every argument.
// Only the second character of an option counts: -skip is -s. Unknown
// options are kept, in order, to be reported after the banner.
int read_options(int argc, const char* const* argv, run_flags& flags, std::vector<std::string_view>& unknown) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        switch (argv[i][1]) {
            case 's': flags.skip_header = true; break;
            case 'p': flags.pause = true; break;
            case 'c':
            case 'o': break;  // accepted for compatibility; they change nothing
            default: unknown.emplace_back(argv[i]);
        }
    }
    return i;
}

// Moves the stream past the 16-byte header, printing the PRG and CHR sizes
// unless -s was given. The header is not checked: any file gets a summary
// from its bytes 4 and 5. A file too short to hold them shows 0 for each
// byte it lacks.
void do_header(rom_stream& fp, const run_flags& flags, listing_output& out) {
    if (flags.skip_header) {
        fp.skip_to(header_size);
        return;
    }
    fp.skip_to(4);
    std::uint8_t prg = 0;
    std::uint8_t chr = 0;
    std::uint8_t mapper = 0;    // read, not shown
    std::uint8_t exmapper = 0;  // read, not shown
    fp.next(prg);
    fp.next(chr);
    fp.next(mapper);
    fp.next(exmapper);
    fp.skip_to(header_size);  // the padding, read and dropped

    out.put(";iNES Header:\n");
    out.put(";---------------------------\n");
    out.put(";PRG:      " + std::to_string(prg) + " x 16kb page(s)\n");
    out.put(";CHR:      " + std::to_string(chr) + " x 8kb  page(s)\n");
    out.put(";\n");
    out.put(";\n");
}

// Reads the bytes of the next instruction and sets `length` to its size, 0
// for an undocumented opcode. False at the end of the input.
bool read_instruction(rom_stream& fp, instruction& ins, int& length) {
    if (const std::uint8_t* bytes = fp.ahead(3)) {
        // The usual case: no test per byte, which keeps long runs fast.
        ins.opcode1 = bytes[0];
        ins.opcode2 = bytes[1];
        ins.opcode3 = bytes[2];
        length = instruction_length(ins.opcode1);
        ins.present = length;
        fp.take(static_cast<std::size_t>(length));
        return true;
    }
    if (!fp.next(ins.opcode1)) return false;
    length = instruction_length(ins.opcode1);
    ins.present = 1;
    if (length >= 2 && fp.next(ins.opcode2)) ++ins.present;
    if (length == 3 && ins.present == 2 && fp.next(ins.opcode3)) ++ins.present;
    return true;
}

// Where a stretch of the listing stopped: at the byte it was to stop at,
// with the rest of the input still to list, or at the end of the run, with
// the exit status the run ends with.
struct stretch_end {
    bool at_limit = false;
    int status = success;
};
constexpr stretch_end reached_the_limit{.at_limit = true};
constexpr stretch_end run_over(int status) { return {.at_limit = false, .status = status}; }

// What every stretch of one run's listing works with.
struct listing_run {
    rom_stream& fp;
    const run_flags& flags;
    const environment& env;
    listing_output& out;
    // Lines made many at a time and written out in blocks; otherwise (at a
    // terminal, or with -p) each line is a step of its own.
    bool in_blocks;
};

// Lists whole instructions, many lines at a time, while the stream holds
// each one's three bytes: up to the first undocumented opcode, the last two
// bytes of the input, or the first instruction that would start at byte
// `limit` or later. What is left is the run loop's, one instruction at a
// time.
void list_runs(rom_stream& fp, listing_output& out, position& at, std::uint64_t limit) {
    while (!out.failed() && fp.position() < limit) {
        std::span<const std::uint8_t> bytes = fp.window();
        if (bytes.size() < 3) {
            if (!fp.top_up()) return;
            bytes = fp.window();
            if (bytes.size() < 3) return;
        }
        if (instruction_length(bytes[0]) == 0) return;
        bytes = bytes.first(std::min<std::uint64_t>(bytes.size(), limit - fp.position() + 2));
        const run_result done = format_run(out.space(max_line_length), bytes, at);
        out.commit(done.chars);
        fp.take(done.bytes);
    }
}

// Lists one instruction after another from the stream's position, labelled
// from `at` on, to the first undocumented opcode, the end of the input, or
// the first instruction that would start at byte `limit` or later.
stretch_end list_alone(const listing_run& run, position& at, std::uint64_t limit) {
    rom_stream& fp = run.fp;
    listing_output& out = run.out;
    instruction ins;
    for (;;) {
        if (run.in_blocks) list_runs(fp, out, at, limit);
        if (fp.position() >= limit) return reached_the_limit;
        at.wrap();
        int length = 0;
        if (!read_instruction(fp, ins, length)) return run_over(success);
        if (length == 0) {
            out.put(bad_opcode);
            return run_over(failure);
        }

        out.commit(format_line(out.line_space(max_line_length), at.page, at.offset, ins));
        at.advance(length);
        // With -p every line is a step the user took: it is written out
        // before the wait, wherever the output goes, so that an interrupt
        // during a pause loses none of it.
        if (run.flags.pause) {
            if (!out.flush()) return run_over(failure);
            run.env.wait_for_key();
        } else if (out.failed()) {
            return run_over(failure);
        }
    }
}

// Lists from the stream's position on, side by side with the formatter's
// threads wherever their text is the listing's. The formatter starts with
// the first whole range and serves to the end of the input, however the
// input comes: a pipe that delivers in bursts fills the window again. Where
// the workers' text is thrown away, the run loop lists alone for a while:
// 64 KiB after a stretch on which the workers' text paid, and twice as long
// each time after one on which it did not, so that input that never pays
// costs next to nothing and input that mixes code with tables goes back to
// the workers after each table.
stretch_end list_side_by_side(const listing_run& run) {
    constexpr std::uint64_t shortest_alone = std::uint64_t{64} * 1024;
    constexpr std::uint64_t longest_alone = std::uint64_t{4} << 20;
    rom_stream& fp = run.fp;
    const environment& env = run.env;
    std::optional<parallel_formatter> formatter;
    std::uint64_t alone = shortest_alone;
    while (parallel_formatter::holds_a_range(fp, env.formatting_range_bytes)) {
        if (!formatter) {
            formatter.emplace(env.formatting_threads, env.formatting_range_bytes, env.start_thread);
            if (!formatter->usable()) break;
        }
        const parallel_formatter::outcome listed = formatter->list(fp, run.out, header_size);
        if (listed.why == parallel_formatter::stop::ended) {
            if (run.out.failed()) return run_over(failure);
            run.out.put(bad_opcode);
            return run_over(failure);
        }
        if (listed.paid) alone = shortest_alone;
        if (listed.why == parallel_formatter::stop::input_short) continue;
        position at = position::of(fp.position() - header_size);
        const stretch_end end = list_alone(run, at, fp.position() + alone);
        if (!end.at_limit) return end;
        alone = std::min(alone * 2, longest_alone);
    }
    return reached_the_limit;
}

// Decodes from the stream's position to the first undocumented opcode or the
// end of the input. Returns the exit status the run ends with.
int decode_listing(const listing_run& run) {
    position at;
    const environment& env = run.env;
    // Long listings that go out in blocks may be formatted side by side;
    // line by line, or with -p, one at a time. Threads pay only for enough
    // work: the first part of the input is listed alone, and the formatter
    // starts only where the input goes on past it, far enough where the
    // input tells how far.
    const std::optional<std::uint64_t> left = run.fp.bytes_left();
    const bool long_enough = !left || *left >= env.formatting_after + env.formatting_left;
    if (run.in_blocks && env.formatting_threads > 0 && long_enough) {
        // A quarter of the way in, so that ROMs of common sizes never pay
        // for looking at the processors.
        const std::uint64_t start = run.fp.position();
        stretch_end end = list_alone(run, at, start + env.formatting_after / 4);
        if (!end.at_limit) return end.status;
        if (env.ahead_of_threads) env.ahead_of_threads();
        end = list_alone(run, at, start + env.formatting_after);
        if (!end.at_limit) return end.status;
        end = list_side_by_side(run);
        if (!end.at_limit) return end.status;
        at = position::of(run.fp.position() - header_size);
    }
    return list_alone(run, at, UINT64_MAX).status;
}

std::string error_line(std::string_view what, int error) {
    std::string line = "kovrel: ";
    line.append(what).append(": ").append(std::strerror(error)).append("\n");
    return line;
}

// What ends a run early with a message on standard error. The message waits
// until every listing line made so far is written, so that where both
// streams go to one file it stands last, on a line of its own.
struct fault {
    std::string_view fixed;  // a message known in advance
    std::string made;        // or one made for this run
    std::string warning;     // said whatever the run's end, before the message
    std::string_view text() const { return made.empty() ? fixed : made; }
};

// Every way out passes here: what is still buffered is written, and a listing
// that could not be written is never reported as a success. Where standard
// error goes to the same place as the listing, the first message starts on
// a line of its own, after "Unable to open file" or "....Bad opcode....".
int finish(const environment& env, listing_output& out, int status, const fault& why = {}) {
    const bool written = out.flush();
    std::string said;
    if (!written) said += error_line("cannot write the listing", out.error());
    said += why.warning;
    said.append(why.text());
    if (said.empty()) return written ? status : failure;
    if (env.err_shares_out && written && out.line_open()) said.insert(said.begin(), '\n');
    env.write_err(said);
    return written ? status : failure;
}

// The file as the messages name it.
std::string file_name(const char* name) { return *name == '\0' ? std::string("''") : std::string(name); }

// Whether the file starts as an iNES image does, "NES" and $1A: where it
// does not, it is listed all the same, and a warning says so.
bool has_ines_magic(rom_stream& fp) {
    while (fp.window().size() < 4 && fp.top_up()) {
    }
    const std::span<const std::uint8_t> start = fp.window();
    return start.size() >= 4 && start[0] == 'N' && start[1] == 'E' && start[2] == 'S' && start[3] == 0x1A;
}

// The run from the options on, with the banner already in `out`.
int list_file(int argc, const char* const* argv, const environment& env, listing_output& out, const run_flags& flags,
              int name, fault& why) {
    int open_error = 0;
    std::unique_ptr<byte_source> file = name < argc ? env.open(argv[name], open_error) : nullptr;
    if (!file) {
        out.put(unable_to_open);
        why.made = name < argc ? error_line("cannot open " + file_name(argv[name]), open_error)
                               : std::string("kovrel: no file name: every argument was an option\n");
        return failure;
    }
    rom_stream fp(*file);
    if (!fp.usable()) {
        why.fixed = out_of_memory_message;
        return failure;
    }
    // On some systems a directory opens fine and only its first read fails:
    // that is still a file that cannot be opened. Any other failure of that
    // read is said for what it is.
    const auto cannot_read = [&] { return error_line("cannot read " + file_name(argv[name]), fp.error()); };
    if (!fp.ready()) {
        out.put(unable_to_open);
        why.made = fp.error() == EISDIR ? error_line("cannot open " + file_name(argv[name]), EISDIR) : cannot_read();
        return failure;
    }
    if (env.warn_if_no_ines && !has_ines_magic(fp))
        why.warning = "kovrel: warning: " + file_name(argv[name]) +
                      " is no iNES file (it does not start with NES and $1A): listed all the same\n";
    do_header(fp, flags, out);
    const listing_run listing{fp, flags, env, out, !flags.pause && !env.out_shape.line_buffered};
    const int status = decode_listing(listing);
    if (fp.failed()) {
        // A listing cut short by a read error must not pass for a whole one.
        why.made = cannot_read();
        return failure;
    }
    return status;
}

}  // namespace

int run(int argc, const char* const* argv, const environment& env) {
    run_flags flags;
    std::vector<std::string_view> unknown;
    const int name = read_options(argc, argv, flags, unknown);
    output_shape shape = env.out_shape;
    // With -p every line goes out on its own before the wait: there are no
    // blocks to overlap, and no second thread to take the terminal's signals.
    if (flags.pause) shape.overlapped = false;
    listing_output out(env.write_out, shape, env.start_thread, env.read_cost);
    if (!out.usable()) {
        env.write_err(out_of_memory_message);
        return failure;
    }

    out.put(banner);
    if (argc <= 1) {
        out.put(usage);
        return finish(env, out, failure);
    }
    for (const std::string_view option : unknown) {
        out.put("Unrecognized Option ");
        out.put(option);
        out.put("\n");
    }
    int status = failure;
    fault why;
    try {
        status = list_file(argc, argv, env, out, flags, name, why);
    } catch (const std::bad_alloc&) {
        // The lines listed so far still go out, then the message.
        why = {out_of_memory_message, {}, why.warning};
        status = failure;
    }
    return finish(env, out, status, why);
}

}  // namespace kovrel
