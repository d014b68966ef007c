#include "map_program.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <variant>

#include "code_trace.hpp"
#include "map_writers.hpp"
#include "position.hpp"
#include "trace_labels.hpp"

#ifndef KOVREL_VERSION
#define KOVREL_VERSION "0.5"
#endif

namespace kovrel {
namespace {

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
    "  --bank N         a da65 info file for 16 KiB bank N, where it runs\n"
    "  --cdl            a code/data log, as FCEUX and Mesen read it (binary)\n"
    "  --mlb            a Mesen label file\n"
    "  --nl             FCEUX name lists, one per bank, into the folder given with -o\n"
    "  --listing        the traced code, in kovrel's own line format\n"
    "\n"
    "Options:\n"
    "  -o PATH          write to PATH rather than to standard output (a folder for --nl)\n"
    "  --with-cdl FILE  take the code and data an emulator logged in FILE as known\n"
    "  -v               say on standard error how many bytes are code, data and unknown\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 written (warnings go to standard error); 1 the ROM or the log\n"
    "cannot be read or used; 2 a mistake on the command line; 3 the output cannot\n"
    "be written.\n";

enum class output { info, cdl, mlb, nl, listing };

struct options {
    output what = output::info;
    bool what_given = false;
    std::optional<int> bank;
    std::string out_path;
    std::string log_path;
    std::string rom;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

struct usage_error {
    std::string message;
};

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
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::variant<options, usage_error> parse(std::span<const std::string> args) {
    options o;
    bool only_names = false;
    const auto choose = [&](output what, std::string_view flag) -> std::optional<usage_error> {
        if (o.what_given && o.what != what)
            return usage_error{"choose one output: " + std::string(flag) + " and another were given"};
        o.what = what;
        o.what_given = true;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&](std::string_view flag) -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            (void)flag;
            return args[++i];
        };
        if (only_names || a == "-" || !a.starts_with("-")) {
            if (!o.rom.empty()) return usage_error{"one ROM at a time: " + o.rom + " and " + a + " were given"};
            o.rom = a;
            continue;
        }
        if (a == "--") {
            only_names = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--cdl" || a == "--mlb" || a == "--nl" || a == "--listing") {
            const output what = a == "--cdl"   ? output::cdl
                                : a == "--mlb" ? output::mlb
                                : a == "--nl"  ? output::nl
                                               : output::listing;
            if (auto e = choose(what, a)) return *e;
        } else if (a == "--bank") {
            const std::optional<std::string> v = value(a);
            if (!v) return usage_error{"--bank needs a bank number"};
            const std::optional<int> n = parse_number(*v);
            if (!n) return usage_error{"--bank needs a bank number, not " + *v};
            o.bank = *n;
        } else if (a == "-o" || a == "--output") {
            const std::optional<std::string> v = value(a);
            if (!v || v->empty()) return usage_error{a + " needs a path"};
            o.out_path = *v;
        } else if (a == "--with-cdl") {
            const std::optional<std::string> v = value(a);
            if (!v || v->empty()) return usage_error{"--with-cdl needs the code/data log's file name"};
            o.log_path = *v;
        } else {
            return usage_error{"unknown option " + a};
        }
    }
    if (o.help || o.version) return o;
    if (o.rom.empty()) return usage_error{"no ROM given"};
    if (o.bank && o.what != output::info) return usage_error{"--bank is for the da65 info file only"};
    if (o.what == output::nl && o.out_path.empty())
        return usage_error{"--nl writes a file per bank: give the folder with -o"};
    return o;
}

// The file name alone, as FCEUX names its lists after the ROM.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "0.0%";
    const std::uint64_t tenths = (part * 1000 + whole / 2) / whole;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

std::string summary(const trace_result& t, const std::string& rom) {
    std::uint64_t code = 0;
    std::uint64_t data = 0;
    for (std::uint8_t m : t.marks) {
        if (m & mark::code) {
            ++code;
        } else if (m & mark::data) {
            ++data;
        }
    }
    const std::uint64_t all = t.marks.size();
    const std::uint64_t unknown = all - code - data;
    std::string out = "kovrel-map: " + rom + ": " + std::string(t.layout.name()) + " (mapper " +
                      std::to_string(t.header.mapper) + "), " + with_commas(all) + " bytes of PRG\n";
    const auto row = [&](std::string_view name, std::uint64_t n) {
        std::string count = with_commas(n);
        out += "  " + std::string(name) + std::string(9 - name.size(), ' ') +
               std::string(10 - std::min<std::size_t>(count.size(), 10), ' ') + count + " bytes  " + percent(n, all) +
               "\n";
    };
    row("code", code);
    row("data", data);
    row("unknown", unknown);
    out += "  " + with_commas(t.instructions.size()) + " instructions, " + with_commas(t.tables.size()) +
           " address tables\n";
    for (const entry_point& e : t.entries) {
        out += "  " + std::string(e.name) + ": ";
        if (!e.readable) {
            out += "vector not in the file\n";
        } else {
            out += hex_address(e.target) +
                   (e.offset < 0 ? ", outside ROM"
                    : e.traced   ? ""
                                 : ", not trusted as code") +
                   "\n";
        }
    }
    std::size_t calls = 0;
    for (const unresolved_transfer& u : t.unresolved) calls += u.kind == reference_kind::call ? 1 : 0;
    out += "  unresolved: " + std::to_string(t.unresolved.size()) + " (" + std::to_string(calls) + " calls)\n";
    for (const unresolved_transfer& u : t.unresolved) {
        out += "    ";
        out += kovrel_place(u.from);
        out += u.kind == reference_kind::call ? " call" : u.kind == reference_kind::table ? " table entry" : " jump";
        out += " to ";
        out += hex_address(u.target);
        out += ": ";
        if (u.outside_rom) {
            out += "outside ROM\n";
            continue;
        }
        out += "the bank is not known";
        if (!u.candidates.empty()) {
            out += "; code in " +
                   std::string(t.layout.unit_bytes() == 8192    ? "8"
                               : t.layout.unit_bytes() == 32768 ? "32"
                                                                : "16") +
                   " KiB bank" + (u.candidates.size() > 1 ? "s " : " ");
            for (std::size_t k = 0; k < u.candidates.size(); ++k)
                out += (k == 0 ? "" : ", ") + std::to_string(u.candidates[k]);
        }
        out += "\n";
    }
    return out;
}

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
    if (!t.entries.empty() && !t.entries.front().readable && t.layout.prg_size > 0)
        env.write_err(at + "the vectors at $FFFA-$FFFF are not in the PRG the file holds\n");
}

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

}  // namespace

