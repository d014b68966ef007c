// Where the CPU sees PRG: the four 8 KiB windows from $8000 to $FFFF, the
// banks a board fixes there at power-on, and how writes to $8000-$FFFF
// choose the others. Only what the code can be seen to do is followed; a
// bank that cannot be known stays unknown.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ines_header.hpp"

namespace kovrel {

enum class board : std::uint8_t {
    nrom,           // no PRG banking (mappers 0, and 3 and the others that switch only CHR)
    uxrom,          // mappers 2 and 71: 16 KiB at $8000 switched, the last 16 KiB fixed at $C000
    mmc1,           // mapper 1: as UxROM at power-on, chosen through a serial register
    mmc3,           // mappers 4 and 206: 8 KiB at $8000 and $A000 switched, the last two fixed
    switch_32k,     // mappers 7, 11, 34, 66 and 79: all 32 KiB switched, bank 0 at power-on
    mmc2,           // mapper 9: 8 KiB at $8000 switched through $A000-$AFFF, the last three fixed
    fme7,           // mapper 69: 8 KiB at $8000, $A000 and $C000 through a command and a parameter
    vrc2_4,         // mappers 21, 22, 23 and 25: as MMC3 (VRC4's swap mode as MMC3's mode)
    vrc6,           // mappers 24 and 26: 16 KiB at $8000, 8 KiB at $C000
    namco163,       // mapper 19: 8 KiB at $8000, $A000 and $C000 through $E000-$F7FF
    unknown_board,  // any other: the last 16 KiB at $C000, the vectors' bank, and nothing else
};

struct prg_layout {
    board kind = board::unknown_board;
    int mapper = 0;
    std::uint32_t prg_size = 0;  // PRG bytes the file holds, at most what the header says
    int banks8 = 0;              // 8 KiB banks in those bytes, a part-bank counted whole
    int unit_windows = 2;        // windows one switched bank fills: 1 (8 KiB), 2 (16 KiB) or 4 (32 KiB)
    // The 8 KiB bank each window holds whatever the code does, or -1.
    std::array<int, 4> fixed{-1, -1, -1, -1};

    std::uint32_t unit_bytes() const { return static_cast<std::uint32_t>(unit_windows) * 8192; }
    // Banks of unit_bytes() in PRG, a part-bank counted whole.
    int units() const { return (banks8 + unit_windows - 1) / unit_windows; }
    // The bank, of unit_bytes(), that holds a PRG offset: the number the
    // program writes to its mapper to switch it in.
    int unit_of(std::uint64_t prg_offset) const { return static_cast<int>(prg_offset / unit_bytes()); }
    std::string_view name() const;
    // The mirror of a small NROM PRG that the program itself uses: the
    // highest, unless its reset vector names a lower one.
    bool low_mirror = false;
    // The one CPU address of the mirrored windows of a small NROM PRG, so
    // that code reached through either mirror is traced once.
    std::uint16_t canonical(std::uint16_t address) const;
    // Takes the mirror the reset vector names as the one to trace in.
    void choose_mirror(std::uint16_t reset);
};

prg_layout place_prg(const ines_header& header, std::uint64_t prg_in_file);

// Which 8 KiB bank each window holds at one point of a program, as far as
// its code shows it: -1 where it cannot be known.
struct bank_state {
    std::array<std::int16_t, 4> window{-1, -1, -1, -1};
    // MMC1's serial register: the bits shifted in so far, their count (-1:
    // not known), and whether their values are known.
    std::uint8_t shift = 0;
    std::int8_t shift_count = 0;
    bool shift_known = true;
    // MMC3's bank select (-1: not known), and its two PRG registers; VRC2
    // and VRC4 keep theirs there too, with the swap mode as MMC3's bit 6,
    // and FME-7 its command: 1-3 for the PRG windows, 0 for any other.
    std::int16_t select = 0;
    std::int16_t r6 = -1;
    std::int16_t r7 = -1;

    std::uint64_t key() const;
    bool operator==(const bank_state&) const = default;
};

bank_state power_on(const prg_layout& layout);

// Which of a VRC's four registers in a range of 4 KiB an address names
// (0-3): each board wires two of its address lines to them its own way.
int vrc_register(int mapper, std::uint16_t address);

// A write of `value` (-1: not known) to `address` in $8000-$FFFF.
void write_register(const prg_layout& layout, bank_state& state, std::uint16_t address, int value);

// Where in PRG the CPU reads `address`, or -1 (below $8000, a window whose
// bank is not known, or past the PRG the file holds).
std::int64_t prg_offset(const prg_layout& layout, const bank_state& state, std::uint16_t address);

}  // namespace kovrel
