#include "run_check.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "program.hpp"

namespace kovrel::fuzz {
namespace {

// The length of each documented 6502 opcode, 0 for the rest, written out as
// the 16x16 opcode grid of the MOS programming manual (row = high nibble).
// It is kept apart from the decoder's own table on purpose: the two are
// written independently, so a slip in either shows up as a finding.
// clang-format off
constexpr std::string_view documented_lengths =
    //     0 1 2 3 4 5 6 7 8 9 A B C D E F
    /* 0 */ "1 2 . . . 2 2 . 1 2 1 . . 3 3 . "
    /* 1 */ "2 2 . . . 2 2 . 1 3 . . . 3 3 . "
    /* 2 */ "3 2 . . 2 2 2 . 1 2 1 . 3 3 3 . "
    /* 3 */ "2 2 . . . 2 2 . 1 3 . . . 3 3 . "
    /* 4 */ "1 2 . . . 2 2 . 1 2 1 . 3 3 3 . "
    /* 5 */ "2 2 . . . 2 2 . 1 3 . . . 3 3 . "
    /* 6 */ "1 2 . . . 2 2 . 1 2 1 . 3 3 3 . "
    /* 7 */ "2 2 . . . 2 2 . 1 3 . . . 3 3 . "
    /* 8 */ ". 2 . . 2 2 2 . 1 . 1 . 3 3 3 . "
    /* 9 */ "2 2 . . 2 2 2 . 1 3 1 . . 3 . . "
    /* A */ "2 2 2 . 2 2 2 . 1 2 1 . 3 3 3 . "
    /* B */ "2 2 . . 2 2 2 . 1 3 1 . 3 3 3 . "
    /* C */ "2 2 . . 2 2 2 . 1 2 1 . 3 3 3 . "
    /* D */ "2 2 . . . 2 2 . 1 3 . . . 3 3 . "
    /* E */ "2 2 . . 2 2 2 . 1 2 1 . 3 3 3 . "
    /* F */ "2 2 . . . 2 2 . 1 3 . . . 3 3 . ";
// clang-format on

constexpr int length_of(std::uint8_t opcode) {
    const char c = documented_lengths[static_cast<std::size_t>(opcode) * 2];
    return c == '.' ? 0 : c - '0';
}

constexpr int documented_count() {
    int n = 0;
    for (int op = 0; op < 256; ++op) n += length_of(static_cast<std::uint8_t>(op)) != 0;
    return n;
}
static_assert(documented_lengths.size() == 512);
static_assert(documented_count() == 151);

constexpr std::string_view banner =
    "6502 disassembler (NES) by the kovrel developers (kovrel-dev@example.org)\n"
    "[ver .5]\n"
    "\n";

// The ROM file as the program sees it, with reads as short and seeks as
// impossible as the run's choice says.
class memory_file final : public byte_source {
public:
    memory_file(std::span<const std::uint8_t> bytes, bool can_seek, std::size_t most_per_read)
        : bytes_(bytes), can_seek_(can_seek), most_per_read_(most_per_read) {}

    long read(std::uint8_t* into, std::size_t size) override {
        if (position_ >= bytes_.size()) return 0;
        const std::size_t n = std::min({size, most_per_read_, bytes_.size() - static_cast<std::size_t>(position_)});
        std::memcpy(into, bytes_.data() + position_, n);
        position_ += n;
        return static_cast<long>(n);
    }

    bool seek(std::uint64_t position) override {
        if (!can_seek_) return false;
        position_ = position;
        return true;
    }

    int error() const override { return 0; }

private:
    std::span<const std::uint8_t> bytes_;
    bool can_seek_;
    std::size_t most_per_read_;
    std::uint64_t position_ = 0;
};

// A short piece of expected text, built without the heap: the checker runs
// for every line of every input, so it stays cheap.
struct piece {
    char text[48] = {};
    int size = 0;
    std::string_view view() const { return {text, static_cast<std::size_t>(size)}; }
};

template <typename... Values>
piece format(const char* pattern, Values... values) {
    piece p;
    p.size = std::snprintf(p.text, sizeof p.text, pattern, values...);
    return p;
}

piece label_text(std::int64_t page, std::int32_t offset) {
    return format("[%.2llX:%.4X]  ", static_cast<unsigned long long>(page), static_cast<unsigned>(offset));
}

// Reads a listing from the front, one expected piece at a time.
class reader {
public:
    explicit reader(std::string_view text) : rest_(text) {}

