// The ROM as a folder of source that ca65 and ld65 turn back into the same
// file: the header as bytes, each bank of PRG a source file at the address
// it runs at, the trainer, CHR and anything after them as binary files
// beside, a linker configuration, and a script that rebuilds and compares.
// Exactness comes first: a name or a form is written only where it gives
// back the bytes that were there, and anything else is written as bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "map_writers.hpp"
#include "opcodes.hpp"
#include "source_text.hpp"
#include "trace_labels.hpp"

namespace kovrel {
namespace {

// One source file's stretch of PRG: file offsets [from, to), assembled at
// `address`.
struct bank_file {
    std::string name;     // "bank02", or "prg" where PRG is not banked
    std::string segment;  // "BANK02", "PRG"
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint16_t address = 0;
    std::string why;  // how the address was chosen
};

// Where bank `b` (of the layout's unit) is assembled: in the window that
// always holds it; else where the trace saw its code run; else the first
// window the board switches.
bank_file place_bank(const trace_result& trace, int b, std::uint64_t from, std::uint64_t to) {
    const prg_layout& l = trace.layout;
    bank_file f;
    f.name = "bank" + hex(static_cast<std::uint64_t>(b), 2);
    std::transform(f.name.begin(), f.name.end(), f.name.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
    f.segment = "BANK" + hex(static_cast<std::uint64_t>(b), 2);
    f.from = from;
    f.to = to;
    const int first8 = b * l.unit_windows;
    for (int w = 0; w + l.unit_windows <= 4; ++w) {
        if (l.fixed[static_cast<std::size_t>(w)] == first8) {
            f.address = static_cast<std::uint16_t>(0x8000 + w * 8192);
            f.why = "the window that always holds it";
            return f;
        }
    }
    const auto seen = std::lower_bound(trace.instructions.begin(), trace.instructions.end(), from,
                                       [](const traced_instruction& i, std::uint64_t at) { return i.offset < at; });
    if (seen != trace.instructions.end() && seen->offset < to) {
        const std::int64_t base = std::int64_t{seen->address} - static_cast<std::int64_t>(seen->offset - from);
        if (base >= 0x8000 && base % 8192 == 0 && base + static_cast<std::int64_t>(to - from) <= 0x10000) {
            f.address = static_cast<std::uint16_t>(base);
            f.why = "where the trace saw its code run";
            return f;
        }
    }
    for (int w = 0; w + l.unit_windows <= 4; ++w) {
        if (l.fixed[static_cast<std::size_t>(w)] < 0) {
            f.address = static_cast<std::uint16_t>(0x8000 + w * 8192);
            f.why = "a window the board switches it into; no traced code shows where it runs";
            return f;
        }
    }
    f.address = 0x8000;
    f.why = "the start of PRG's windows";
    return f;
}

std::vector<bank_file> bank_files(const trace_result& trace) {
    const prg_layout& l = trace.layout;
    const std::uint64_t start = trace.header.prg_start;
    const std::uint64_t held = l.prg_size;
    std::vector<bank_file> files;
    if (held == 0) return files;
    if (l.kind == board::nrom && held <= 32768) {
        bank_file f{"prg", "PRG", start, start + held, l.canonical(0x8000), ""};
        f.why = held <= 16384 && f.address == 0xC000 ? "the mirror the reset vector names" : "where the board puts it";
        files.push_back(f);
        return files;
    }
    const std::uint64_t unit = l.kind == board::nrom ? 32768 : l.unit_bytes();
    for (std::uint64_t at = 0, b = 0; at < held; at += unit, ++b)
        files.push_back(place_bank(trace, static_cast<int>(b), start + at, start + std::min(held, at + unit)));
    return files;
}

std::string byte_list(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) out += (i == 0 ? "$" : ",$") + hex(bytes[i], 2);
    return out;
}

// A line of source with its comment at a column of its own.
void put_line(std::string& out, std::string_view text, std::string_view comment) {
    std::string line = "    ";
    line += text;
    if (!comment.empty()) {
        if (line.size() < 36)
            line.resize(36, ' ');
        else
            line += ' ';
        line += "; ";
        line += comment;
    }
    out += line + "\n";
}

class bank_writer {
public:
    bank_writer(const trace_result& trace, std::span<const std::uint8_t> file, const source_names& names,
                const bank_file& bank)
        : trace_(trace), file_(file), names_(names), bank_(bank) {}

