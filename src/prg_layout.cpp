#include "prg_layout.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace kovrel {
namespace {

constexpr std::uint32_t window_bytes = 8192;

board board_of(int mapper, std::uint64_t prg) {
    switch (mapper) {
        case 0:
        case 3:   // CNROM
        case 13:  // CPROM
        case 87:
        case 101:
        case 185: return prg <= 32768 ? board::nrom : board::unknown_board;
        case 2:
        case 10:                       // MMC4: its bank register at $A000-$AFFF
        case 71: return board::uxrom;  // Camerica: its bank register at $C000-$FFFF
        case 1: return board::mmc1;
        case 4:                        // and MMC6
        case 118:                      // TxSROM
        case 119:                      // TQROM
        case 206: return board::mmc3;  // DxROM: MMC3's bank registers without its modes
        case 9: return board::mmc2;
        case 19: return board::namco163;
        case 21:
        case 22:
        case 23:
        case 25: return board::vrc2_4;
        case 24:
        case 26: return board::vrc6;
        case 69: return board::fme7;
        case 7:                             // AxROM
        case 11:                            // Color Dreams
        case 34:                            // BNROM
        case 79:                            // NINA-003/006, switched through $4100
        case 66: return board::switch_32k;  // GxROM
        default: return board::unknown_board;
    }
}

int bank_mod(int bank, int count) { return count > 0 ? bank % count : 0; }

// The windows a 16 KiB bank at $8000 fills.
void put_16k_at_8000(const prg_layout& layout, bank_state& s, int bank16) {
    if (bank16 < 0) {
        s.window[0] = s.window[1] = -1;
        return;
    }
    const int b = bank_mod(bank16, layout.units()) * 2;
    s.window[0] = static_cast<std::int16_t>(bank_mod(b, layout.banks8));
    s.window[1] = static_cast<std::int16_t>(bank_mod(b + 1, layout.banks8));
}

void put_32k(const prg_layout& layout, bank_state& s, int bank32) {
    for (int w = 0; w < 4; ++w)
        s.window[w] =
            bank32 < 0 ? std::int16_t{-1}
                       : static_cast<std::int16_t>(bank_mod(bank_mod(bank32, layout.units()) * 4 + w, layout.banks8));
}

// MMC3's windows from its registers: mode 0 puts R6 at $8000 and the
// second-last bank at $C000; mode 1 swaps the two.
void place_mmc3(const prg_layout& layout, bank_state& s) {
    const int second_last = std::max(layout.banks8 - 2, 0);
    const auto bank = [&](int r) {
        return r < 0 ? std::int16_t{-1} : static_cast<std::int16_t>(bank_mod(r, layout.banks8));
    };
    s.window[1] = bank(s.r7);
    if (s.select < 0) {
        s.window[0] = s.window[2] = -1;
    } else if ((s.select & 0x40) == 0) {
        s.window[0] = bank(s.r6);
        s.window[2] = static_cast<std::int16_t>(second_last);
    } else {
        s.window[0] = static_cast<std::int16_t>(second_last);
        s.window[2] = bank(s.r6);
    }
}

void write_mmc1(const prg_layout& layout, bank_state& s, std::uint16_t address, int value) {
    if (value >= 0 && (value & 0x80) != 0) {  // resets the serial register
        s.shift = 0;
        s.shift_count = 0;
        s.shift_known = true;
        return;
    }
    if (value < 0) s.shift_known = false;
    s.shift = static_cast<std::uint8_t>((s.shift >> 1) | ((value & 1) << 4));
    if (s.shift_count < 0) {
        // Where the writes stand is not known: any of them may have been
        // the fifth, into the PRG register.
        put_16k_at_8000(layout, s, -1);
        return;
    }
    if (value < 0) {
        // An unknown value may have had bit 7 set: from here on the count
        // is not known either.
        s.shift_count = -1;
        put_16k_at_8000(layout, s, -1);
        return;
    }
    if (++s.shift_count < 5) return;
    // The fifth write: the register its address names takes the value.
    // Only the PRG register ($E000-$FFFF) is followed; the mode is taken to
    // stay as at power-on, the last bank fixed at $C000.
    if (address >= 0xE000) put_16k_at_8000(layout, s, s.shift_known ? (s.shift & 0x0F) : -1);
    s.shift = 0;
    s.shift_count = 0;
    s.shift_known = true;
}

std::int16_t bank8(const prg_layout& layout, int bank) {
    return bank < 0 ? std::int16_t{-1} : static_cast<std::int16_t>(bank_mod(bank, layout.banks8));
}

// FME-7: a command at $8000-$9FFF, its parameter at $A000-$BFFF. Commands
// 9, 10 and 11 choose the banks at $8000, $A000 and $C000.
void write_fme7(const prg_layout& layout, bank_state& s, std::uint16_t address, int value) {
    if (address < 0xA000) {
        s.select = static_cast<std::int16_t>(value < 0                                     ? -1
                                             : (value & 0x0F) >= 9 && (value & 0x0F) <= 11 ? (value & 0x0F) - 8
                                                                                           : 0);
    } else if (address < 0xC000) {
        if (s.select < 0) {
            s.window[0] = s.window[1] = s.window[2] = -1;
        } else if (s.select > 0) {
            s.window[static_cast<std::size_t>(s.select - 1)] = bank8(layout, value < 0 ? -1 : value & 0x3F);
        }
    }
}

void write_vrc2_4(const prg_layout& layout, bank_state& s, std::uint16_t address, int value) {
    const int high = address & 0xF000;
    if (high == 0x8000) {
        s.r6 = static_cast<std::int16_t>(value < 0 ? -1 : value & 0x1F);
    } else if (high == 0xA000) {
        s.r7 = static_cast<std::int16_t>(value < 0 ? -1 : value & 0x1F);
    } else if (high == 0x9000 && layout.mapper != 22 && vrc_register(layout.mapper, address) == 2) {
        // VRC4's swap mode: R0 at $C000, the second-last bank at $8000.
        s.select = static_cast<std::int16_t>(value < 0 ? -1 : (value & 0x02) != 0 ? 0x40 : 0);
    } else {
        return;
    }
    place_mmc3(layout, s);
}

// UxROM's register anywhere in $8000-$FFFF; Camerica's at $C000-$FFFF,
// MMC4's at $A000-$AFFF.
void write_uxrom(const prg_layout& layout, bank_state& s, std::uint16_t address, int value) {
    const bool there = layout.mapper == 71   ? address >= 0xC000
                       : layout.mapper == 10 ? (address & 0xF000) == 0xA000
                                             : true;
    if (there) put_16k_at_8000(layout, s, layout.mapper == 10 && value >= 0 ? value & 0x0F : value);
}

// VRC6: 16 KiB at $8000 through $8000-$8003, 8 KiB at $C000 through $C000-$C003.
void write_vrc6(const prg_layout& layout, bank_state& s, std::uint16_t address, int value) {
    if ((address & 0xF000) == 0x8000) {
        const int b = value < 0 ? -1 : (value & 0x0F) * 2;
        s.window[0] = bank8(layout, b);
        s.window[1] = bank8(layout, b < 0 ? -1 : b + 1);
    } else if ((address & 0xF000) == 0xC000) {
        s.window[2] = bank8(layout, value < 0 ? -1 : value & 0x1F);
    }
}

// The boards that switch all 32 KiB, each taking its bank from its own
// bits of the value; NINA-003/006's register is below $8000.
void write_32k(const prg_layout& layout, bank_state& s, int value) {
    if (layout.mapper == 79) return;
    int bank = value;
    if (value >= 0) {
        switch (layout.mapper) {
            case 66: bank = (value >> 4) & 3; break;
            case 11: bank = value & 3; break;
            case 34: break;
            default: bank = value & 7; break;
        }
    }
    put_32k(layout, s, bank);
}

void write_mmc3(const prg_layout& layout, bank_state& s, std::uint16_t address, int value) {
    if (address >= 0xA000) return;  // mirroring, IRQs: no PRG
    if ((address & 1) == 0) {
        s.select = static_cast<std::int16_t>(value < 0 ? -1 : layout.mapper == 206 ? value & 7 : value);
    } else if (s.select < 0) {
        s.r6 = s.r7 = -1;  // a bank register was written, but which is not known
    } else if ((s.select & 7) == 6) {
        s.r6 = static_cast<std::int16_t>(value);
    } else if ((s.select & 7) == 7) {
        s.r7 = static_cast<std::int16_t>(value);
    }
    place_mmc3(layout, s);
}

}  // namespace