    bool take(std::string_view piece) {
        if (!rest_.starts_with(piece)) return false;
        rest_.remove_prefix(piece.size());
        return true;
    }
    std::size_t take_blanks() {
        const std::size_t n = std::min(rest_.find_first_not_of(' '), rest_.size());
        rest_.remove_prefix(n);
        return n;
    }
    std::string_view take_line() {
        const std::size_t end = rest_.find('\n');
        const std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return line;
    }
    std::string_view rest() const { return rest_; }
    bool line_ahead() const { return rest_.find('\n') != std::string_view::npos; }

private:
    std::string_view rest_;
};

// The operand texts each length allows, with LL and HH for the operand bytes.
constexpr std::array<std::string_view, 2> one_byte_forms = {" A", ""};
constexpr std::array<std::string_view, 6> two_byte_forms = {" #$LL",   " ($LL, X)", " ($LL), Y",
                                                            " $LL, X", " $LL, Y",   " $LL"};
constexpr std::array<std::string_view, 4> three_byte_forms = {" ($HHLL)", " $HHLL, X", " $HHLL, Y", " $HHLL"};

std::span<const std::string_view> forms_for(int length) {
    if (length == 1) return one_byte_forms;
    if (length == 2) return two_byte_forms;
    return three_byte_forms;
}

// The form with its LL and HH replaced by the bytes' text.
piece fill(std::string_view form, const piece& ll, const piece& hh) {
    piece p;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const std::string_view rest = form.substr(i);
        if (rest.starts_with("LL") || rest.starts_with("HH")) {
            const piece& byte = rest[0] == 'L' ? ll : hh;
            p.text[p.size++] = byte.text[0];
            p.text[p.size++] = byte.text[1];
            ++i;
        } else {
            p.text[p.size++] = form[i];
        }
    }
    return p;
}

// What one opcode's lines share in every run: the same opcode must always be
// shown the same way.
struct opcode_look {
    bool seen = false;
    std::array<char, 3> mnemonic{};
    std::size_t form = 0;
    std::size_t blanks = 0;

    bool operator==(const opcode_look&) const = default;
};
std::array<opcode_look, 256> looks_seen;

// The annotation after the operand: nothing, or blanks, ";" and printable text.
bool is_annotation(std::string_view text) {
    if (text.empty()) return true;
    const std::size_t blanks = text.find_first_not_of(' ');
    if (blanks == 0 || blanks == std::string_view::npos || text[blanks] != ';') return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Checks one listing line against the bytes it stands for. Empty when it holds.
std::string check_line(std::string_view line, std::span<const std::uint8_t> rom, std::uint64_t at, int length) {
    reader in(line);
    const std::size_t present = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), rom.size() - at);
    const piece missing = format("%s", "??");
    piece byte_text[3] = {missing, missing, missing};
    for (std::size_t i = 0; i < present; ++i) byte_text[i] = format("%.2X", rom[at + i]);

    const piece bytes_field = length == 1 ? byte_text[0]
                              : length == 2
                                  ? format("%s %s", byte_text[0].text, byte_text[1].text)
                                  : format("%s %s %s", byte_text[0].text, byte_text[1].text, byte_text[2].text);
    if (!in.take(bytes_field.view())) return "bytes field is not the input's bytes";
    const std::size_t blanks = in.take_blanks();
    // 8, 5 or 2 blanks fill the field to ten characters; five opcodes are
    // shown one column left or right of that.
    const std::size_t regular = 11 - 3 * static_cast<std::size_t>(length);
    if (blanks + 1 < regular || blanks > regular + 1 || (length == 1 && blanks != regular))
        return "wrong number of blanks after the bytes field";

    const std::string_view rest = in.rest();
    if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return "no three-letter mnemonic";
    const std::string_view mnemonic = rest.substr(0, 3);
    in.take(mnemonic);

    const std::span<const std::string_view> forms = forms_for(length);
    std::size_t form = 0;
    while (form < forms.size()) {
        reader attempt = in;
        if (attempt.take(fill(forms[form], byte_text[1], byte_text[2]).view()) && is_annotation(attempt.rest())) {
            in = attempt;
            break;
        }
        ++form;
    }
    if (form == forms.size()) return "operand or annotation does not fit the instruction's length";
    if (present < static_cast<std::size_t>(length) && !in.rest().empty())
        return "a cut-off instruction has an annotation";

    const opcode_look look{true, {mnemonic[0], mnemonic[1], mnemonic[2]}, form, blanks};
    opcode_look& before = looks_seen[rom[at]];
    if (!before.seen) before = look;
    if (before != look) return "the opcode is shown differently than before";
    return {};
}

struct run_result {
    std::string out;
    std::string err;
    int status = -1;
    std::size_t waits = 0;
};

