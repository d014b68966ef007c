// Hints files: kovrel's own, a line per hint, and the label files Mesen
// (.mlb) and FCEUX (.nl) write, read as names and comments.
#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hints.hpp"
#include "opcodes.hpp"
#include "trace_labels.hpp"

namespace kovrel {
namespace {

// Reads the whole of `text` as hexadecimal, or gives nothing. std::from_chars takes no "0x" or "+"
// and stops at the first character that is no digit, so the check on `end` is what refuses "05x".
// Callers ask for at most 8 digits, which is as much as 32 bits hold. Leading zeros count towards
// the limit: "0005" is no bank number where 3 digits are allowed.
std::optional<std::uint32_t> hex_number(std::string_view text, std::size_t most_digits) {
    std::uint32_t value = 0;
    if (text.empty() || text.size() > most_digits) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Strips "\r" from the end only, which is what lets files with CRLF line ends read like the
// others. The result is a view into the same text, as are the views made from it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The next word of `rest`, taken off it.
std::string_view word(std::string_view& rest) {
    // `rest` is left trimmed on both sides, so a caller can test rest.empty() to learn that
    // nothing more stands on the line. With no word left, both the result and `rest` are empty.
    rest = trimmed(rest);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
    const std::string_view w = rest.substr(0, end);
    rest = trimmed(rest.substr(end));
    return w;
}

// A name ca65 takes as a label and no register or instruction has.
std::string name_problem(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Returns the reason a name is refused, or "" for a good one. The empty name must go first,
    // since name.front() below needs a character.
    if (name.empty()) return "no name given";
    if (!letter(name.front()) || !std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c); }))
        return "\"" + std::string(name) + "\" is not a name: letters, digits and _, not starting with a digit";
    if (name.size() > 64) return "the name is longer than 64 characters";
    // ca65's register and instruction names are matched through an upper-case copy, so "lda" and
    // "x" are refused as well as "LDA" and "X". The NES register names further down are compared
    // exactly as typed.
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    if (upper == "A" || upper == "X" || upper == "Y" || upper == "S")
        return "\"" + std::string(name) + "\" names a register of the CPU";
    const std::span<const register_name> registers = hardware_registers();
    const auto nes =
        std::find_if(registers.begin(), registers.end(), [&](const register_name& r) { return r.name == name; });
    if (nes != registers.end())
        return "\"" + std::string(name) + "\" is the name of the NES's register at " + hex_address(nes->address);
    // Entries described with length 0 are passed over, so their mnemonics do not block a name.
    for (int op = 0; op < 256; ++op)
        if (describe(static_cast<std::uint8_t>(op)).length > 0 &&
            describe(static_cast<std::uint8_t>(op)).mnemonic == upper)
            return "\"" + std::string(name) + "\" is an instruction's name";
    return "";
}

// Turns what a hints file says of a place into a file offset and CPU address. It does not report
// or number lines: a failure comes back as std::nullopt with the reason in `why`, and the caller
// sets the line. It keeps references to the header and layout, so both must outlive it.
class place_reader {
public:
    place_reader(const ines_header& header, const prg_layout& layout) : header_(header), layout_(layout) {}

