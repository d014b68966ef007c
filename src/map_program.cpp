/*
 * Implements the kovrel-map command: it reads the words of the command line, loads the ROM and the
 * optional log, movie and hints, obtains a trace and writes one chosen form of output. run_map
 * drives the steps in that order, and a step that fails ends the run with its exit status. File
 * access, terminal output and running the rebuild go through the functions in map_environment, so
 * the code here holds no streams of its own. One trace_result feeds the warnings, the output and
 * the -v summary. Warnings and the summary go to the error channel, which keeps them out of an
 * output that may be piped to another tool.
 */
#include "map_program.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>
#include <variant>

#include "code_trace.hpp"
#include "hints.hpp"
#include "map_writers.hpp"
#include "movie_input.hpp"
#include "position.hpp"
#include "trace_labels.hpp"

#ifndef KOVREL_VERSION
// Used as a bare string literal beside "kovrel-map " in run_map, so a definition given by the
// build must include the quotes or the literals will not join.
#define KOVREL_VERSION "0.5"
#endif

namespace kovrel {
namespace {

// The defaults quoted in this text are typed by hand, while the options struct takes its own from
// run_options, so a change of default there has to be copied here. The 3000 frames are 50 seconds
// at about 60 frames a second.
constexpr std::string_view usage_text =
    "Usage: kovrel-map [options] ROM\n"
    "\n"
    "Traces the code of an iNES ROM from its reset, NMI and IRQ vectors, with its\n"
    "banks as the mapper places them, and writes what it found where other tools\n"
    "read it. With no option, a da65 info file:\n"
    "\n"
    "  kovrel-map game.nes > game.info && da65 -i game.info > game.s\n"
    "\n"
    "What to write (one of them):\n"
    "  (none)           a da65 info file for the bank the vectors are in\n"
    "  --bank N         a da65 info file for bank N, where it runs (16 KiB banks,\n"
    "                   8 KiB on MMC3)\n"
    "  --cdl            a code/data log, as FCEUX and Mesen read it (binary)\n"
    "  --cdl-format F   the log's form: fceux (read by Mesen 1 too) or mesen2\n"
    "  --mlb            a Mesen label file\n"
    "  --nl             FCEUX name lists, one per bank, into the folder given with -o\n"
    "  --listing        the traced code, in kovrel's own line format\n"
    "  --source DIR     the ROM as source that ca65 and ld65 rebuild it from, byte\n"
    "                   for byte, into the folder DIR (sh DIR/build.sh rebuilds it)\n"
    "  --verify         with --source, rebuild it there and then, and say whether\n"
    "                   it is the same file\n"
    "\n"
    "Options:\n"
    "  -o PATH          write to PATH rather than to standard output (a folder for --nl)\n"
    "  --with-cdl FILE  take the code and data an emulator logged in FILE as known\n"
    "  --hints FILE     take the names, comments, code, data and banks in FILE as\n"
    "                   known: a hints file, a Mesen .mlb or an FCEUX .nl (repeatable)\n"
    "  --no-run         trace from the file alone, without running the ROM first\n"
    "  --frames N       run the ROM for N frames before tracing (3000, 50 seconds of\n"
    "                   the console's time)\n"
    "  --seed S         vary the buttons the run presses (1)\n"
    "  --input FILE     press the buttons of an FCEUX movie (.fm2) in the run instead\n"
    "  -v               say on standard error how many bytes are code, data and unknown\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 written (warnings go to standard error); 1 the ROM or the log\n"
    "cannot be read or used; 2 a mistake on the command line; 3 the output cannot\n"
    "be written.\n";

// What is written. The info value is the default and has no option that selects it; each of the
// others is set through option_reader::choose.
enum class output { info, cdl, mlb, nl, listing, source };

// The parsed command line, with the defaults that hold where a word is absent. It owns copies of
// its strings, so it does not depend on the argument list after parsing.
struct options {
    output what = output::info;
    // Tells the default info from an output that was asked for, so that the first choice replaces
    // the default without being taken as a conflict.
    bool what_given = false;
    // Optional because bank 0 is a real bank: no value means the bank the vectors are in.
    std::optional<int> bank;
    std::string out_path;
    std::string source_dir;
    std::string log_path;
    bool mesen2_log = false;
    std::string rom;
    bool verbose = false;
    bool run = true;
    bool verify = false;
    // Taken from a default run_options, so that a plain command line asks for the same run as code
    // that leaves run_options alone, which is what trace_of compares.
    int frames = run_options{}.frames;
    std::uint64_t seed = run_options{}.seed;
    std::string movie_path;
    // The order matters: a hint carries its index into this list, and hint_warnings uses that
    // index to name the file again.
    std::vector<std::string> hint_paths;
    bool help = false;
    bool version = false;
};

// A mistake on the command line, without the program's name or the pointer to --help, which
// run_map puts around it.
struct usage_error {
    // cppcheck-suppress unusedStructMember ; read through the variant parse returns
    std::string message;
};

// Reads a whole word as a non-negative int, decimal or, after 0x, 0X or $, hexadecimal: "$1F"
// gives 31 and "12a" gives nothing. The prefix is cut off by hand because std::from_chars does not
// take one itself.
std::optional<int> parse_number(std::string_view text) {
    int value = 0;
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.starts_with("$")) {
        text.remove_prefix(1);
        base = 16;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end pointer must reach the end of the text, or trailing junk would pass. A prefix with
    // no digits, a value too large for int, and a negative one such as "-5", which from_chars does
    // parse for a signed type, are refused too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// The command line, a word at a time: options in any order, one ROM, and
// "--" before a name that starts with "-".
class option_reader {
public:
    // Keeps a view of the arguments, not a copy, so they must outlive the reader.
    explicit option_reader(std::span<const std::string> args) : args_(args) {}

    // Walks the words once, stopping at the first mistake, then checks the combinations. Those
    // checks wait until the loop is over because options may come in any order: --verify may stand
    // before --source.
    std::variant<options, usage_error> read() {
        // The index is a member because with_value moves it too: for "--frames 100 game.nes" it
        // steps from 0 to 1 to take the 100, and the loop then goes on at 2.
        for (at_ = 0; at_ < args_.size(); ++at_) {
            const std::string& a = args_[at_];
            // A lone "-" counts as a name, not an option, and after "--" so does each later word,
            // whatever it starts with.
            const bool name = only_names_ || a == "-" || !a.starts_with("-");
            if (const std::optional<usage_error> e = name ? rom(a) : flag(a)) return *e;
        }
        // Comes ahead of the other checks, so that --help works with no ROM. A mistake inside a
        // word still wins, since the loop has already returned it.
        if (o_.help || o_.version) return o_;
        if (o_.rom.empty()) return usage_error{"no ROM given"};
        if (o_.bank && o_.what != output::info) return usage_error{"--bank is for the da65 info file only"};
        if (!o_.run && !o_.movie_path.empty())
            return usage_error{"--input plays a movie in the run: not with --no-run"};
        if (o_.what == output::nl && o_.out_path.empty())
            return usage_error{"--nl writes a file per bank: give the folder with -o"};
        if (o_.verify && o_.what != output::source) return usage_error{"--verify is for --source only"};
        if (o_.what == output::source && !o_.out_path.empty())
            return usage_error{"--source writes into the folder it is given: -o is not for it"};
        return o_;
    }

private:
    // Takes the one ROM name. An empty word leaves the name empty, so read goes on to report that
    // no ROM was given.
    std::optional<usage_error> rom(const std::string& a) {
        if (!o_.rom.empty()) return usage_error{"one ROM at a time: " + o_.rom + " and " + a + " were given"};
        o_.rom = a;
        return std::nullopt;
    }

    // Handles the options that stand alone, then the table of outputs, and hands what is left to
    // with_value, which also reports the unknown ones.
    std::optional<usage_error> flag(const std::string& a) {
        static constexpr std::array<std::pair<std::string_view, output>, 4> outputs = {{
            {"--cdl", output::cdl},
            {"--mlb", output::mlb},
            {"--nl", output::nl},
            {"--listing", output::listing},
        }};
        if (a == "--") {
            only_names_ = true;
        } else if (a == "-h" || a == "--help") {
            o_.help = true;
        } else if (a == "--version") {
            o_.version = true;
        } else if (a == "-v" || a == "--verbose") {
            o_.verbose = true;
        } else if (a == "--verify") {
            o_.verify = true;
        } else if (a == "--no-run") {
            o_.run = false;
        } else {
            for (const auto& [name, what] : outputs)
                if (a == name) return choose(what, a);
            return with_value(a);
        }
        return std::nullopt;
    }

    // Records the output asked for. Naming the same one twice is accepted, while "--cdl --mlb" is
    // refused at the second word, so the result does not depend on which came last.
    std::optional<usage_error> choose(output what, std::string_view flag) {
        if (o_.what_given && o_.what != what)
            return usage_error{"choose one output: " + std::string(flag) + " and another were given"};
        o_.what = what;
        o_.what_given = true;
        return std::nullopt;
    }

    // Handles the options that take the next word as their value. Where an option with a single
    // value is repeated, the last one given stands.
    std::optional<usage_error> with_value(const std::string& a) {
        // Unknown names are turned away before a value is taken, so that the message is about the
        // option itself. A new option with a value has to be added to this list as well as handled
        // below.
        if (a != "--bank" && a != "-o" && a != "--output" && a != "--with-cdl" && a != "--frames" && a != "--seed" &&
            a != "--input" && a != "--cdl-format" && a != "--source" && a != "--hints")
            return usage_error{"unknown option " + a};
        // The next word is taken whatever it looks like, even if it starts with "-"; at the end of
        // the line there is none, and each option words its own message for that.
        const std::optional<std::string> v =
            at_ + 1 < args_.size() ? std::optional<std::string>(args_[++at_]) : std::nullopt;
        if (a == "--source") return source(v);
        if (a == "--hints") return hints_file(v);
        if (a == "--cdl-format") return log_format(v);
        if (a == "--frames" || a == "--seed") return run_number(a, v);
        if (a == "--bank") {
            // Parsing comes first but the missing value is reported first, since the second
            // message reads *v and needs it to exist.
            const std::optional<int> n = v ? parse_number(*v) : std::nullopt;
            if (!v) return usage_error{"--bank needs a bank number"};
            if (!n) return usage_error{"--bank needs a bank number, not " + *v};
            o_.bank = *n;
            return std::nullopt;
        }
        // The options still left are the ones that take a path: --with-cdl, --input, and -o with
        // its long form. An empty path is refused here because an empty string in options means
        // that the option was not given.
        if (!v || v->empty())
            return usage_error{a == "--with-cdl" ? std::string("--with-cdl needs the code/data log's file name")
                               : a == "--input"  ? std::string("--input needs the movie's file name")
                                                 : a + " needs a path"};
        (a == "--with-cdl" ? o_.log_path : a == "--input" ? o_.movie_path : o_.out_path) = *v;
        return std::nullopt;
    }

    // --source DIR.
    std::optional<usage_error> source(const std::optional<std::string>& v) {
        if (!v || v->empty()) return usage_error{"--source needs the folder to write into"};
        o_.source_dir = *v;
        // The folder is stored first, but a clash with another output still ends the parsing, so
        // the stored name is not used in that case.
        return choose(output::source, "--source");
    }

    // --hints FILE, as often as given.
    std::optional<usage_error> hints_file(const std::optional<std::string>& v) {
        if (!v || v->empty()) return usage_error{"--hints needs the hints file's name"};
        o_.hint_paths.push_back(*v);
        return std::nullopt;
    }

    // --cdl-format F.
    std::optional<usage_error> log_format(const std::optional<std::string>& v) {
        if (!v || (*v != "fceux" && *v != "mesen2"))
            return usage_error{"--cdl-format takes fceux or mesen2" + (v ? ", not " + *v : std::string())};
        // Safe to dereference, as the test above has returned for a missing value. The form is
        // remembered apart from the output, so it may come before or after --cdl.
        o_.mesen2_log = *v == "mesen2";
        return std::nullopt;
    }

    // --frames N or --seed S.
    std::optional<usage_error> run_number(const std::string& a, const std::optional<std::string>& v) {
        // Both options go through parse_number, so a seed is limited to what an int holds although
        // it is stored in 64 bits, and hexadecimal works for either.
        const std::optional<int> n = v ? parse_number(*v) : std::nullopt;
        if (!n) return usage_error{a + " needs a number" + (v ? ", not " + *v : std::string())};
        // A million frames is over four hours of the console's time.
        if (a == "--frames" && *n > 1'000'000) return usage_error{"--frames takes at most 1000000, not " + *v};
        if (a == "--frames") {
            o_.frames = *n;
        } else {
            o_.seed = static_cast<std::uint64_t>(*n);
        }
        return std::nullopt;
    }

    std::span<const std::string> args_;
    // Index of the word being read, shared by read and with_value.
    std::size_t at_ = 0;
    bool only_names_ = false;
    options o_;
};

// The file name alone, as FCEUX names its lists after the ROM.
std::string base_name(const std::string& path) {
    // Both separators count, so "roms\set/game.nes" gives "game.nes". A path that ends in a
    // separator gives an empty name.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Formats a share with one decimal, in whole numbers: the sum is done in tenths of a percent, and
// adding half of the whole rounds to nearest. For 1000 of 32768, 1016384 / 32768 is 31, printed as
// "3.1%". A whole of zero is answered first, as it would be a division by zero.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "0.0%";
    const std::uint64_t tenths = (part * 1000 + whole / 2) / whole;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

// Counts each PRG byte once. A byte marked as both code and data counts as code, and the unknown
// count is what remains, so the three rows add up to the size of the PRG.
std::string byte_counts(const trace_result& t) {
    std::uint64_t code = 0;
    std::uint64_t data = 0;
    for (const std::uint8_t m : t.marks) {
        code += (m & mark::code) != 0 ? 1 : 0;
        data += (m & mark::code) == 0 && (m & mark::data) != 0 ? 1 : 0;
    }
    const std::uint64_t all = t.marks.size();
    std::string out;
    const auto row = [&](std::string_view name, std::uint64_t n) {
        const std::string count = with_commas(n);
        out += "  ";
        out += name;
        // Pads the name to 9 columns and right-aligns the count in 10. "code" with a count of 6
        // characters gets 5 + 4 = 9 spaces. The std::min keeps the unsigned subtraction from
        // wrapping on a longer count; the name has no such guard and must not exceed 9 characters.
        out.append(9 - name.size() + 10 - std::min<std::size_t>(count.size(), 10), ' ');
        out += count;
        out += " bytes  ";
        out += percent(n, all);
        out += "\n";
    };
    row("code", code);
    row("data", data);
    row("unknown", all - code - data);
    return out;
}

// Why an entry's code is not trusted, after "not trusted as code: ".
std::string rejection_words(const rejected_entry& r) {
    const std::string at = kovrel_place(r.at);
    switch (r.why) {
        case rejection::undocumented_opcode: return "runs into an undocumented opcode at " + at;
        case rejection::brk: return "runs into a BRK at " + at;
        case rejection::across_banks: return "the instruction at " + at + " runs across the end of its bank";
        case rejection::past_end: return "the instruction at " + at + " runs on past $FFFF";
        case rejection::outside_rom: return at + " goes on to " + hex_address(r.to_address) + ", outside ROM";
        case rejection::bank_not_known:
            return at + " goes on to " + hex_address(r.to_address) + ", where the bank is not known";
        // Data is the one reason that needs more words, so it leaves the switch and is built up
        // below from the kind of evidence.
        case rejection::data: break;
    }
    std::string out = "runs into data at " + hex_address(r.data_address);
    switch (r.evidence) {
        case data_evidence::read:
            // A negative read_by means that the reading instruction is not recorded, and the words
            // then stop at the data's address.
            if (r.read_by >= 0) out += ", read by " + kovrel_place(static_cast<std::uint64_t>(r.read_by));
            break;
        case data_evidence::logged: out += ", logged as data"; break;
        case data_evidence::run: out += ", read as data when the ROM was run"; break;
        case data_evidence::vectors: out += ", the vectors"; break;
        case data_evidence::hinted: out += ", data by the hints"; break;
    }
    // Names the instruction only where it starts somewhere other than at the data byte; where the
    // two are the same place, it would say nothing new.
    if (r.at != r.data) out += " (in " + at + ")";
    return out;
}

// One line per vector: missing from the file, pointing outside ROM, traced, or not trusted with
// the reason where one is recorded. A negative offset means that the target has no place in the
// file.
std::string entries_text(const trace_result& t) {
    std::string out;
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const entry_point& e = t.entries[i];
        out += "  ";
        out += e.name;
        out += ": ";
        if (!e.readable) {
            out += "vector not in the file\n";
            continue;
        }
        out += hex_address(e.target);
        if (e.offset < 0 || e.traced) {
            out += e.offset < 0 ? ", outside ROM\n" : "\n";
            continue;
        }
        out += ", not trusted as code";
        // Rejections point back to a vector by its index in t.entries, hence the search for i
        // rather than for an address.
        const auto why = std::find_if(t.rejected.begin(), t.rejected.end(),
                                      [&](const rejected_entry& r) { return r.entry == static_cast<int>(i); });
        if (why != t.rejected.end()) out += ": " + rejection_words(*why);
        out += "\n";
    }
    return out;
}

// The other entries whose code is not trusted: logged code, and places the
// run reached (the run's are pinned as code, so these are rare), the first
// few of them named.
std::string rejected_text(const trace_result& t) {
    if (t.other_rejected == 0) return "";
    std::string named;
    std::size_t count = 0;
    for (const rejected_entry& r : t.rejected) {
        // Rejections that belong to a vector have an index of zero or more and are already told by
        // entries_text.
        if (r.entry >= 0) continue;
        ++count;
        named += "    " + kovrel_place(r.offset) +
                 (r.kind == reference_kind::run      ? " reached when run: "
                  : r.kind == reference_kind::hinted ? " hinted: "
                                                     : " logged: ") +
                 rejection_words(r) + "\n";
    }
    std::string out = "  not trusted as code: " + with_commas(t.other_rejected) +
                      (t.other_rejected == 1 ? " other entry" : " other entries");
    // t.rejected may hold fewer entries than were counted in other_rejected. With 50 counted and 8
    // listed the line ends in ", the first 8"; when the two agree nothing is added.
    if (count < t.other_rejected) out += ", the first " + std::to_string(count);
    return out + "\n" + named;
}

// The places passed as an address that decode as a routine, the first few
// named: kept apart from code until a path or the run reaches them.
std::string probable_text(const trace_result& t) {
    if (t.probable.empty()) return "";
    // A cap on the lines printed; the total in the heading still counts them all.
    constexpr std::size_t named = 20;
    std::string out = "  probably code, not written as code: " + with_commas(t.probable.size()) +
                      (t.probable.size() == 1 ? " place" : " places") +
                      " the code passes as an address in A and X, or from a table of addresses";
    out += t.probable.size() > named ? ", the first " + std::to_string(named) + "\n" : "\n";
    for (std::size_t i = 0; i < t.probable.size() && i < named; ++i) {
        const probable_code& p = t.probable[i];
        out += "    " + hex_address(p.address) + " " + kovrel_place(p.offset) + ", passed at " + kovrel_place(p.from) +
               "\n";
    }
    return out;
}

// One line for a jump, call, return or table entry that the trace could not follow. It has the
// form indent, place, space, words, newline, and why_not_followed cuts it apart by that form, so
// the two must change together.
std::string unresolved_line(const trace_result& t, const unresolved_transfer& u) {
    std::string out = "    " + kovrel_place(u.from);
    // The target here is the address of the pointer, not of the code it leads to, which is why it
    // is printed in parentheses as in an indirect JMP.
    if (u.reason == unresolved_reason::pointer_not_known)
        return out + " jump through (" + hex_address(u.target) + "): the pointer is not known\n";
    if (u.reason == unresolved_reason::return_not_known)
        return out + " return: the address it returns to is not known\n";
    out += u.kind == reference_kind::call ? " call" : u.kind == reference_kind::table ? " table entry" : " jump";
    out += " to ";
    out += hex_address(u.target);
    if (u.reason == unresolved_reason::outside_rom) return out + ": outside ROM\n";
    out += ": the bank is not known";
    if (u.candidates.empty()) return out + "\n";
    // The candidates are numbered in the layout's own units, so the unit's size is printed with
    // them: 8192 bytes give "8 KiB bank", 16384 give "16 KiB bank".
    out += "; code in " + std::to_string(t.layout.unit_bytes() / 1024) + " KiB bank";
    out += u.candidates.size() > 1 ? "s " : " ";
    for (std::size_t k = 0; k < u.candidates.size(); ++k) {
        if (k > 0) out += ", ";
        out += std::to_string(u.candidates[k]);
    }
    return out + "\n";
}

// The text for -v, built as one string so that it goes out in a single write. It also works for a
// ROM without PRG, where percent answers 0.0%.
std::string summary(const trace_result& t, const std::string& rom) {
    std::string out = "kovrel-map: " + rom + ": " + std::string(t.layout.name()) + " (mapper " +
                      std::to_string(t.header.mapper) + "), " + with_commas(t.marks.size()) + " bytes of PRG\n";
    out += byte_counts(t);
    out += "  " + with_commas(t.instructions.size()) + " instructions, " + with_commas(t.tables.size()) +
           " address tables\n";
    out += entries_text(t);
    out += rejected_text(t);
    const auto calls = std::count_if(t.unresolved.begin(), t.unresolved.end(),
                                     [](const unresolved_transfer& u) { return u.kind == reference_kind::call; });
    out += "  unresolved: " + std::to_string(t.unresolved.size()) + " (" + std::to_string(calls) + " calls)\n";
    for (const unresolved_transfer& u : t.unresolved) out += unresolved_line(t, u);
    out += probable_text(t);
    return out;
}

// Warnings about the ROM itself. None of them stops the program: the output is still written from
// what was traced.
void warn_about(const trace_result& t, const std::string& rom, const map_environment& env) {
    const std::string at = "kovrel-map: warning: " + rom + ": ";
    if (!t.header.magic)
        env.write_err(at +
                      "no iNES header (the file does not start with NES and $1A); traced as its first 16 bytes say\n");
    if (t.prg_short)
        env.write_err(at + "the header says " + with_commas(t.header.prg_bytes) + " bytes of PRG, the file holds " +
                      with_commas(t.layout.prg_size) + "; traced what is there\n");
    for (const entry_point& e : t.entries) {
        if (e.readable && e.offset < 0)
            env.write_err(at + "the " + std::string(e.name) + " vector points outside ROM, to " +
                          hex_address(e.target) + "\n");
    }
    // The first entry speaks for all the vectors, as they lie together at the end of the address
    // space. A ROM with no PRG at all is left out because run_map reports that as an error of its
    // own.
    if (!t.entries.empty() && !t.entries.front().readable && t.layout.prg_size > 0)
        env.write_err(at + "the vectors at $FFFA-$FFFF are not in the PRG the file holds\n");
}

void warn_about_run(const run_summary& r, const std::string& rom, const map_environment& env) {
    const std::string at = "kovrel-map: warning: " + rom + ": ";
    if (!r.board_not_known.empty())
        env.write_err(at + "the run does not know the board (" + r.board_not_known +
                      "): it ran with the banks the trace places\n");
    if (!r.stopped.empty())
        env.write_err(at + "the run stopped: " + r.stopped + "; the trace went on from what it saw\n");
}

// The run's part of the -v text. prg_start is where the PRG begins in the file, needed because the
// run counts its copy sources from the start of the PRG.
std::string run_words(const run_summary& r, std::uint64_t prg_start) {
    std::string out = "  run: " + with_commas(static_cast<std::uint64_t>(r.frames)) + " frames, " +
                      with_commas(r.instructions) + " instructions, " + with_commas(r.starts) +
                      " instruction starts in PRG";
    if (r.ram_code > 0) out += ", " + with_commas(r.ram_code) + " in RAM";
    out += "\n";
    for (const ram_code_run& ram : r.ram_runs) {
        out += "    code in RAM at ";
        out += hex_address(ram.address);
        // The last address is inclusive, so 16 bytes at $0200 are shown as $0200 to $020F; a
        // single byte is shown without a range.
        if (ram.length > 1) {
            out += '-';
            out += hex_address(static_cast<std::uint16_t>(ram.address + ram.length - 1));
        }
        if (ram.from >= 0) {
            out += ", copied from ";
            // kovrel_place takes an offset in the file, so the PRG offset is shifted past the
            // header and any trainer: with a 16-byte header alone, PRG offset 0 becomes 16.
            out += kovrel_place(prg_start + static_cast<std::uint64_t>(ram.from));
        }
        out += '\n';
    }
    return out;
}

// Sends the result to the file given with -o, or else to standard output. The binary flag matters
// for standard output only, where the environment has one call for text and one for bytes. The two
// paths report failure differently: a message from write_file, an error number from the others.
int write_out(const options& o, const map_environment& env, std::string_view bytes, bool binary) {
    if (!o.out_path.empty()) {
        const std::string why = env.write_file(o.out_path, bytes);
        if (why.empty()) return map_ok;
        env.write_err("kovrel-map: cannot write " + o.out_path + ": " + why + "\n");
        return map_write_failed;
    }
    const int error = binary ? env.write_bytes(bytes) : env.write_text(bytes);
    if (error == 0) return map_ok;
    env.write_err("kovrel-map: cannot write to standard output: " + std::generic_category().message(error) + "\n");
    return map_write_failed;
}

// The ROM, and the log given with --with-cdl; a message and false where
// either cannot be had.
bool read_inputs(const options& o, const map_environment& env, file_read& rom, file_read& log) {
    // The header, then as much as it declares (trainer, PRG, CHR) and no
    // more: what follows is nothing the trace reads.
    const auto declared = [](std::span<const std::uint8_t> file) {
        // With fewer than 16 bytes at hand the header cannot be parsed yet, so the answer is the
        // header's own size.
        if (file.size() < 16) return std::uint64_t{16};
        const ines_header h = read_ines_header(file);
        return h.chr_start() + h.chr_bytes;
    };
    // The source of a ROM rebuilds all of it, what follows included, up to
    // a limit no ROM comes near.
    constexpr std::uint64_t most_after = std::uint64_t{64} << 20;
    const bool whole = o.what == output::source;
    rom = env.read_file(o.rom,
                        [&](std::span<const std::uint8_t> file) { return declared(file) + (whole ? most_after : 0); });
    if (!rom.error.empty()) {
        env.write_err("kovrel-map: cannot read " + o.rom + ": " + rom.error + "\n");
        return false;
    }
    if (rom.bytes.size() < 16) {
        env.write_err("kovrel-map: " + o.rom + " is no iNES ROM: it holds " + with_commas(rom.bytes.size()) +
                      (rom.bytes.size() == 1 ? " byte" : " bytes") + ", fewer than the 16 of the header\n");
        return false;
    }
    // For the outputs other than source, bytes past the declared size are only worth a warning.
    // For source they belong to the rebuilt file, so the warning below comes only when even the
    // larger limit was passed.
    if (rom.more && !whole)
        env.write_err("kovrel-map: warning: " + o.rom + ": the file goes on past the " +
                      with_commas(declared(rom.bytes)) + " bytes its header declares; the rest was not read\n");
    if (rom.more && whole)
        env.write_err("kovrel-map: warning: " + o.rom + ": the file goes on past " + with_commas(rom.bytes.size()) +
                      " bytes; the source holds those, not the rest\n");
    if (o.log_path.empty()) return true;
    // A log holds a byte per PRG byte, then per CHR byte, after Mesen 2's
    // header.
    const ines_header h = read_ines_header(rom.bytes);
    log = env.read_file(o.log_path, [&h](std::span<const std::uint8_t>) { return 9 + h.prg_bytes + h.chr_bytes; });
    if (!log.error.empty()) {
        env.write_err("kovrel-map: cannot read " + o.log_path + ": " + log.error + "\n");
        return false;
    }
    // The log is checked against the ROM, and its bytes are then replaced by what
    // read_code_data_log returns, so the length test below and the tracer work on that form and
    // not on the raw file.
    read_log known = read_code_data_log(log.bytes, rom.bytes);
    if (!known.problem.empty()) {
        env.write_err("kovrel-map: " + o.log_path + " is no code/data log of " + o.rom + ": " + known.problem + "\n");
        return false;
    }
    log.bytes = std::move(known.bytes);
    // The bytes the file has from the start of the PRG on. The std::min keeps the unsigned
    // difference from wrapping when the file ends earlier: with a trainer the PRG starts at 528,
    // and a file of 16 bytes then gives 0.
    const std::uint64_t held = rom.bytes.size() - std::min<std::uint64_t>(h.prg_start, rom.bytes.size());
    // The log must cover the PRG that the header declares. For a ROM cut short it is enough to
    // cover what the file holds, since no more can be traced.
    if (log.bytes.size() >= h.prg_bytes || log.bytes.size() >= held) return true;
    env.write_err("kovrel-map: " + o.log_path + " is no code/data log of " + o.rom + ": it holds " +
                  with_commas(log.bytes.size()) + " bytes, fewer than its " + with_commas(h.prg_bytes) + " of PRG\n");
    return false;
}

// The movie given with --input; a message and false where it cannot be had.
bool read_movie(const options& o, const map_environment& env, movie_read& movie) {
    // A movie is a line a frame: a million frames fit in well under 64 MiB.
    const file_read text =
        env.read_file(o.movie_path, [](std::span<const std::uint8_t>) { return std::uint64_t{64} << 20; });
    if (!text.error.empty()) {
        env.write_err("kovrel-map: cannot read " + o.movie_path + ": " + text.error + "\n");
        return false;
    }
    // The parser gets a view into text.bytes, which lives until this function returns. A parse
    // error is reported as path:line: message.
    movie = read_fm2(std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()));
    if (movie.error.empty()) return true;
    env.write_err("kovrel-map: " + o.movie_path + ":" + std::to_string(movie.line) + ": " + movie.error + "\n");
    return false;
}

// The hints files given with --hints, each line that cannot be used said
// with its file and line; false where a file cannot be read.
bool read_hint_files(const options& o, const map_environment& env, std::span<const std::uint8_t> rom, hints& known) {
    // Hints may name places by address or bank, so the header and layout are worked out from the
    // ROM before there is a trace.
    const ines_header header = read_ines_header(rom);
    const prg_layout layout = layout_of(rom);
    for (std::size_t i = 0; i < o.hint_paths.size(); ++i) {
        const std::string& path = o.hint_paths[i];
        // Hints are a line a place: 64 MiB is far more than any ROM has places.
        const file_read text =
            env.read_file(path, [](std::span<const std::uint8_t>) { return std::uint64_t{64} << 20; });
        if (!text.error.empty()) {
            env.write_err("kovrel-map: cannot read " + path + ": " + text.error + "\n");
            return false;
        }
        hints_read read =
            read_hints(std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()),
                       base_name(path), header, layout);
        // A bad line costs only that line, unlike a file that cannot be read, which ends the
        // program.
        for (const hint_problem& p : read.problems)
            env.write_err("kovrel-map: warning: " + path + ":" + std::to_string(p.line) + ": " + p.reason +
                          "; the line is left out\n");
        // The index of the file is passed along so that a later warning can find the path again in
        // hint_paths.
        merge_hints(known, std::move(read.known), static_cast<int>(i));
    }
    return true;
}

// What the trace found against the hints: a hint it could not follow, or
// one its facts contradict, each said with the hint's file and line.
class hint_warnings {
public:
    // Stores references and a view, so the object must not outlive its arguments; run_map uses it
    // as a temporary within one statement.
    hint_warnings(const options& o, const map_environment& env, const trace_result& t,
                  std::span<const std::uint8_t> rom)
        : o_(o), env_(env), t_(t), rom_(rom) {}