    std::string write() {
        out_ = "; " + bank_.name + ".s: file offsets " + with_commas(bank_.from) + " to " + with_commas(bank_.to - 1) +
               ", assembled at " + hex_address(bank_.address) + ", " + bank_.why + ".\n.segment \"" + bank_.segment +
               "\"\n";
        std::uint64_t at = bank_.from;
        while (at < bank_.to) {
            if (const traced_instruction* ins = trace_.instruction_at(at); ins != nullptr && fits(*ins)) {
                code(*ins);
                at += ins->length;
            } else if (const address_table* t = table_at(at); t != nullptr) {
                at += entry(t->kind == table_kind::rts_words, at);
            } else if (vector_at(at)) {
                at += entry(false, at);
            } else if (const split_half half = split_at(at); half.table != nullptr) {
                at += halves(half);
            } else {
                at = bytes(at);
            }
        }
        return out_;
    }

private:
    std::string where(std::uint64_t offset) const {
        return hex_address(address_of(offset)) + ", file offset " + with_commas(offset);
    }
    std::uint16_t address_of(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(bank_.address + (offset - bank_.from));
    }

    // A traced instruction written as one: all its bytes in this bank, and
    // an opcode ca65 writes as it stands (BRK it writes without its second byte).
    bool fits(const traced_instruction& ins) const {
        return ins.offset + ins.length <= bank_.to && file_[ins.offset] != 0x00;
    }

    void kind_heading(std::string_view words) {
        if (heading_ == words) return;
        heading_ = words;
        out_ += "\n; " + std::string(words) + "\n";
    }

    // The comments and names of the places in [at, end), before the line
    // that holds them: a place inside the line is named counting from its
    // start.
    void names_before(std::uint64_t at, std::uint64_t end) {
        for (std::uint64_t o = at; o < end; ++o) {
            if (const std::string_view comment = names_.comment_at(o); !comment.empty())
                out_ += "; " + std::string(comment) + "\n";
            const std::string_view label = names_.label_at(o);
            if (label.empty()) continue;
            out_ += label;
            out_ += o == at ? std::string(":\n") : " = * + " + std::to_string(o - at) + "\n";
        }
    }

    void code(const traced_instruction& ins) {
        kind_heading("code");
        names_before(ins.offset, ins.offset + ins.length);
        put_line(out_, source_instruction(names_, ins, file_), where(ins.offset));
    }

    // The tables by offset that start at or before `at`, nearest first: a
    // few, since tables seldom lie inside one another, and one missed only
    // leaves its bytes written as bytes.
    std::span<const address_table> tables_before(std::uint64_t at) const {
        const auto end = std::upper_bound(trace_.tables.begin(), trace_.tables.end(), at,
                                          [](std::uint64_t o, const address_table& t) { return o < t.offset; });
        const auto last = static_cast<std::size_t>(end - trace_.tables.begin());
        const std::size_t first = last - std::min<std::size_t>(8, last);
        return std::span<const address_table>(trace_.tables).subspan(first, last - first);
    }

    const address_table* table_at(std::uint64_t at) const {
        for (const address_table& t : tables_before(at)) {
            if (at < t.offset || at >= t.offset + t.size) continue;
            if (t.kind != table_kind::words && t.kind != table_kind::rts_words) continue;
            if ((at - t.offset) % 2 != 0 || at + 2 > bank_.to || at + 2 > t.offset + t.size) continue;
            if (trace_.instruction_at(at) != nullptr || trace_.instruction_at(at + 1) != nullptr) continue;
            return &t;
        }
        return nullptr;
    }

    // One half of a split table of addresses, and the other half.
    struct split_half {
        const address_table* table = nullptr;
        const address_table* other = nullptr;
    };