    // "$C0E1", in a window that holds one bank, or "05:$8000", in bank 05.
    // Sets `why` where the text names no place in PRG.
    std::optional<hinted_place> read(std::string_view text, std::string& why) const {
        // An unset bank and bank 0 are different answers: without one, at() accepts just those
        // windows whose bank is known, while "00:" picks bank 0 of a switched window.
        std::optional<int> bank;
        if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
            const std::optional<std::uint32_t> b = hex_number(text.substr(0, colon), 3);
            if (!b) {
                why = "\"" + std::string(text.substr(0, colon)) + "\" is not a bank number (hexadecimal, as 05)";
                return std::nullopt;
            }
            bank = static_cast<int>(*b);
            text.remove_prefix(colon + 1);
        }
        // The "$" is required and the rest must be one to four hex digits, so the value always
        // fits the 16-bit cast below. For "05:$8000" the bank is 5 and only "$8000" is left here.
        const std::optional<std::uint32_t> a = text.starts_with("$") ? hex_number(text.substr(1), 4) : std::nullopt;
        if (!a) {
            why = "\"" + std::string(text) + "\" is not an address (as $C0E1, or 05:$8000 in bank 05)";
            return std::nullopt;
        }
        return at(static_cast<std::uint16_t>(*a), bank, why);
    }

    // Works in 8 KiB steps: finds the window the address falls in, then the 8 KiB bank seen there,
    // then the offset in PRG. Without a bank it succeeds only where the window's contents are
    // fixed; with one, the bank must exist and agree with a fixed window.
    std::optional<hinted_place> at(std::uint16_t address, std::optional<int> bank, std::string& why) const {
        if (address < 0x8000) {
            why = hex_address(address) + " is not in ROM, which the CPU sees from $8000 to $FFFF";
            return std::nullopt;
        }
        // $8000-$FFFF is four windows of 8 KiB, 0 to 3: $C0E1 gives 0x40E1 / 0x2000 = 2. `fixed`
        // holds the 8 KiB bank that is always in that window, or a negative number where the
        // program switches it.
        const int window = (address - 0x8000) / 8192;
        const int fixed = layout_.fixed[static_cast<std::size_t>(window)];
        const int unit = layout_.unit_windows;
        std::int64_t bank8 = -1;
        if (layout_.kind == board::nrom) {
            // Its PRG is where the board puts it, a 16 KiB one at both halves:
            // the windows say which of its 8 KiB each holds.
            bank8 = fixed;
            if (bank && *bank != 0) {
                why = "bank " + hex(static_cast<std::uint64_t>(*bank), 2) +
                      " does not exist: " + "this ROM's PRG is not banked (leave the bank out)";
                return std::nullopt;
            }
        } else if (bank) {
            // The assignment also empties `why` when the bank exists, so the later failures start
            // from a clean reason.
            if (why = bank_problem(*bank); !why.empty()) return std::nullopt;
            // The reader numbers banks in the board's unit, the layout in 8 KiB. With a unit of
            // two windows, 05:$A000 is window 1, so 5 * 2 + 1 = 11: the second half of bank 05.
            bank8 = *bank * unit + window % unit;
            // A fixed window accepts its own bank by name but no other. With a unit of two windows
            // and 8 KiB bank 14 fixed at $C000, 07:$C000 gives 14 and passes, while 05:$C000 gives
            // 10 and is refused with bank 07 named in the reason.
            if (fixed >= 0 && fixed != bank8) {
                why = "bank " + hex(static_cast<std::uint64_t>(*bank), 2) + " is never at " + hex_address(address) +
                      ": that window always holds bank " + hex(static_cast<std::uint64_t>(fixed / unit), 2);
                return std::nullopt;
            }
        } else if (fixed >= 0) {
            bank8 = fixed;
        } else {
            why = hex_address(address) +
                  " is in a window the program switches: say which bank, as 01:" + hex_address(address);
            return std::nullopt;
        }
        // The low 13 bits are the position in the 8 KiB bank, so 05:$A0E1 in the case above is 11
        // * 8192 + 0xE1 = 0x160E1. A bank8 still at -1 becomes a huge unsigned value here and is
        // refused by the size check below.
        const std::uint64_t prg = static_cast<std::uint64_t>(bank8) * 8192 + (address & 0x1FFF);
        if (prg >= layout_.prg_size) {
            why = hex_address(address) + " is past the " + std::to_string(layout_.prg_size) +
                  " bytes of PRG the file holds";
            return std::nullopt;
        }
        // The offset is what identifies the place from here on. The address is the layout's
        // canonical one for what was typed, and the line and file stay 0 until the parser and
        // merge_hints() fill them in.
        return hinted_place{static_cast<std::uint32_t>(header_.prg_start + prg), layout_.canonical(address), 0, 0};
    }

    // Why a bank number is no bank of this ROM; "" where it is one.
    std::string bank_problem(int bank) const {
        // An NROM board counts as one bank whatever layout_.units() says. Only the upper bound is
        // tested, so `bank` must not be negative; in this file it comes from hex_number().
        const int units = layout_.kind == board::nrom ? 1 : layout_.units();
        if (bank < units) return "";
        return "bank " + hex(static_cast<std::uint64_t>(bank), 2) + " does not exist: this ROM has " +
               (units == 1 ? std::string("one bank, 00")
                           : std::to_string(units) + " banks of " + std::to_string(layout_.unit_bytes() / 1024) +
                                 " KiB (00-" + hex(static_cast<std::uint64_t>(units - 1), 2) + ")");
    }

    // A PRG offset (as Mesen's files give one), at the address where its
    // board can run it: a window that holds it always, else the first one
    // its bank can be switched into.
    std::optional<hinted_place> of_prg(std::uint32_t prg, std::string& why) const {
        if (prg >= layout_.prg_size) {
            why = "PRG offset $";
            why += hex(prg, 4);
            why += " is past the " + std::to_string(layout_.prg_size) + " bytes of PRG the file holds";
            return std::nullopt;
        }
        // Each search below runs only while `window` is negative, so a fixed window wins over a
        // switched one and the lowest fitting window wins among equals. With a unit of two
        // windows, offset 0x160E1 is 8 KiB bank 11; if no window holds it always, the first
        // switched odd window is taken, and with window 1 switched the address is $A0E1.
        const int bank8 = static_cast<int>(prg / 8192);
        int window = -1;
        for (int w = 0; w < 4 && window < 0; ++w)
            if (layout_.fixed[static_cast<std::size_t>(w)] == bank8) window = w;
        const int unit = layout_.unit_windows;
        // The bank must keep its position within the unit: the second 8 KiB of a 16 KiB bank can
        // only appear in an odd window.
        for (int w = 0; w < 4 && window < 0; ++w)
            if (layout_.fixed[static_cast<std::size_t>(w)] < 0 && w % unit == bank8 % unit) window = w;
        // Replaces whatever the searches found: unbanked PRG is laid out from $8000 in file order,
        // and canonical() then settles the address.
        if (layout_.kind == board::nrom) window = static_cast<int>(prg / 8192) % 4;
        // With no window that fits, the place still gets an address, by its position in the unit.
        // The file offset does not depend on this choice.
        if (window < 0) window = bank8 % unit;
        const auto address = static_cast<std::uint16_t>(0x8000 + window * 8192 + prg % 8192);
        return hinted_place{static_cast<std::uint32_t>(header_.prg_start + prg), layout_.canonical(address), 0, 0};
    }