    void about(const hints& known) {
        for (const hinted_place& p : known.entries) code(p, "the entry");
        for (const hinted_range& r : known.code) code(r.at, "the code at");
        for (const hinted_range& r : known.data) data(r);
        for (const hinted_inline& h : known.inlines) {
            // A hint on inline data after a call has effect only through calls to that routine, so
            // other kinds of reference, such as a jump, do not count here.
            const std::span<const reference> refs = t_.references_to(h.at.offset);
            if (std::none_of(refs.begin(), refs.end(),
                             [](const reference& r) { return r.kind == reference_kind::call; }))
                say(h.at, "no traced JSR calls " + hex_address(h.at.address));
        }
        for (const hinted_bank& b : known.banks) bank(b);
    }

private:
    void say(const hinted_place& p, const std::string& words) const {
        env_.write_err("kovrel-map: warning: " + o_.hint_paths[static_cast<std::size_t>(p.file)] + ":" +
                       std::to_string(p.line) + ": " + words + "\n");
    }

    // An entry or code range whose code is not trusted, and why.
    void code(const hinted_place& p, std::string_view what) const {
        // An instruction that starts exactly at the hinted place means that the hint was followed.
        // Otherwise the recorded rejection gives the reason, and where there is none the byte lies
        // inside other traced code.
        if (t_.instruction_at(p.offset) != nullptr) return;
        const auto r = std::find_if(t_.rejected.begin(), t_.rejected.end(), [&](const rejected_entry& x) {
            return x.kind == reference_kind::hinted && x.offset == p.offset;
        });
        say(p, std::string(what) + " " + hex_address(p.address) + " is not trusted as code: " +
                   (r != t_.rejected.end() ? rejection_words(*r) : "its bytes are part of other code"));
    }