int vrc_register(int mapper, std::uint16_t a) {
    const auto bit = [a](int n) { return (a >> n) & 1; };
    switch (mapper) {
        case 21: return (bit(1) | bit(6)) | ((bit(2) | bit(7)) << 1);
        case 22: return bit(1) | (bit(0) << 1);
        case 23: return (bit(0) | bit(2)) | ((bit(1) | bit(3)) << 1);
        case 25: return (bit(1) | bit(3)) | ((bit(0) | bit(2)) << 1);
        case 24: return bit(0) | (bit(1) << 1);
        case 26: return bit(1) | (bit(0) << 1);
        default: return a & 3;
    }
}

std::string_view prg_layout::name() const {
    struct board_name {
        int mapper;
        std::string_view name;
    };
    // The boards known by their mapper's own name, where one kind of layout serves several.
    static constexpr std::array<board_name, 11> by_mapper = {{
        {71, "Camerica"},
        {10, "MMC4"},
        {206, "DxROM"},
        {118, "TxSROM"},
        {119, "TQROM"},
        {22, "VRC2"},
        {7, "AxROM"},
        {66, "GxROM"},
        {34, "BNROM"},
        {79, "NINA-003/006"},
        {11, "Color Dreams"},
    }};
    switch (kind) {
        case board::nrom: return prg_size <= 16384 ? "NROM-128" : "NROM-256";
        case board::unknown_board: return "unknown layout";
        default: break;
    }
    for (const board_name& b : by_mapper) {
        // cppcheck-suppress useStlAlgorithm ; a find_if's iterator reads no better here
        if (b.mapper == mapper) return b.name;
    }
    switch (kind) {
        case board::uxrom: return "UxROM";
        case board::mmc1: return "MMC1";
        case board::mmc3: return "MMC3";
        case board::mmc2: return "MMC2";
        case board::fme7: return "FME-7";
        case board::vrc2_4: return "VRC2/VRC4";
        case board::vrc6: return "VRC6";
        case board::namco163: return "Namco 163";
        default: return "unknown layout";
    }
}