private:
    const ines_header& header_;
    const prg_layout& layout_;
};

// "$C100-$C1FF", "05:$8000-$80FF" or one place: the end in the same bank.
std::optional<hinted_range> read_range(const place_reader& places, std::string_view text, std::string& why) {
    // With no dash, substr(0, npos) is the whole text, and the early return below has to come
    // before `dash + 1` is used, which would wrap round to 0.
    const std::size_t dash = text.find('-');
    const std::string_view first = text.substr(0, dash);
    std::optional<hinted_place> from = places.read(first, why);
    if (!from) return std::nullopt;
    hinted_range r{*from, 1};
    if (dash == std::string_view::npos) return r;
    std::string_view last = text.substr(dash + 1);
    const std::optional<std::uint32_t> end = last.starts_with("$") ? hex_number(last.substr(1), 4) : std::nullopt;
    if (!end || *end < from->address) {
        why = "\"" + std::string(last) + "\" is not an address at or after " + hex_address(from->address);
        return std::nullopt;
    }
    // Both ends are included: $C100-$C1FF is 0x1FF - 0x100 + 1 = 256 bytes.
    const std::uint32_t size = *end - from->address + 1;
    // The range runs on in the file as it does at the CPU: within a window
    // that holds one bank, or within what the board switches as one.
    std::optional<int> bank;
    // The number can be dereferenced unchecked because places.read() has already parsed this same
    // prefix with the same digit limit.
    if (const std::size_t colon = first.find(':'); colon != std::string_view::npos)
        bank = static_cast<int>(*hex_number(first.substr(0, colon), 3));
    std::string far;
    const std::optional<hinted_place> to = places.at(static_cast<std::uint16_t>(*end), bank, far);
    // Resolving the last byte by itself and comparing offsets shows whether the range is unbroken
    // in the file. With a unit of two windows, both switched, 05:$8000-$BFFF ends exactly 16383
    // bytes on and passes. 05:$8000-$C000 fails: if $C000 is switched too, it leads back to the
    // start of bank 05. `far` is empty when the end was found but in the wrong spot.
    if (!to || to->offset != from->offset + size - 1) {
        why = "the range " + std::string(text) + " does not lie in one bank" + (far.empty() ? "" : ": " + far);
        return std::nullopt;
    }
    r.size = size;
    return r;
}