    // Data over code the run ran or the log has, which stays code.
    void data(const hinted_range& r) const {
        // Stops at the first code byte, so a range gives at most one warning however much code it
        // covers.
        for (std::uint32_t k = 0; k < r.size; ++k) {
            // The marks are indexed from the start of the PRG while hints hold file offsets, hence
            // the subtraction. The range has to lie inside the PRG.
            if ((t_.marks[r.at.offset - t_.header.prg_start + k] & mark::code) == 0) continue;
            say(r.at, "the data at " + hex_address(r.at.address) + " holds code at " +
                          hex_address(static_cast<std::uint16_t>(r.at.address + k)) +
                          " that the ROM ran, or the log has: it stays code");
            return;
        }
    }

    // A bank for what is no traced JSR or JMP, or for one into a window
    // that always holds the same bank, chooses nothing.
    void bank(const hinted_bank& b) const {
        const std::uint64_t at = b.at.offset;
        // 0x20 is JSR and 0x4C is JMP absolute, the two 6502 instructions whose target is in their
        // own operand. The size test stands before the reads, so that neither the opcode nor its
        // two operand bytes are taken from past the end of the file.
        if (t_.instruction_at(at) == nullptr || at + 2 >= rom_.size() || (rom_[at] != 0x20 && rom_[at] != 0x4C)) {
            say(b.at, "there is no traced JSR or JMP at " + hex_address(b.at.address));
            return;
        }
        // The operand is stored low byte first: 20 34 92 is a JSR to $9234.
        const auto target = static_cast<std::uint16_t>(rom_[at + 1] | rom_[at + 2] << 8);
        // The space from $8000 is split into four windows of 8 KiB: $C010 gives 0x4010 / 8192,
        // window 2. A negative entry in fixed marks a window whose bank can change, where the hint
        // does choose something, so there is nothing to warn about.
        if (target >= 0x8000 && t_.layout.fixed[static_cast<std::size_t>((target - 0x8000) / 8192)] < 0) return;
        say(b.at, std::string("the ") + (rom_[at] == 0x20 ? "JSR" : "JMP") + " at " + hex_address(b.at.address) +
                      " goes to " + hex_address(target) +
                      (target < 0x8000 ? ", outside ROM" : ", where the bank is always the same") +
                      ": the bank does not choose it");
    }