namespace {

// The bytes after which a small NROM PRG's windows repeat: every 1, 2 or 4
// of them, as the board fixes them.
std::uint32_t mirror_span(const prg_layout& l) {
    const int period = l.fixed[0] == l.fixed[1] && l.fixed[1] == l.fixed[2] && l.fixed[2] == l.fixed[3] ? 1
                       : l.fixed[0] == l.fixed[2] && l.fixed[1] == l.fixed[3]                           ? 2
                                                                                                        : 4;
    return static_cast<std::uint32_t>(period) * window_bytes;
}

}  // namespace

std::uint16_t prg_layout::canonical(std::uint16_t address) const {
    if (kind != board::nrom || address < 0x8000 || prg_size == 0) return address;
    const std::uint32_t span = mirror_span(*this);
    const std::uint32_t base = low_mirror ? 0x8000 : 0x10000 - span;
    return static_cast<std::uint16_t>(base + (address - 0x8000U) % span);
}

void prg_layout::choose_mirror(std::uint16_t reset) {
    if (kind != board::nrom || prg_size == 0) return;
    const std::uint32_t span = mirror_span(*this);
    low_mirror = span < 0x8000 && reset >= 0x8000 && reset < 0x8000 + span;
}

prg_layout place_prg(const ines_header& header, std::uint64_t prg_in_file) {
    prg_layout l;
    l.mapper = header.mapper;
    l.kind = board_of(header.mapper, header.prg_bytes);
    l.prg_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({header.prg_bytes, prg_in_file, std::uint64_t{4095} * window_bytes}));
    l.banks8 = static_cast<int>((l.prg_size + window_bytes - 1) / window_bytes);
    if (l.banks8 == 0) {
        l.kind = board::unknown_board;
        return l;
    }
    const int last = l.banks8 - 1;
    const int second_last = std::max(l.banks8 - 2, 0);
    switch (l.kind) {
        case board::nrom: {
            // The board's PRG as the header sizes it, 8, 16 or 32 KiB,
            // mirrored to fill $8000-$FFFF: a file that holds less (cut
            // short) leaves windows that read past its end, not mirrors.
            const std::uint64_t declared = (header.prg_bytes + window_bytes - 1) / window_bytes;
            const int board_banks = declared <= 1 ? 1 : declared == 2 ? 2 : 4;
            for (int w = 0; w < 4; ++w) l.fixed[w] = w % board_banks;
            l.unit_windows = 2;
            break;
        }
        case board::uxrom:
        case board::mmc1:
        case board::unknown_board:
            l.fixed[2] = second_last;
            l.fixed[3] = last;
            l.unit_windows = 2;
            break;
        case board::switch_32k: l.unit_windows = 4; break;
        case board::mmc2:
            l.fixed[1] = std::max(l.banks8 - 3, 0);
            l.fixed[2] = second_last;
            l.fixed[3] = last;
            l.unit_windows = 1;
            break;
        case board::mmc3:
        case board::vrc2_4:
            l.fixed[2] = second_last;
            l.fixed[3] = last;
            l.unit_windows = 1;
            break;
        case board::fme7:
        case board::vrc6:
        case board::namco163:
            l.fixed[3] = last;
            l.unit_windows = 1;
            break;
    }
    return l;
}