// Parses one hints text line by line. A bad line adds a problem and is dropped, and reading goes
// on. Accepted hints collect in out_ in the order of their lines, and finish() sorts and folds the
// names. Use a new parser for each text, as read_hints() does: finish() empties out_ but leaves
// given_ filled.
class hints_parser {
public:
    hints_parser(const ines_header& header, const prg_layout& layout) : places_(header, layout) {}

    hints_read read_own(std::string_view text) {
        for_lines(text, [this](std::string_view line) { own_line(line); });
        return finish();
    }

    hints_read read_mesen(std::string_view text) {
        for_lines(text, [this](std::string_view line) { mesen_line(line); });
        return finish();
    }

    hints_read read_fceux(std::string_view text, std::optional<int> bank16) {
        for_lines(text, [this, bank16](std::string_view line) { fceux_line(line, bank16); });
        return finish();
    }

private:
    template <typename F>
    void for_lines(std::string_view text, F each) {
        line_ = 0;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            // Counted before the line is handled and for blank and comment lines too, so line_
            // matches what an editor shows, from 1.
            ++line_;
            each(trimmed(text.substr(0, end)));
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        }
    }

    // Uses the current line_, so it is to be called while that line is being handled. It returns
    // nothing, which lets the void line handlers leave with `return problem(...)`.
    void problem(std::string reason) { out_.problems.push_back({line_, std::move(reason)}); }

    std::optional<hinted_place> place(std::string_view text) {
        std::string why;
        std::optional<hinted_place> p = places_.read(text, why);
        if (!p) problem(why);
        if (p) p->line = line_;
        return p;
    }

    // The order of checks decides which reason is given: unknown kind first, then a missing place,
    // then what the kind itself needs. "#" starts a comment only as a line's first character, so
    // one inside a hint's text is kept.
    void own_line(std::string_view line) {
        if (line.empty() || line.front() == '#') return;
        std::string_view rest = line;
        const std::string_view kind = word(rest);
        const std::string_view where = word(rest);
        static constexpr std::array<std::string_view, 7> kinds = {"label",  "comment", "code", "data",
                                                                  "inline", "bank",    "entry"};
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            problem("\"" + std::string(kind) +
                    "\" is no hint: a line is label, comment, code, data, inline, bank or entry, then a place");
            return;
        }
        if (where.empty()) {
            problem(std::string(kind) + " needs a place, as $C0E1 or 05:$8000");
            return;
        }
        // Ranges must branch off before place() is tried, since it would refuse the "-" in
        // "$C100-$C1FF" as part of an address.
        if (kind == "code" || kind == "data") return range_line(kind, where, rest);
        const std::optional<hinted_place> at = place(where);
        if (!at) return;
        // A comment takes all the rest of the line, spaces included. The kinds left after comment
        // and entry take a single word, and anything behind it is an error.
        if (kind == "comment") {
            if (rest.empty()) return problem("comment needs its text after the place");
            return named(*at, "", std::string(rest));
        }
        if (kind == "entry") {
            if (!rest.empty()) return problem("unexpected \"" + std::string(rest) + "\" after the place");
            out_.known.entries.push_back(*at);
            return;
        }
        const std::string_view value = word(rest);
        if (!rest.empty()) return problem("unexpected \"" + std::string(rest) + "\" at the end");
        value_line(kind, *at, value);
    }

    // code RANGE, data RANGE.
    void range_line(std::string_view kind, std::string_view where, std::string_view rest) {
        std::string why;
        std::optional<hinted_range> r = read_range(places_, where, why);
        if (!r) return problem(why);
        r->at.line = line_;
        if (!rest.empty()) return problem("unexpected \"" + std::string(rest) + "\" after the range");
        (kind == "code" ? out_.known.code : out_.known.data).push_back(*r);
    }

    // label PLACE NAME, inline PLACE COUNT, bank PLACE BANK.
    void value_line(std::string_view kind, const hinted_place& at, std::string_view value) {
        if (kind == "label") {
            if (std::string why = name_problem(value); !why.empty()) return problem(why);
            return named(at, std::string(value), "");
        }
        if (kind == "inline") {
            int n = 0;
            // The count is decimal, unlike banks and addresses. from_chars reads "12x" as 12 and
            // "-1" as a number, so the end pointer and the range both have to be checked.
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || error != std::errc() || end != value.data() + value.size() || n < 1 || n > 255)
                return problem("inline needs the count of bytes after each JSR, 1 to 255");
            out_.known.inlines.push_back({at, n});
            return;
        }
        // Reached only for "bank", the last kind own_line() passes here. The number is hexadecimal
        // without "$", so "10" is bank 16, and it must be a bank this ROM has.
        const std::optional<std::uint32_t> bank = hex_number(value, 3);
        if (!bank) return problem("bank needs the bank the call or jump runs in, as 05");
        if (std::string why = places_.bank_problem(static_cast<int>(*bank)); !why.empty()) return problem(why);
        out_.known.banks.push_back({at, static_cast<int>(*bank)});
    }

    // "P:00E1:name:comment", or Mesen 2's "NesPrgRom:00E1:name:comment";
    // a range's name goes to its first byte. Other memory (RAM, registers)
    // is no place in ROM, and is left alone.
    void mesen_line(std::string_view line) {
        if (line.empty()) return;
        const std::size_t c1 = line.find(':');
        // When c1 is npos it is passed on as c2, so the one test below covers a line with no colon
        // and a line with one.
        const std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) return problem("not a Mesen label: TYPE:ADDRESS:NAME[:COMMENT]");
        const std::string_view type = line.substr(0, c1);
        if (type != "P" && type != "NesPrgRom") return;
        // For "P:00E1-00F0:table" this is "00E1-00F0", and the cut at the dash leaves 00E1. With
        // no dash, substr(0, npos) keeps it whole.
        std::string_view where = line.substr(c1 + 1, c2 - c1 - 1);
        where = where.substr(0, where.find('-'));
        const std::optional<std::uint32_t> prg = hex_number(where, 8);
        if (!prg) return problem("\"" + std::string(where) + "\" is not an offset in PRG");
        const std::string_view rest = line.substr(c2 + 1);
        const std::size_t c3 = rest.find(':');
        const std::string_view name = rest.substr(0, c3);
        // Only the first colon after the name divides, so a comment may hold colons of its own.
        // Turning each \n into a space matters for hints_text(), which writes a comment as a
        // single line.
        std::string comment(c3 == std::string_view::npos ? std::string_view() : rest.substr(c3 + 1));
        // Mesen writes a comment's line breaks as \n.
        for (std::size_t at = comment.find("\\n"); at != std::string::npos; at = comment.find("\\n", at))
            comment.replace(at, 2, " ");
        std::string why;
        std::optional<hinted_place> at = places_.of_prg(*prg, why);
        if (!at) return problem(why);
        at->line = line_;
        name_and_comment(*at, name, comment);
    }

    // "$C0E1#name#comment", in the list of one 16 KiB bank.
    void fceux_line(std::string_view line, std::optional<int> bank16) {
        // Lines that do not start with "$" are passed over without a problem, as are blank ones.
        if (line.empty() || line.front() != '$') return;
        const std::size_t h1 = line.find('#');
        const std::size_t h2 = h1 == std::string_view::npos ? h1 : line.find('#', h1 + 1);
        // With no "#" the length is 0, so hex_number() sees empty text and the line is reported
        // below. In "$C0E1#..." h1 is 5, which takes the four digits.
        const std::optional<std::uint32_t> a = hex_number(line.substr(1, h1 == std::string_view::npos ? 0 : h1 - 1), 4);
        if (!a || h1 == std::string_view::npos) return problem("not an FCEUX name: $ADDRESS#NAME#COMMENT");
        const std::string_view name = line.substr(h1 + 1, h2 == std::string_view::npos ? h2 : h2 - h1 - 1);
        const std::string_view comment = h2 == std::string_view::npos ? std::string_view() : line.substr(h2 + 1);
        // Has to come before the place is resolved, because places_.at() would report such an
        // address as a problem rather than skip it.
        if (*a < 0x8000) return;  // RAM, or a register
        std::string why;
        // With the bank known from the file's name, the address only gives the position in 16 KiB:
        // bank 1 and $C0E1 make 0x4000 + 0xE1 = 0x40E1 in PRG. Without it, at() can place only
        // addresses in windows that hold one bank.
        std::optional<hinted_place> at =
            bank16 ? places_.of_prg(static_cast<std::uint32_t>(*bank16) * 16384 + (*a & 0x3FFF), why)
                   : places_.at(static_cast<std::uint16_t>(*a), std::nullopt, why);
        // of_prg() picks an address by its own search; the list says where the code was really
        // seen, so that address is put back. The offset stays as found.
        if (at && bank16) at->address = static_cast<std::uint16_t>(*a);
        if (!at) return problem(why);
        at->line = line_;
        name_and_comment(*at, name, comment);
    }

    // Shared by the Mesen and FCEUX readers, which must set at.line first, as named() may quote it
    // later. A bad name drops the line's comment with it, and an entry with neither is skipped
    // quietly.
    void name_and_comment(const hinted_place& at, std::string_view name, std::string_view comment) {
        if (!name.empty()) {
            if (std::string why = name_problem(name); !why.empty()) return problem(why);
        }
        if (name.empty() && comment.empty()) return;
        named(at, std::string(name), std::string(trimmed(comment)));
    }

    void named(const hinted_place& at, std::string name, std::string comment) {
        if (!name.empty()) {
            // A name may stand for one place only. Giving it again at the same offset is fine; at
            // another offset the new hint is refused and the message points to the first. Names
            // are compared by exact case.
            const auto [given, added] = given_.try_emplace(name, at);
            if (!added && given->second.offset != at.offset)
                return problem("the name " + name + " is given to " + hex_address(given->second.address) + " on line " +
                               std::to_string(given->second.line) + " already");
        }
        out_.known.names.push_back({at, std::move(name), std::move(comment)});
    }

    // Merging into an empty set is what sorts the names and folds those of one place together, as
    // name_at() needs. The file number 0 is provisional: a later merge_hints() call stamps the
    // caller's.
    hints_read finish() {
        hints_read done;
        merge_hints(done.known, std::move(out_.known), 0);
        done.problems = std::move(out_.problems);
        out_ = {};
        return done;
    }

    // Declared first but used by every line handler: it holds no state of the text being read,
    // while the three members below do.
    place_reader places_;
    hints_read out_;
    // The first place each accepted name was given to, kept for the check in named().
    std::map<std::string, hinted_place, std::less<>> given_;
    int line_ = 0;
};

