// The code/data logs emulators read and write. FCEUX's (which Mesen 1
// reads too): a byte per PRG byte (bit 0 code, bit 1 data, bits 2-3 the
// 8 KiB window, bit 4 reached indirectly, bit 5 read indirectly), then a
// byte per CHR byte. Mesen 2's: a header naming the ROM by the CRC-32 of
// its PRG, then the same bytes with its own bits from bit 2 on.
#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>

#include "map_writers.hpp"

namespace kovrel {
namespace {

// Emulators size the log from the header; a header that claims more than
// any ROM holds is taken at what the file has.
std::uint64_t logged_size(std::uint64_t claimed, std::uint64_t held) {
    constexpr std::uint64_t most = std::uint64_t{64} << 20;
    return claimed <= most ? claimed : held;
}

}  // namespace

std::string code_data_log(const trace_result& trace) {
    const ines_header& h = trace.header;
    const std::uint64_t prg = logged_size(h.prg_bytes, trace.marks.size());
    const std::uint64_t chr_held = trace.file_size > h.chr_start() ? trace.file_size - h.chr_start() : 0;
    const std::uint64_t chr = logged_size(h.chr_bytes, std::min(chr_held, h.chr_bytes));
    std::string log(prg + chr, '\0');
    for (std::size_t i = 0; i < trace.marks.size() && i < prg; ++i)
        log[i] = static_cast<char>(trace.marks[i] & mark::log_bits);
    return log;
}

namespace {

constexpr std::string_view mesen2_magic = "CDLv2";
constexpr std::size_t mesen2_header = 9;  // the magic, then the CRC-32

namespace mesen2 {
inline constexpr std::uint8_t code = 0x01, data = 0x02, jump_target = 0x04, entry = 0x08;
}

std::span<const std::uint8_t> prg_of(std::span<const std::uint8_t> file) {
    const ines_header h = read_ines_header(file);
    if (file.size() <= h.prg_start) return {};
    return file.subspan(h.prg_start, std::min<std::uint64_t>(h.prg_bytes, file.size() - h.prg_start));
}

std::string hex_word32(std::uint32_t v) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out(8, '0');
    for (int k = 7; k >= 0; --k, v >>= 4) out[static_cast<std::size_t>(k)] = digits[v & 0xF];
    return out;
}

// The window an 8 KiB bank runs in: where the board fixes it, else the
// first window that switches banks of its size to its place in one.
int window_for(const prg_layout& layout, int bank8) {
    for (int w = 0; w < 4; ++w)
        if (layout.fixed[w] == bank8) return w;
    for (int w = 0; w < 4; ++w)
        if (layout.fixed[w] < 0 && w % layout.unit_windows == bank8 % layout.unit_windows) return w;
    return 0;
}

}  // namespace

std::uint32_t prg_crc32(std::span<const std::uint8_t> file) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t v = 0; v < 256; ++v) {
            std::uint32_t c = v;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[v] = c;
        }
        return t;
    }();
    const std::span<const std::uint8_t> prg = prg_of(file);
    const std::uint32_t crc = std::accumulate(prg.begin(), prg.end(), 0xFFFFFFFFU, [](std::uint32_t c, std::uint8_t b) {
        return table[(c ^ b) & 0xFF] ^ (c >> 8);
    });
    return crc ^ 0xFFFFFFFFU;
}

std::string mesen2_code_data_log(const trace_result& trace, std::span<const std::uint8_t> file) {
    std::string log(mesen2_magic);
    const std::uint32_t crc = prg_crc32(file);
    for (int k = 0; k < 4; ++k) log += static_cast<char>((crc >> (8 * k)) & 0xFF);
    std::string body = code_data_log(trace);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i >= trace.marks.size()) {
            body[i] = 0;
            continue;
        }
        const std::uint8_t m = trace.marks[i];
        std::uint8_t f = 0;
        if ((m & mark::code) != 0) f |= mesen2::code;
        if ((m & mark::data) != 0) f |= mesen2::data;
        body[i] = static_cast<char>(f);
    }
    for (const reference& r : trace.references) {
        const std::uint64_t at = r.to - trace.prg_start();
        if (at >= trace.marks.size()) continue;
        const bool entry = r.kind == reference_kind::call || r.kind == reference_kind::vector;
        const bool target =
            r.kind == reference_kind::jump || r.kind == reference_kind::branch || r.kind == reference_kind::table;
        body[at] = static_cast<char>(static_cast<std::uint8_t>(body[at]) | (entry ? mesen2::entry : 0) |
                                     (target ? mesen2::jump_target : 0));
    }
    return log + body;
}

read_log read_code_data_log(std::span<const std::uint8_t> log, std::span<const std::uint8_t> file) {
    read_log out;
    const bool magic = log.size() >= mesen2_header &&
                       std::equal(mesen2_magic.begin(), mesen2_magic.end(), log.begin(),
                                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    if (!magic) {
        out.bytes.assign(log.begin(), log.end());
        return out;
    }
    out.mesen2 = true;
    const std::uint32_t saved = log[5] | (log[6] << 8) | (log[7] << 16) | (std::uint32_t{log[8]} << 24);
    const std::uint32_t crc = prg_crc32(file);
    if (saved != crc) {
        out.problem = "it is Mesen's log of another ROM (CRC-32 " + hex_word32(saved) + ", this ROM's PRG has " +
                      hex_word32(crc) + ")";
        return out;
    }
    const ines_header h = read_ines_header(file);
    const std::uint64_t held = file.size() > h.prg_start ? file.size() - h.prg_start : 0;
    const prg_layout layout = place_prg(h, held);
    const std::span<const std::uint8_t> body = log.subspan(mesen2_header);
    out.bytes.resize(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const std::uint8_t f = body[i];
        std::uint8_t m = f & (mesen2::code | mesen2::data);
        if (i < h.prg_bytes && m != 0)
            m |= static_cast<std::uint8_t>(window_for(layout, static_cast<int>(i / 8192)) << 2);
        out.bytes[i] = i < h.prg_bytes ? m : 0;
    }
    return out;
}

}  // namespace kovrel