int run_map(std::span<const std::string> args, const map_environment& env) {
    const auto parsed = parse(args);
    if (const auto* e = std::get_if<usage_error>(&parsed)) {
        env.write_err("kovrel-map: " + e->message + "\nTry 'kovrel-map --help'.\n");
        return map_usage;
    }
    const options& o = std::get<options>(parsed);
    if (o.help) return env.write_text(usage_text) == 0 ? map_ok : map_write_failed;
    if (o.version) return env.write_text("kovrel-map " KOVREL_VERSION "\n") == 0 ? map_ok : map_write_failed;
    if (o.what == output::cdl && o.out_path.empty() && env.out_is_terminal) {
        env.write_err(
            "kovrel-map: a code/data log is binary and standard output is a terminal: redirect it "
            "(kovrel-map --cdl " +
            o.rom + " > game.cdl) or give -o\n");
        return map_usage;
    }

    const file_read rom = env.read_file(o.rom);
    if (!rom.error.empty()) {
        env.write_err("kovrel-map: cannot read " + o.rom + ": " + rom.error + "\n");
        return map_bad_input;
    }
    if (rom.bytes.size() < 16) {
        env.write_err("kovrel-map: " + o.rom + " is no iNES ROM: it holds " + with_commas(rom.bytes.size()) +
                      (rom.bytes.size() == 1 ? " byte" : " bytes") + ", fewer than the 16 of the header\n");
        return map_bad_input;
    }
    trace_options known;
    file_read log;
    if (!o.log_path.empty()) {
        log = env.read_file(o.log_path);
        if (!log.error.empty()) {
            env.write_err("kovrel-map: cannot read " + o.log_path + ": " + log.error + "\n");
            return map_bad_input;
        }
        const ines_header h = read_ines_header(rom.bytes);
        if (log.bytes.size() < h.prg_bytes &&
            log.bytes.size() < rom.bytes.size() - std::min<std::uint64_t>(h.prg_start, rom.bytes.size())) {
            env.write_err("kovrel-map: " + o.log_path + " is no code/data log of " + o.rom + ": it holds " +
                          with_commas(log.bytes.size()) + " bytes, fewer than its " + with_commas(h.prg_bytes) +
                          " of PRG\n");
            return map_bad_input;
        }
        known.known_log = log.bytes;
    }
    const trace_result trace = trace_rom(rom.bytes, known);
    warn_about(trace, o.rom, env);

    int status = map_ok;
    switch (o.what) {
        case output::info: {
            const std::optional<info_window> window = info_window_for(trace, o.bank);
            if (!window) {
                env.write_err("kovrel-map: " + o.rom + ": " +
                              (o.bank ? "there is no 16 KiB bank " + std::to_string(*o.bank) + " in its " +
                                            with_commas(trace.layout.prg_size) + " bytes of PRG\n"
                                      : std::string("the file holds no PRG to describe\n")));
                return o.bank ? map_usage : map_bad_input;
            }
            status = write_out(o, env, da65_info(trace, *window, o.rom), false);
            break;
        }
        case output::cdl: status = write_out(o, env, code_data_log(trace), true); break;
        case output::mlb: status = write_out(o, env, mesen_labels(trace), false); break;
        case output::listing: status = write_out(o, env, traced_listing(trace, rom.bytes), false); break;
        case output::nl: {
            if (const std::string why = env.make_folder(o.out_path); !why.empty()) {
                env.write_err("kovrel-map: cannot make the folder " + o.out_path + ": " + why + "\n");
                return map_write_failed;
            }
            for (const named_text& f : fceux_name_lists(trace, base_name(o.rom))) {
                const std::string path = o.out_path + "/" + f.name;
                if (const std::string why = env.write_file(path, f.text); !why.empty()) {
                    env.write_err("kovrel-map: cannot write " + path + ": " + why + "\n");
                    return map_write_failed;
                }
            }
            break;
        }
    }
    if (o.verbose) env.write_err(summary(trace, o.rom));
    return status;
}

}  // namespace kovrel