bool ends_with(std::string_view s, std::string_view end) { return s.size() >= end.size() && s.ends_with(end); }

// The first line that says something.
std::string_view first_line(std::string_view text) {
    // Looks only for the line that tells the file's form, so blank lines and "#" comments are
    // skipped; an all-comment text gives an empty view.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        if (!line.empty() && line.front() != '#') return line;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return {};
}

// FCEUX's "game.nes.1.nl": the bank, in hexadecimal, before ".nl".
std::optional<int> fceux_bank(std::string_view file_name) {
    // The name must end in ".nl", as read_hints() checks first; a name under 3 characters would
    // make the length wrap. "game.nes.1.nl" leaves "1", bank 1, while "game.nes.ram.nl" leaves
    // "ram", which is not hexadecimal and gives no bank.
    std::string_view stem = file_name.substr(0, file_name.size() - 3);
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint32_t> bank = hex_number(stem.substr(dot + 1), 3);
    return bank ? std::optional<int>(static_cast<int>(*bank)) : std::nullopt;
}

}  // namespace

// A binary search, so `names` must be in order of offset, as merge_hints() leaves it. The pointer
// is into that vector and lasts only until the vector changes.
const hinted_name* hints::name_at(std::uint64_t offset) const {
    const auto it = std::lower_bound(names.begin(), names.end(), offset,
                                     [](const hinted_name& n, std::uint64_t o) { return n.at.offset < o; });
    return it != names.end() && it->at.offset == offset ? &*it : nullptr;
}