    const options& o_;
    const map_environment& env_;
    const trace_result& t_;
    std::span<const std::uint8_t> rom_;
};

// No window means that the bank asked for is not in the ROM. That counts as a mistake on the
// command line, and the message gives the bank size so that the number can be corrected.
int write_info(const options& o, const map_environment& env, const trace_result& trace) {
    const std::optional<info_window> window = info_window_for(trace, o.bank);
    if (window) return write_out(o, env, da65_info(trace, *window, o.rom), false);
    env.write_err("kovrel-map: " + o.rom + ": there is no " + std::to_string(info_bank_bytes(trace.layout) / 1024) +
                  " KiB bank " + std::to_string(o.bank.value_or(0)) + " in its " + with_commas(trace.layout.prg_size) +
                  " bytes of PRG\n");
    return map_usage;
}

// Files written into `folder`, made where it is not there.
int write_folder(const map_environment& env, const std::string& folder, const std::vector<named_text>& files) {
    const folder_made made = env.make_folder(folder);
    if (!made.error.empty()) {
        env.write_err("kovrel-map: cannot make the folder " + folder + ": " + made.error + "\n");
        return map_write_failed;
    }
    if (made.made) env.write_err("kovrel-map: made the folder " + folder + "\n");
    for (const named_text& f : files) {
        const std::string path = folder + "/" + f.name;
        if (const std::string why = env.write_file(path, f.text); !why.empty()) {
            std::string message = "kovrel-map: cannot write " + path;
            message += ": ";
            message += why;
            message += "\n";
            env.write_err(message);
            return map_write_failed;
        }
    }
    return map_ok;
}

// The lists are named after the ROM's file name without its folders, and -o names the folder;
// option_reader has already refused --nl without it.
int write_name_lists(const options& o, const map_environment& env, const trace_result& trace) {
    return write_folder(env, o.out_path, fceux_name_lists(trace, base_name(o.rom)));
}

// The files of the ROM's source, into the folder given with --source.
int write_source(const options& o, const map_environment& env, const trace_result& trace,
                 std::span<const std::uint8_t> rom) {
    // absolute_path may be left unset in the environment, in which case the name is passed on as
    // it was typed.
    const std::string original = env.absolute_path ? env.absolute_path(o.rom) : o.rom;
    // ca65 takes some 250 segments in one assembly, and main.s is one with a
    // segment per bank; no board a game uses has that many banks.
    constexpr int most_banks = 240;
    const std::vector<named_text> files = source_folder(trace, rom, original);
    // A failed write ends here, ahead of the warning and the rebuild, so build.sh is not run on a
    // folder that is only partly written.
    if (const int status = write_folder(env, o.source_dir, files); status != map_ok) return status;
    // This stays a warning because the files are complete as source; only the assembly would stop.
    // With --verify the build is still tried. NROM is exempt from the limit.
    if (trace.layout.kind != board::nrom && trace.layout.units() > most_banks)
        env.write_err("kovrel-map: warning: " + o.rom + ": its " + std::to_string(trace.layout.units()) +
                      " banks are more than ca65 takes in one assembly (" + std::to_string(most_banks) +
                      "): the source is written, but ca65 will stop at \"Too many segments\"\n");
    if (!o.verify) return map_ok;
    // An environment that cannot run a shell leaves run_build unset. The files are already written
    // by then, but the status is not map_ok because the check that was asked for did not take
    // place.
    if (!env.run_build) {
        env.write_err("kovrel-map: --verify runs the folder's build.sh, which needs a POSIX shell: run it there\n");
        return map_bad_input;
    }
    // build.sh says which, and where the first byte differs.
    return env.run_build(o.source_dir) == 0 ? map_ok : map_bad_input;
}

// Each value of output returns from its own case, so a new one needs a case here; the return after
// the switch would otherwise report success with nothing written.
int write_result(const options& o, const map_environment& env, const trace_result& trace,
                 std::span<const std::uint8_t> rom) {
    switch (o.what) {
        case output::info: return write_info(o, env, trace);
        case output::cdl:
            return write_out(o, env, o.mesen2_log ? mesen2_code_data_log(trace, rom) : code_data_log(trace), true);
        case output::mlb: return write_out(o, env, mesen_labels(trace), false);
        case output::listing: return write_out(o, env, traced_listing(trace, rom), false);
        case output::nl: return write_name_lists(o, env, trace);
        case output::source: return write_source(o, env, trace, rom);
    }
    return map_ok;
}

}  // namespace

