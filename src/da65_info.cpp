// da65's info file: GLOBAL, then RANGEs that cover every byte of the window
// (da65 takes a byte no range names for code), then LABELs.
#include <algorithm>

#include "map_writers.hpp"
#include "trace_labels.hpp"

namespace kovrel {
namespace {

enum class range_type { code, bytes, words, rts_words };

std::string_view type_name(range_type t) {
    switch (t) {
        case range_type::code: return "Code";
        case range_type::words: return "AddrTable";
        case range_type::rts_words: return "RtsTable";
        case range_type::bytes: break;
    }
    return "ByteTable";
}

}  // namespace

std::string with_commas(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits is left: 1234567 gets one before the 2 and
        // one before the 5. The test on i keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

std::uint32_t info_bank_bytes(const prg_layout& layout) { return layout.unit_windows == 1 ? 8192 : 16384; }

namespace {

// An 8 KiB bank of a board that switches 8 KiB at a time (MMC3): in the
// window that always holds it, else where the trace saw its code run, else
// at $8000.
std::optional<info_window> info_window_8k(const trace_result& trace, int bank) {
    const prg_layout& l = trace.layout;
    if (bank < 0 || static_cast<std::uint64_t>(bank) * 8192 >= l.prg_size) return std::nullopt;
    const std::uint64_t from = static_cast<std::uint64_t>(bank) * 8192;
    info_window w{trace.header.prg_start + from,
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(l.prg_size - from, 8192)), 0x8000};
    for (int window = 3; window >= 0; --window)
        if (l.fixed[window] == bank)
            return info_window{w.offset, w.size, static_cast<std::uint16_t>(0x8000 + window * 8192)};
    const auto in_bank =
        std::find_if(trace.instructions.begin(), trace.instructions.end(),
                     [&](const traced_instruction& t) { return t.offset >= w.offset && t.offset < w.offset + w.size; });
    if (in_bank != trace.instructions.end())
        w.address = static_cast<std::uint16_t>((in_bank->address - (in_bank->offset - w.offset)) & 0xE000);
    return w;
}

}  // namespace

std::optional<info_window> info_window_for(const trace_result& trace, std::optional<int> bank) {
    const prg_layout& l = trace.layout;
    const std::uint64_t prg = l.prg_size;
    if (prg == 0) return std::nullopt;
    const std::uint64_t start = trace.header.prg_start;
    if (!bank) {
        if (l.kind == board::nrom) return info_window{start, static_cast<std::uint32_t>(prg), l.canonical(0x8000)};
        if (l.kind == board::switch_32k)
            return info_window{start, static_cast<std::uint32_t>(std::min<std::uint64_t>(prg, 32768)), 0x8000};
        // The fixed 16 KiB at $C000, where the vectors are; on a board that
        // fixes only $E000, those 8 KiB.
        if (l.fixed[2] < 0 && l.fixed[3] >= 0) {
            const std::uint64_t last = static_cast<std::uint64_t>(l.fixed[3]) * 8192;
            return info_window{start + last, static_cast<std::uint32_t>(std::min<std::uint64_t>(prg - last, 8192)),
                               0xE000};
        }
        const std::uint64_t from = prg > 16384 ? (static_cast<std::uint64_t>(l.fixed[2]) * 8192) : 0;
        return info_window{start + from, static_cast<std::uint32_t>(std::min<std::uint64_t>(prg - from, 16384)),
                           0xC000};
    }
    if (info_bank_bytes(l) == 8192) return info_window_8k(trace, *bank);
    if (*bank < 0 || static_cast<std::uint64_t>(*bank) * 16384 >= prg) return std::nullopt;
    const std::uint64_t from = static_cast<std::uint64_t>(*bank) * 16384;
    info_window w{start + from, static_cast<std::uint32_t>(std::min<std::uint64_t>(prg - from, 16384)), 0x8000};
    // Where the bank is fixed, it runs there; otherwise where the trace saw
    // it run; otherwise where a switched bank goes.
    const int bank8 = *bank * 2;
    if (l.kind == board::nrom) {
        w.address = prg <= 16384 ? l.canonical(0x8000) : static_cast<std::uint16_t>(0x8000 + *bank * 0x4000);
        return w;
    }
    if (l.fixed[2] == bank8) {
        w.address = 0xC000;
        return w;
    }
    if (l.kind == board::switch_32k) w.address = static_cast<std::uint16_t>(0x8000 + (*bank % 2) * 0x4000);
    const auto in_bank = std::find_if(trace.instructions.begin(), trace.instructions.end(),
                                      [&](const traced_instruction& t) { return t.bank == *bank; });
    if (in_bank != trace.instructions.end() && l.kind != board::switch_32k)
        w.address = static_cast<std::uint16_t>((in_bank->address - (in_bank->offset - w.offset)) & 0xC000);
    if (w.address < 0x8000) w.address = 0x8000;
    return w;
}

namespace {

// Each byte's range type: code, an address table (of whole words), or bytes.
std::vector<range_type> range_types(const trace_result& trace, const info_window& window) {
    std::vector<range_type> type(window.size, range_type::bytes);
    // Marks are counted from PRG's first byte, but windows and tables from the file's, so the
    // header and any trainer come off here.
    const std::uint64_t first = window.offset - trace.header.prg_start;
    for (std::uint32_t i = 0; i < window.size; ++i)
        if ((trace.marks[first + i] & mark::code) != 0) type[i] = range_type::code;
    for (const address_table& t : trace.tables) {
        const bool words = t.kind == table_kind::words || t.kind == table_kind::rts_words;
        // A table that crosses the window's edge is passed over whole; its bytes stay plain bytes
        // unless they are code.
        if (!words || t.offset < window.offset || t.offset + t.size > window.offset + window.size) continue;
        const range_type as = t.kind == table_kind::words ? range_type::words : range_type::rts_words;
        for (std::uint32_t k = 0; k < t.size; ++k) {
            range_type& at = type[t.offset - window.offset + k];
            // Code wins over a table, which can leave an odd run of table bytes for put_ranges to
            // split.
            if (at != range_type::code) at = as;
        }
    }
    return type;
}

// `to` is one past the last byte, while END names the last byte itself: 0 to 16 in a window at
// $C000 gives $C000 to $C00F.
void put_range(std::string& out, const info_window& window, std::uint32_t from, std::uint32_t to, range_type type) {
    out += "RANGE { START ";
    out += hex_address(static_cast<std::uint16_t>(window.address + from));
    out += "; END ";
    out += hex_address(static_cast<std::uint16_t>(window.address + to - 1));
    out += "; TYPE ";
    out += type_name(type);
    out += "; };\n";
}

// Runs of one type; an address table is whole words, and a lone byte of
// one is a byte.
void put_ranges(std::string& out, const info_window& window, const std::vector<range_type>& type) {
    for (std::uint32_t i = 0; i < window.size;) {
        std::uint32_t j = i;
        while (j < window.size && type[j] == type[i]) ++j;
        const bool words = type[i] == range_type::words || type[i] == range_type::rts_words;
        // Five table bytes become a table of four, and the fifth is a run of its own the next time
        // round. There this step takes j back to i, and the next one moves it on again, without
        // which the loop would not end.
        if (words && (j - i) % 2 != 0) --j;
        if (j == i) ++j;
        put_range(out, window, i, j, words && j - i == 1 ? range_type::bytes : type[i]);
        i = j;
    }
}

// `text` as da65 reads it between quotes: a quote and a backslash after a backslash,
// and a control character as \xNN, so that any file name reads back as it is.
std::string da65_string(std::string_view text) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

void put_label(std::string& out, std::string_view name, std::uint16_t address, std::string_view comment = {}) {
    out += "LABEL { NAME \"";
    out += name;
    out += "\"; ADDR ";
    out += hex_address(address);
    if (!comment.empty()) out += "; COMMENT \"" + da65_string(comment) + "\"";
    out += "; };\n";
}

}  // namespace

std::string da65_info(const trace_result& trace, const info_window& window, std::string_view input_name) {
    const std::string name = da65_string(input_name);
    std::string out = "# da65 info file for " + name + ", written by kovrel-map from a trace of its code.\n";
    out += "# PRG is " + std::string(trace.layout.name()) + "; this file covers " + with_commas(window.size) +
           " bytes at file offset " + with_commas(window.offset) + ", run at " + hex_address(window.address) + ".\n";
    out += "# Run: da65 -i this.info\n\n";
    out += "GLOBAL {\n";
    out += "    INPUTNAME  \"" + name + "\";\n";
    out += "    INPUTOFFS  " + std::to_string(window.offset) + ";\n";
    out += "    INPUTSIZE  " + std::to_string(window.size) + ";\n";
    out += "    STARTADDR  " + hex_address(window.address) + ";\n";
    out += "    CPU        \"6502\";\n";
    out += "};\n\n";
    put_ranges(out, window, range_types(trace, window));
    out += "\n";
    for (const code_label& l : code_labels(trace)) {
        if (l.offset < window.offset || l.offset >= window.offset + window.size) continue;
        const auto address = static_cast<std::uint16_t>(window.address + (l.offset - window.offset));
        if (l.name.empty()) {
            // da65 takes a comment only on a label.
            put_label(out, "cmt_" + hex(address, 4), address, l.comment);
        } else {
            put_label(out, l.name, address, l.comment);
        }
    }
    out += "\n";
    for (const register_name& r : hardware_registers()) put_label(out, r.name, r.address);
    return out;
}

}  // namespace kovrel