void merge_hints(hints& into, hints&& more, int file) {
    // Only the new hints are stamped; those already in `into` keep the number of the file they
    // came from.
    const auto from = [file](hinted_place& p) { p.file = file; };
    for (hinted_name& n : more.names) from(n.at);
    for (hinted_range& r : more.code) from(r.at);
    for (hinted_range& r : more.data) from(r.at);
    for (hinted_inline& i : more.inlines) from(i.at);
    for (hinted_bank& b : more.banks) from(b.at);
    for (hinted_place& p : more.entries) from(p);
    // Names by place: a later name, or comment, replaces an earlier one.
    std::vector<hinted_name> names = std::move(into.names);
    names.insert(names.end(), std::make_move_iterator(more.names.begin()), std::make_move_iterator(more.names.end()));
    // The sort must be stable: old names were put before new ones, and the loop below lets the
    // last of each offset win.
    std::stable_sort(names.begin(), names.end(),
                     [](const hinted_name& a, const hinted_name& b) { return a.at.offset < b.at.offset; });
    // A moved-from vector is valid but its contents are not specified, so it is cleared before
    // being filled again.
    into.names.clear();
    for (hinted_name& n : names) {
        if (into.names.empty() || into.names.back().at.offset != n.at.offset) {
            into.names.push_back(std::move(n));
            continue;
        }
        hinted_name& kept = into.names.back();
        if (!n.name.empty()) kept.name = std::move(n.name);
        if (!n.comment.empty()) kept.comment = std::move(n.comment);
        kept.at = n.at;
    }
    // The other lists are joined as they are, old before new, neither sorted nor rid of
    // duplicates.
    const auto append = [](auto& to, auto& from_list) {
        to.insert(to.end(), std::make_move_iterator(from_list.begin()), std::make_move_iterator(from_list.end()));
    };
    append(into.code, more.code);
    append(into.data, more.data);
    append(into.inlines, more.inlines);
    append(into.banks, more.banks);
    append(into.entries, more.entries);
}