    static bool is_low(table_kind k) { return k == table_kind::low_bytes || k == table_kind::rts_low_bytes; }
    static bool is_high(table_kind k) { return k == table_kind::high_bytes || k == table_kind::rts_high_bytes; }
    static bool rts_kind(table_kind k) { return k == table_kind::rts_low_bytes || k == table_kind::rts_high_bytes; }

    // The half of a split table that starts at `at`, whole in this bank and
    // clear of code, with the nearest other half of its size and kind. Each
    // byte is written as the half of a name it is, so the pairing decides
    // only which names are written, never a byte.
    split_half split_at(std::uint64_t at) const {
        split_half half;
        const std::span<const address_table> before = tables_before(at);
        if (before.empty()) return half;
        const address_table& t = before.back();
        if (t.offset != at || !(is_low(t.kind) || is_high(t.kind)) || at + t.size > bank_.to) return half;
        for (std::uint64_t o = at; o < at + t.size; ++o)
            if (covered(o)) return half;
        half.other = other_half(t);
        if (half.other != nullptr) half.table = &t;
        return half;
    }

    const address_table* other_half(const address_table& t) const {
        const address_table* other = nullptr;
        const auto distance = [&t](const address_table& x) {
            return x.offset > t.offset ? x.offset - t.offset : t.offset - x.offset;
        };
        for (const address_table& o : trace_.tables) {
            const bool partner = o.size == t.size && rts_kind(o.kind) == rts_kind(t.kind) &&
                                 (is_low(o.kind) || is_high(o.kind)) && is_low(o.kind) != is_low(t.kind);
            if (partner && (other == nullptr || distance(o) < distance(*other))) other = &o;
        }
        return other;
    }

    // An entry of a split table as source: its name where the trace
    // followed it (less one, for an RTS table), else its address.
    std::string split_entry(std::uint64_t lo, std::uint64_t hi, bool rts) const {
        const auto value = static_cast<std::uint16_t>(file_[lo] | file_[hi] << 8);
        const std::int64_t named = rts ? value + 1 : value;
        std::string_view name = names_.name_for(lo, named);
        if (name.empty()) name = names_.name_for(hi, named);
        if (name.empty()) return hex_address(value);
        std::string text(name);
        if (rts) text += "-1";
        return text;
    }

    // A split table's half: .lobytes or .hibytes of names where the trace
    // followed the entries, else of the addresses.
    std::uint64_t halves(const split_half& half) {
        const address_table& t = *half.table;
        const bool low = is_low(t.kind);
        const bool rts = rts_kind(t.kind);
        kind_heading(std::string("the ") + (low ? "low" : "high") + " bytes of a table of addresses" +
                     (rts ? ", each one less" : ""));
        const std::uint64_t lo = low ? t.offset : half.other->offset;
        const std::uint64_t hi = low ? half.other->offset : t.offset;
        for (std::uint64_t i = 0; i < t.size; i += 8) {
            std::string text = low ? ".lobytes " : ".hibytes ";
            for (std::uint64_t k = i; k < std::min<std::uint64_t>(t.size, i + 8); ++k) {
                if (k > i) text += ",";
                text += split_entry(lo + k, hi + k, rts);
            }
            names_before(t.offset + i, t.offset + std::min<std::uint64_t>(t.size, i + 8));
            put_line(out_, text, where(t.offset + i));
        }
        return t.size;
    }

    // Whether a byte belongs to a traced instruction.
    bool covered(std::uint64_t at) const { return (trace_.marks[at - trace_.header.prg_start] & mark::code) != 0; }

    // The NMI, reset and IRQ vectors, where this bank holds them.
    bool vector_at(std::uint64_t at) const {
        const std::uint16_t address = address_of(at);
        return address >= 0xFFFA && address % 2 == 0 && at + 2 <= bank_.to && trace_.instruction_at(at) == nullptr &&
               trace_.instruction_at(at + 1) == nullptr;
    }

    // An entry of a table of addresses (less one, for an RTS), or a vector:
    // named where the trace followed it.
    std::uint64_t entry(bool rts, std::uint64_t at) {
        kind_heading(address_of(at) >= 0xFFFA ? "the vectors: NMI, reset, IRQ" : "a table of addresses");
        const auto value = static_cast<std::uint16_t>(file_[at] | file_[at + 1] << 8);
        const std::string_view name = names_.name_for(at, rts ? value + 1 : value);
        std::string text = ".addr ";
        if (name.empty())
            text += hex_address(value);
        else
            text += std::string(name) + (rts ? "-1" : "");
        names_before(at, at + 2);
        put_line(out_, text, where(at));
        return 2;
    }