namespace {

// The caller's trace where it was made as this one would be; else the ROM
// run (unless --no-run) and traced here, into `own`.
const trace_result& trace_of(const options& o, const map_environment& env, const file_read& rom, const file_read& log,
                             const movie_read& movie, const hints& hinted, trace_result& own) {
    // Holds pointers to hinted and observed, so both must stay alive until trace_rom returns.
    trace_options known;
    known.known_log = log.bytes;
    if (!hinted.empty()) known.known = &hinted;
    // The caller may offer a trace it already has. It is given the ROM, the log and the hints to
    // judge by, while the settings of the run are compared here.
    const trace_result* given = env.traced ? env.traced(rom.bytes, known) : nullptr;
    // Without a run, frames and seed have no influence and are not compared. A movie rules out
    // reuse, because the comparison covers frames and seed and not the buttons pressed.
    const bool same = given != nullptr && given->run.ran == o.run && o.movie_path.empty() &&
                      (!o.run || (given->run.asked.frames == o.frames && given->run.asked.seed == o.seed));
    if (same) return *given;
    // Declared outside the if because known keeps its address and trace_rom reads it after that
    // block has ended.
    run_facts observed;
    if (o.run) {
        run_options how;
        how.frames = o.frames;
        how.seed = o.seed;
        how.from_movie = !o.movie_path.empty();
        how.movie_pad1 = movie.pad1;
        how.movie_pad2 = movie.pad2;
        observed = run_console(rom.bytes, how);
        known.observed = &observed;
    }
    own = trace_rom(rom.bytes, known);
    return own;
}

}  // namespace