run_result run_program(std::uint8_t choice, std::span<const std::uint8_t> rom) {
    static constexpr std::size_t most_per_read[] = {SIZE_MAX, 1, 3, 7};
    run_result r;
    environment env;
    env.write_out = [&r, choice](std::span<const std::string_view> texts) {
        if (choice & failing_output) return EIO;
        for (const std::string_view text : texts) r.out.append(text);
        return 0;
    };
    // Small blocks, so that every run hands many over, written by a second
    // thread where the file can seek and otherwise in turn, and so that runs
    // of lines end at every kind of edge: a full block, a short read, the
    // last bytes of the input.
    env.out_shape = {
        .block_size = 1000, .line_buffered = (choice & line_buffered) != 0, .overlapped = (choice & unseekable) == 0};
    // Ranges of a few bytes formatted side by side, wherever the program
    // allows it: many hand-overs, and ranges that start inside instructions
    // and end at every kind of edge.
    env.formatting_threads = 2;
    env.formatting_range_bytes = 16;
    env.write_err = [&r](std::string_view text) { r.err.append(text); };
    env.open = [&](const char*, int&) -> std::unique_ptr<byte_source> {
        return std::make_unique<memory_file>(rom, !(choice & unseekable), most_per_read[(choice & short_reads) >> 4]);
    };
    env.wait_for_key = [&r] {
        ++r.waits;
        return true;
    };

    std::vector<const char*> args = {"kovrel"};
    if (choice & unknown_option) args.push_back("-x");
    if (choice & skip_header) args.push_back("-s");
    if (choice & pause) args.push_back("-p");
    args.push_back("rom.nes");
    r.status = run(static_cast<int>(args.size()), args.data(), env);
    return r;
}

std::string check_listing(std::uint8_t choice, std::span<const std::uint8_t> rom, const run_result& r) {
    reader in(r.out);
    if (!in.take(banner)) return "no banner";
    if ((choice & unknown_option) && !in.take("Unrecognized Option -x\n")) return "unknown option not reported";
    if (!(choice & skip_header)) {
        const auto header_byte = [&](std::size_t i) { return std::to_string(i < rom.size() ? rom[i] : 0); };
        const std::string summary = ";iNES Header:\n;---------------------------\n;PRG:      " + header_byte(4) +
                                    " x 16kb page(s)\n;CHR:      " + header_byte(5) + " x 8kb  page(s)\n;\n;\n";
        if (!in.take(summary)) return "header summary wrong";
    }

    std::int64_t page = 0;
    std::int32_t offset = 0x8000;
    std::uint64_t at = 16;
    std::size_t lines = 0;
    while (in.line_ahead()) {
        const auto where = [&] { return "line " + std::to_string(lines + 1) + ": "; };
        if (at >= rom.size()) return where() + "a line past the end of the input";
        const int length = length_of(rom[at]);
        if (length == 0) return where() + "an undocumented opcode was listed";
        std::string_view line = in.take_line();
        const piece label = label_text(page, offset);
        if (!line.starts_with(label.view())) return where() + "label is not the instruction's position";
        line.remove_prefix(label.view().size());
        if (std::string fault = check_line(line, rom, at, length); !fault.empty()) return where() + fault;
        ++lines;
        at += static_cast<std::uint64_t>(length);
        offset += length;
        if (offset > 0xFFFF) {
            ++page;
            offset -= 0xFFFF;
        }
    }

    const bool bad_opcode = at < rom.size();
    if (bad_opcode) {
        if (length_of(rom[at]) != 0) return "listing stops before a documented opcode";
        if (in.rest() != "....Bad opcode....") return "no \"....Bad opcode....\" at an undocumented opcode";
        if (r.status != 1) return "status is not 1 after a bad opcode";
    } else {
        if (!in.rest().empty()) return "text after the last line";
        if (r.status != 0) return "status is not 0 for a whole listing";
    }
    if (r.waits != ((choice & pause) ? lines : 0)) return "not one pause per listing line";
    if (!r.err.empty()) return "unexpected standard error: " + r.err;
    return {};
}

}  // namespace

std::string run_and_check(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const std::uint8_t choice = data[0];
    const std::span<const std::uint8_t> rom(data + 1, size - 1);
    const run_result r = run_program(choice, rom);
    if (choice & failing_output) {
        if (r.status != 1) return "status is not 1 when the output cannot be written";
        if (r.err != "kovrel: cannot write the listing: " + std::string(std::strerror(EIO)) + "\n")
            return "write failure not reported: " + r.err;
        return {};
    }
    return check_listing(choice, rom, r);
}

}  // namespace kovrel::fuzz