    // Bytes of one kind up to the next instruction or table, 16 a line.
    std::uint64_t bytes(std::uint64_t at) {
        const std::uint64_t base = trace_.header.prg_start;
        const auto kind = [&](std::uint64_t o) {
            const std::uint8_t m = trace_.marks[o - base];
            if ((m & mark::code) != 0) return "code the trace found, written as bytes";
            if ((m & mark::data) != 0) return "data";
            return "unknown: no traced path reaches these bytes";
        };
        const std::string_view words = kind(at);
        kind_heading(words);
        std::uint64_t end = at;
        do {
            ++end;
        } while (end < bank_.to && end - at < 16 && kind(end) == words && !starts_something(end));
        // The place of an instruction written as bytes keeps its name.
        names_before(at, end);
        put_line(out_, ".byte " + byte_list(file_.subspan(at, end - at)), where(at));
        return end;
    }

    bool starts_something(std::uint64_t at) const {
        const traced_instruction* ins = trace_.instruction_at(at);
        return (ins != nullptr && fits(*ins)) || table_at(at) != nullptr || vector_at(at) ||
               split_at(at).table != nullptr || !names_.label_at(at).empty();
    }

    const trace_result& trace_;
    std::span<const std::uint8_t> file_;
    const source_names& names_;
    const bank_file& bank_;
    std::string out_;
    std::string heading_;
};

std::string header_source(const trace_result& trace, std::span<const std::uint8_t> header) {
    const ines_header& h = trace.header;
    std::string out = "; header.s: the iNES header, " + with_commas(h.prg_bytes / 1024) + " KiB of PRG, " +
                      with_commas(h.chr_bytes / 1024) + " KiB of CHR, mapper " + std::to_string(h.mapper) +
                      (h.trainer ? ", a trainer" : "") + ".\n.segment \"HEADER\"\n\n";
    for (std::size_t at = 0; at < header.size(); at += 8)
        put_line(out, ".byte " + byte_list(header.subspan(at, std::min<std::size_t>(8, header.size() - at))), "");
    return out;
}

std::string registers_include() {
    std::string out = "; nes.inc: the NES's PPU, APU and I/O registers, by the names NES programmers use.\n\n";
    for (const register_name& r : hardware_registers()) {
        std::string line = std::string(r.name) + " = " + hex_address(r.address);
        line.resize(std::max<std::size_t>(line.size() + 1, 20), ' ');
        out += line + "; " + std::string(r.what) + "\n";
    }
    return out;
}

// A shell word for `text`, single-quoted.
std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::vector<named_text> source_folder(const trace_result& trace, std::span<const std::uint8_t> file,
                                      std::string_view rom_path) {
    const ines_header& h = trace.header;
    const std::vector<bank_file> banks = bank_files(trace);
    source_names names(trace, [&banks](std::uint64_t offset) -> std::int64_t {
        const auto b = std::find_if(banks.begin(), banks.end(),
                                    [offset](const bank_file& f) { return offset >= f.from && offset < f.to; });
        return b == banks.end() ? -1 : b->address + static_cast<std::int64_t>(offset - b->from);
    });
    names.counted_branches = true;
    std::vector<named_text> out;
    const auto piece = [&file](std::uint64_t from, std::uint64_t to) {
        from = std::min<std::uint64_t>(from, file.size());
        to = std::min<std::uint64_t>(to, file.size());
        return std::string(reinterpret_cast<const char*>(file.data() + from), to - from);
    };
    std::string main =
        "; main.s: the whole ROM, assembled as one: ca65 main.s && ld65 -C rom.cfg -o rebuilt.nes main.o\n"
        ".include \"nes.inc\"\n.include \"header.s\"\n";
    // The memory areas, in file order, and their segments.
    std::string memory;
    std::string segments;
    const auto area = [&](std::string_view name, std::uint64_t start, std::uint64_t size) {
        memory += "    " + std::string(name) + ": start = " + hex_address(static_cast<std::uint16_t>(start)) +
                  ", size = $" + hex(size, 4) + ", file = %O, fill = yes;\n";
        segments += "    " + std::string(name) + ": load = " + std::string(name) + ", type = ro;\n";
    };
    const std::uint64_t header_size = std::min<std::uint64_t>(16, file.size());
    area("HEADER", 0, header_size);
    out.push_back({"header.s", header_source(trace, file.first(static_cast<std::size_t>(header_size)))});
    const auto binary = [&](std::string_view segment, std::string_view name, std::uint64_t from, std::uint64_t to,
                            std::uint16_t start) {
        std::string bytes = piece(from, to);
        if (bytes.empty()) return;
        area(segment, start, bytes.size());
        main += ".segment \"" + std::string(segment) + "\"\n    .incbin \"" + std::string(name) + "\"\n";
        out.push_back({std::string(name), std::move(bytes)});
    };
    if (h.trainer) binary("TRAINER", "trainer.bin", 16, 16 + 512, 0x7000);
    for (const bank_file& b : banks) {
        main += ".include \"" + b.name + ".s\"\n";
        memory += "    " + b.segment + ": start = " + hex_address(b.address) + ", size = $" + hex(b.to - b.from, 4) +
                  ", file = %O, fill = yes;\n";
        segments += "    " + b.segment + ": load = " + b.segment + ", type = ro;\n";
        out.push_back({b.name + ".s", bank_writer(trace, file, names, b).write()});
    }
    const std::uint64_t prg_end = h.prg_start + trace.layout.prg_size;
    binary("CHR", "chr.bin", prg_end, prg_end + h.chr_bytes, 0);
    binary("EXTRA", "extra.bin", prg_end + h.chr_bytes, file.size(), 0);
    out.push_back({"main.s", main});
    out.push_back({"nes.inc", registers_include()});
    out.push_back({"rom.cfg",
                   "# rom.cfg: ld65 lays the ROM out in file order, each bank at the address it runs at.\n"
                   "MEMORY {\n" +
                       memory + "}\nSEGMENTS {\n" + segments + "}\n"});
    const std::string original = shell_quoted(rom_path);
    out.push_back(
        {"build.sh",
         "#!/bin/sh\n"
         "# Assembles and links the ROM again with cc65's ca65 and ld65, and compares it\n"
         "# with the original: sh build.sh [ORIGINAL]\n"
         "set -e\n"
         "cd \"$(dirname \"$0\")\"\n"
         "command -v ca65 > /dev/null && command -v ld65 > /dev/null ||\n"
         "    { echo \"build.sh: this needs cc65's ca65 and ld65 (on Debian: apt install cc65)\" >&2; exit 1; }\n"
         "original=${1:-" +
             original +
             "}\n"
             "ca65 main.s -o main.o\n"
             "ld65 -C rom.cfg -o rebuilt.nes main.o\n"
             "if [ ! -e \"$original\" ]; then echo \"rebuilt.nes made; $original is not there to compare "
             "with\"; exit 1; fi\n"
             "if cmp rebuilt.nes \"$original\"; then echo \"rebuilt.nes is $original, byte for byte\"; "
             "else exit 1; fi\n"});
    std::string prerequisites = "main.s nes.inc header.s rom.cfg";
    for (const named_text& f : out)
        if (f.name.ends_with(".bin") || f.name.starts_with("bank") || f.name == "prg.s") prerequisites += " " + f.name;
    out.push_back({"Makefile",
                   "# Assembles and links the ROM again; make check compares it with the original.\n"
                   "ORIGINAL = " +
                       std::string(rom_path) +
                       "\n\n"
                       "rebuilt.nes: " +
                       prerequisites +
                       "\n\tca65 main.s -o main.o\n\tld65 -C rom.cfg -o rebuilt.nes main.o\n\n"
                       "check: rebuilt.nes\n\tcmp rebuilt.nes \"$(ORIGINAL)\"\n\n"
                       ".PHONY: check\n"});
    return out;
}

}  // namespace kovrel