// Runs the whole command and returns its exit status. Bad input is found before anything is
// written, and the warnings come before the output.
int run_map(std::span<const std::string> args, const map_environment& env) {
    const auto parsed = option_reader(args).read();
    if (const auto* e = std::get_if<usage_error>(&parsed)) {
        env.write_err("kovrel-map: " + e->message + "\nTry 'kovrel-map --help'.\n");
        return map_usage;
    }
    const auto& o = std::get<options>(parsed);
    if (o.help) return env.write_text(usage_text) == 0 ? map_ok : map_write_failed;
    if (o.version) return env.write_text("kovrel-map " KOVREL_VERSION "\n") == 0 ? map_ok : map_write_failed;
    // Checked ahead of reading the ROM, so that the mistake is reported at once and no binary
    // bytes reach the terminal.
    if (o.what == output::cdl && o.out_path.empty() && env.out_is_terminal) {
        env.write_err(
            "kovrel-map: a code/data log is binary and standard output is a terminal: redirect it "
            "(kovrel-map --cdl " +
            o.rom + " > game.cdl) or give -o\n");
        return map_usage;
    }
    file_read rom;
    file_read log;
    if (!read_inputs(o, env, rom, log)) return map_bad_input;
    movie_read movie;
    if (!o.movie_path.empty() && !read_movie(o, env, movie)) return map_bad_input;
    hints hinted;
    if (!read_hint_files(o, env, rom.bytes, hinted)) return map_bad_input;
    // Lives here because trace_of returns a reference that may point to it; when the caller's own
    // trace is used instead, it stays empty.
    trace_result own;
    const trace_result& trace = trace_of(o, env, rom, log, movie, hinted, own);
    warn_about(trace, o.rom, env);
    // Needs PRG, since the check of data ranges looks into the marks, and those are empty without
    // it.
    if (trace.layout.prg_size > 0) hint_warnings(o, env, trace, rom.bytes).about(hinted);
    if (trace.run.ran && trace.layout.prg_size > 0) warn_about_run(trace.run, o.rom, env);
    // Every output describes PRG: with none, there is nothing to write.
    if (trace.layout.prg_size == 0) {
        env.write_err("kovrel-map: " + o.rom + ": the file holds no PRG to describe\n");
        if (o.verbose) env.write_err(summary(trace, o.rom));
        return map_bad_input;
    }
    const int status = write_result(o, env, trace, rom.bytes);
    // Written even when the output failed, and without changing the status that is returned.
    if (o.verbose)
        env.write_err(summary(trace, o.rom) +
                      (trace.run.ran ? run_words(trace.run, trace.header.prg_start) : std::string()));
    return status;
}

// Gives code outside this file the same words for a rejection that the -v text and the warnings
// use.
std::string why_not_trusted(const rejected_entry& r) { return rejection_words(r); }

// Reuses unresolved_line so that the wording exists once, then strips it down: a return that
// cannot be followed becomes "return: the address it returns to is not known".
std::string why_not_followed(const trace_result& t, const unresolved_transfer& u) {
    // The line -v writes, without its indent, its place and its newline.
    std::string line = unresolved_line(t, u);
    // The place is expected to end in a bracket, so the words start two characters after the first
    // "] ". Where there is none, nothing is cut from the front.
    const std::size_t after_place = line.find("] ");
    line.erase(0, after_place == std::string::npos ? 0 : after_place + 2);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

}  // namespace kovrel