namespace {

// A place as a hints file writes it: the address alone where its window
// always holds its bank (or PRG is not banked), else the bank first.
std::string place_text(const hinted_place& p, const ines_header& header, const prg_layout& layout) {
    // Needs an address of $8000 or more and an offset inside PRG, as place_reader gives; a lower
    // address would index outside `fixed`.
    const int window = (p.address - 0x8000) / 8192;
    std::string text;
    if (layout.kind != board::nrom && layout.fixed[static_cast<std::size_t>(window)] < 0) {
        text = hex(static_cast<std::uint64_t>(layout.unit_of(p.offset - header.prg_start)), 2);
        text += ':';
    }
    return text + hex_address(p.address);
}

// The end carries no bank, since read_range() takes it to be in the bank of the start. 256 bytes
// at $C100 are written $C100-$C1FF, and a single byte as its place alone.
std::string range_text(const hinted_range& r, const ines_header& header, const prg_layout& layout) {
    std::string text = place_text(r.at, header, layout);
    if (r.size > 1) text += "-" + hex_address(static_cast<std::uint16_t>(r.at.address + r.size - 1));
    return text;
}

}  // namespace

std::string hints_text(const hints& known, const ines_header& header, const prg_layout& layout) {
    std::string out;
    const auto line = [&out](std::string_view kind, const std::string& place, const std::string& rest) {
        out += kind;
        // Pads the kind to 8 columns: "label" gets 3 spaces and "comment" 1. The limit of 7 keeps
        // a space after any longer word and the unsigned subtraction from wrapping; the place
        // below is guarded the same way.
        out.append(8 - std::min<std::size_t>(kind.size(), 7), ' ');
        out += place;
        if (!rest.empty()) {
            out.append(place.size() < 10 ? 10 - place.size() : 1, ' ');
            out += rest;
        }
        out += '\n';
    };
    // An entry with both a name and a comment becomes two lines, which merge_hints() joins again
    // on reading.
    for (const hinted_name& n : known.names) {
        const std::string place = place_text(n.at, header, layout);
        if (!n.name.empty()) line("label", place, n.name);
        if (!n.comment.empty()) line("comment", place, n.comment);
    }
    for (const hinted_range& r : known.code) line("code", range_text(r, header, layout), "");
    for (const hinted_range& r : known.data) line("data", range_text(r, header, layout), "");
    // The count is written in decimal and the bank below in hexadecimal, matching what
    // value_line() reads.
    for (const hinted_inline& i : known.inlines)
        line("inline", place_text(i.at, header, layout), std::to_string(i.bytes));
    for (const hinted_bank& b : known.banks)
        line("bank", place_text(b.at, header, layout), hex(static_cast<std::uint64_t>(b.bank), 2));
    for (const hinted_place& e : known.entries) line("entry", place_text(e, header, layout), "");
    return out;
}