bank_state power_on(const prg_layout& layout) {
    bank_state s;
    for (int w = 0; w < 4; ++w) s.window[w] = static_cast<std::int16_t>(layout.fixed[w]);
    if (layout.kind == board::switch_32k) put_32k(layout, s, 0);
    return s;
}

void write_register(const prg_layout& layout, bank_state& s, std::uint16_t address, int value) {
    if (address < 0x8000) return;
    switch (layout.kind) {
        case board::uxrom: write_uxrom(layout, s, address, value); break;
        case board::mmc2:
            if ((address & 0xF000) == 0xA000) s.window[0] = bank8(layout, value < 0 ? -1 : value & 0x0F);
            break;
        case board::fme7: write_fme7(layout, s, address, value); break;
        case board::vrc2_4: write_vrc2_4(layout, s, address, value); break;
        case board::vrc6: write_vrc6(layout, s, address, value); break;
        case board::namco163:
            if (address >= 0xE000 && address < 0xF800)
                s.window[(address - 0xE000U) >> 11] = bank8(layout, value < 0 ? -1 : value & 0x3F);
            break;
        case board::mmc1: write_mmc1(layout, s, address, value); break;
        case board::mmc3: write_mmc3(layout, s, address, value); break;
        case board::switch_32k: write_32k(layout, s, value); break;
        case board::nrom:
        case board::unknown_board: break;
    }
}

std::int64_t prg_offset(const prg_layout& layout, const bank_state& state, std::uint16_t address) {
    if (address < 0x8000) return -1;
    const int bank = state.window[(address - 0x8000U) / window_bytes];
    if (bank < 0) return -1;
    const std::uint64_t at = std::uint64_t(bank) * window_bytes + (address % window_bytes);
    return at < layout.prg_size ? static_cast<std::int64_t>(at) : -1;
}

std::uint64_t bank_state::key() const {
    // 48 bits of windows, 10 of MMC1's serial register, 5 of MMC3's select
    // (its mode and register, or unknown). MMC3's bank registers show in the
    // windows they fill.
    std::uint64_t k = std::accumulate(
        window.begin(), window.end(), std::uint64_t{0},
        [](std::uint64_t sum, std::int16_t w) { return (sum << 12) | (static_cast<std::uint16_t>(w + 1) & 0xFFFU); });
    k = (k << 5) | (shift & 0x1FU);
    k = (k << 4) | (static_cast<std::uint8_t>(shift_count + 1) & 0xFU);
    k = (k << 1) | (shift_known ? 1U : 0U);
    const std::uint64_t sel = select < 0 ? 0x10U : ((select & 0x40) >> 3) | (select & 7U);
    return (k << 5) | sel;
}

}  // namespace kovrel
