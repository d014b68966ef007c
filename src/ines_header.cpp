#include "ines_header.hpp"

#include <algorithm>
#include <array>

namespace kovrel {
namespace {

// NES 2.0 writes a size either as units (the header byte, with four more
// bits in byte 9) or, where those four bits are all set, as 2^E * (2M + 1)
// bytes. Held below 2^62, so that sums of sizes cannot overflow.
std::uint64_t nes2_size(std::uint8_t low, std::uint8_t high_nibble, std::uint64_t unit) {
    if (high_nibble != 0xF) return ((std::uint64_t{high_nibble} << 8) | low) * unit;
    const unsigned exponent = low >> 2;
    const std::uint64_t multiplier = (low & 3U) * 2 + 1;
    if (exponent >= 60) return std::uint64_t{1} << 62;
    return (std::uint64_t{1} << exponent) * multiplier;
}

}  // namespace

ines_header read_ines_header(std::span<const std::uint8_t> file) {
    std::array<std::uint8_t, 16> b{};
    std::copy_n(file.begin(), std::min<std::size_t>(file.size(), b.size()), b.begin());
    ines_header h;
    h.magic = b[0] == 'N' && b[1] == 'E' && b[2] == 'S' && b[3] == 0x1A;
    h.trainer = (b[6] & 0x04) != 0;
    h.nes2 = (b[7] & 0x0C) == 0x08;
    const bool tail_clear = std::all_of(b.begin() + 12, b.end(), [](std::uint8_t v) { return v == 0; });
    // An archaic header: bytes 7 to 15 were free, and tools wrote their name
    // there. Its byte 7 says nothing about the mapper.
    h.old_text = !h.nes2 && !tail_clear;
    if (h.nes2) {
        h.mapper = (b[6] >> 4) | (b[7] & 0xF0) | ((b[8] & 0x0F) << 8);
        h.submapper = b[8] >> 4;
        h.prg_bytes = nes2_size(b[4], b[9] & 0x0F, 16384);
        h.chr_bytes = nes2_size(b[5], b[9] >> 4, 8192);
    } else {
        h.mapper = h.old_text ? (b[6] >> 4) : ((b[6] >> 4) | (b[7] & 0xF0));
        h.prg_bytes = std::uint64_t{b[4]} * 16384;
        h.chr_bytes = std::uint64_t{b[5]} * 8192;
    }
    h.prg_start = 16 + (h.trainer ? 512 : 0);
    return h;
}

}  // namespace kovrel