bool trace_hints_differ(const hints& a, const hints& b) {
    // Only the offset counts: the same hint moved to another line or file, or seen at another
    // address, is no difference.
    const auto same_places = [](const hinted_place& x, const hinted_place& y) { return x.offset == y.offset; };
    const auto same_ranges = [&](const std::vector<hinted_range>& x, const std::vector<hinted_range>& y) {
        // With both ends given, std::equal also compares the lengths. Elements are matched in
        // order, so the same hints listed in another order count as different.
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [&](const hinted_range& p, const hinted_range& q) {
            return same_places(p.at, q.at) && p.size == q.size;
        });
    };
    return !same_ranges(a.code, b.code) || !same_ranges(a.data, b.data) ||
           !std::equal(a.inlines.begin(), a.inlines.end(), b.inlines.begin(), b.inlines.end(),
                       [&](const hinted_inline& p, const hinted_inline& q) {
                           return same_places(p.at, q.at) && p.bytes == q.bytes;
                       }) ||
           !std::equal(a.banks.begin(), a.banks.end(), b.banks.begin(), b.banks.end(),
                       [&](const hinted_bank& p, const hinted_bank& q) {
                           return same_places(p.at, q.at) && p.bank == q.bank;
                       }) ||
           !std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(), same_places);
}

hints_read read_hints(std::string_view text, std::string_view file_name, const ines_header& header,
                      const prg_layout& layout) {
    hints_parser parser(header, layout);
    // An editor's byte order mark is no part of the first line.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Taken after the byte order mark is gone, or the mark would hide the prefixes tested below.
    const std::string_view first = first_line(text);
    // Mesen is tried first, by file name or by the start of the text, so its prefixes decide even
    // for other extensions. Whatever matches neither label format is read as kovrel's own.
    const bool mesen =
        ends_with(file_name, ".mlb") || (first.size() > 2 && (first.starts_with("P:") || first.starts_with("R:") ||
                                                              first.starts_with("G:") || first.starts_with("Nes")));
    if (mesen) return parser.read_mesen(text);
    // Text recognised only by its "$...#" form has no bank in its file name, so its addresses are
    // resolved without one.
    if (ends_with(file_name, ".nl") || (first.starts_with("$") && first.find('#') != std::string_view::npos))
        return parser.read_fceux(text, ends_with(file_name, ".nl") ? fceux_bank(file_name) : std::nullopt);
    return parser.read_own(text);
}

}  // namespace kovrel
