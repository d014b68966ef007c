/*
 * Models the bank switching and interrupt counters of NES cartridge boards while a program runs.
 * The constructor turns the mapper number into a kind and maps the starting banks; write() then
 * sends each CPU write to the handler for that kind, which updates its registers and remaps
 * through place(), where the four 8 KiB windows from $8000 to $FFFF change. MMC3, DxROM and VRC2/4
 * share the same bank registers and one layout routine. cpu_cycles() and scanline() advance the
 * counters and raise irq_, which then stays up until a register write acknowledges it.
 * trace_state() hands the current mapping over in the trace's own form.
 */
#include "cartridge.hpp"

#include <algorithm>

namespace kovrel {
namespace {

// The remainder of a negative number is negative in C++, so count is added and the remainder taken
// again: bank -1 of 8 gives 7. With no banks at all the result is 0 rather than a division by
// zero.
int wrap(int bank, int count) { return count > 0 ? ((bank % count) + count) % count : 0; }

}  // namespace

cartridge::cartridge(const prg_layout& layout, std::uint64_t chr_bytes) : layout_(layout) {
    switch (layout.mapper) {
        case 0:
        case 3:
        case 13:
        case 87:
        case 101:
        case 185: kind_ = kind::fixed; break;
        case 1: kind_ = kind::mmc1; break;
        case 2: kind_ = kind::uxrom; break;
        case 4: kind_ = kind::mmc3; break;
        case 7: kind_ = kind::axrom; break;
        case 11: kind_ = kind::color_dreams; break;
        // Mapper 34 covers two different boards; more than 8 KiB of CHR marks the NINA-001.
        case 34: kind_ = chr_bytes > 8192 ? kind::nina_001 : kind::bnrom; break;
        case 66: kind_ = kind::gxrom; break;
        case 71: kind_ = kind::camerica; break;
        case 79: kind_ = kind::nina_003; break;
        case 206: kind_ = kind::dxrom; break;
        case 118:
        case 119: kind_ = kind::mmc3; break;
        case 9: kind_ = kind::mmc2; break;
        case 10: kind_ = kind::mmc4; break;
        case 19: kind_ = kind::namco163; break;
        case 21:
        case 22:
        case 23:
        case 25: kind_ = kind::vrc2_4; break;
        case 24:
        case 26: kind_ = kind::vrc6; break;
        case 69: kind_ = kind::fme7; break;
        // An unlisted mapper still runs, with its banks fixed, and not_known_ carries the reason.
        default:
            kind_ = kind::fixed;
            not_known_ = "mapper " + std::to_string(layout.mapper);
            break;
    }
    if (layout.kind == board::unknown_board && not_known_.empty() && layout.banks8 > 0 && kind_ == kind::fixed)
        not_known_ = "mapper " + std::to_string(layout.mapper) + " with " + std::to_string(layout.prg_size / 1024) +
                     " KiB of PRG";
    // The starting banks matter because the CPU fetches its reset vector from $FFFC, in the last
    // window, before the program can write any register.
    switch (kind_) {
        case kind::fixed: place(layout.fixed); break;
        case kind::mmc1: place_mmc1(); break;
        case kind::mmc3:
        case kind::dxrom: place_mmc3(); break;
        case kind::uxrom:
        case kind::camerica:
        case kind::mmc4: put_16k(0, -1); break;
        case kind::mmc2: place({0, layout.banks8 - 3, layout.banks8 - 2, layout.banks8 - 1}); break;
        case kind::vrc2_4: place_mmc3(); break;
        case kind::fme7:
        case kind::vrc6:
        case kind::namco163: place({0, 1, 2, layout.banks8 - 1}); break;
        default: put_32k(0); break;
    }
}

// Takes 8 KiB bank numbers for $8000, $A000, $C000 and $E000. A negative number leaves its window
// at -1, with no bank, and one past the end wraps round. epoch_ moves only when a window really
// changes, so rewriting the same bank does not count as a remapping.
void cartridge::place(std::array<int, 4> banks8) {
    std::array<std::int16_t, 4> w{};
    for (int i = 0; i < 4; ++i)
        w[i] = banks8[i] < 0 || layout_.banks8 == 0 ? std::int16_t{-1}
                                                    : static_cast<std::int16_t>(wrap(banks8[i], layout_.banks8));
    if (w != windows_) {
        windows_ = w;
        ++epoch_;
    }
}

// 16 KiB banks at $8000 and $C000; -1 at $C000 is the last bank.
void cartridge::put_16k(int at8000, int atc000) {
    // Rounded up, so that an odd 8 KiB bank at the end still belongs to a unit; place() wraps the
    // half that is not there.
    const int units = std::max((layout_.banks8 + 1) / 2, 1);
    const int lo = wrap(at8000, units) * 2;
    const int hi = (atc000 < 0 ? units - 1 : wrap(atc000, units)) * 2;
    place({lo, lo + 1, hi, hi + 1});
}

// VRC6's 16 KiB at $8000, the rest as it is.
void cartridge::put_16k_pair(int bank16) { place({bank16 * 2, bank16 * 2 + 1, windows_[2], layout_.banks8 - 1}); }

void cartridge::put_32k(int bank32) {
    // A ROM smaller than 32 KiB counts as one unit and repeats: with two 8 KiB banks, 0 1 2 3
    // wraps to 0 1 0 1 in place().
    const int units = std::max((layout_.banks8 + 3) / 4, 1);
    const int b = wrap(bank32, units) * 4;
    place({b, b + 1, b + 2, b + 3});
}

void cartridge::place_mmc1() {
    // Boards of 512 KiB take the high bit of their 16 KiB bank from the
    // first CHR register.
    const int outer = layout_.prg_size > 256 * 1024 ? (chr0_ & 0x10) : 0;
    const int bank = outer | (prg_ & 0x0F);
    // Bits 2 and 3 of the control register choose the layout: 0 and 1 switch 32 KiB as an even and
    // odd pair, 2 fixes the first bank at $8000, and 3 fixes the last one at $C000.
    switch ((control_ >> 2) & 3) {
        case 0:
        case 1: put_16k(bank & ~1, bank | 1); break;
        case 2: put_16k(outer, bank); break;
        // Bank 15 wraps to the last one on smaller boards: 128 KiB has eight 16 KiB banks, so 15
        // becomes 7. On 512 KiB it is the last bank of the half that outer selects.
        default: put_16k(bank, outer | 0x0F); break;
    }
}

void cartridge::place_mmc3() {
    // Kept from going below zero, since place() would take a negative number as a window without a
    // bank.
    const int second_last = std::max(layout_.banks8 - 2, 0);
    // Bit 6 of select_ exchanges the windows at $8000 and $C000; $A000 and $E000 stay as they are.
    // DxROM has no such bit.
    const bool swapped = (kind_ == kind::mmc3 || kind_ == kind::vrc2_4) && (select_ & 0x40) != 0;
    place({swapped ? second_last : r6_, r7_, swapped ? r6_ : second_last, layout_.banks8 - 1});
}

// The handlers check the address range themselves, because some boards have registers below $8000.
// Only MMC1 needs the cycle.
void cartridge::write(std::uint16_t address, std::uint8_t value, std::uint64_t cycle) {
    switch (kind_) {
        case kind::fixed: return;
        case kind::mmc1: write_mmc1(address, value, cycle); return;
        case kind::mmc3:
        case kind::dxrom: write_mmc3(address, value); return;
        case kind::fme7: write_fme7(address, value); return;
        case kind::vrc2_4: write_vrc2_4(address, value); return;
        case kind::vrc6: write_vrc6(address, value); return;
        case kind::namco163: write_namco163(address, value); return;
        default: write_simple(address, value); return;
    }
}

// The boards with one bank register and nothing else.
// The boards with one bank register and nothing else: as the trace reads
// their registers (write_register), and the two NINA boards, whose
// registers lie below $8000, where the trace does not look.
void cartridge::write_simple(std::uint16_t address, std::uint8_t value) {
    switch (kind_) {
        case kind::nina_001:
            if (address == 0x7FFD) put_32k(value & 1);
            return;
        case kind::nina_003:
            if ((address & 0xE100) == 0x4100) put_32k((value >> 3) & 1);
            return;
        default: {
            bank_state s;
            s.window = windows_;
            write_register(layout_, s, address, value);
            place({s.window[0], s.window[1], s.window[2], s.window[3]});
            return;
        }
    }
}

void cartridge::write_mmc1(std::uint16_t address, std::uint8_t value, std::uint64_t cycle) {
    if (address < 0x8000) return;
    // The second write of a read-modify-write comes on the next cycle, and
    // the chip ignores it.
    const bool back_to_back = cycle == last_write_ + 1;
    // Recorded even for a write that is then ignored, so of several writes on successive cycles
    // only the first counts.
    last_write_ = cycle;
    if (back_to_back) return;
    // Bit 7 drops a half-finished load and sets both layout bits, which puts the last bank back at
    // $C000.
    if ((value & 0x80) != 0) {
        shift_ = 0;
        shift_count_ = 0;
        control_ |= 0x0C;
        place_mmc1();
        return;
    }
    // Bits arrive lowest first and enter at bit 4, moving down with each write. Loading 6 takes
    // the bits 0, 1, 1, 0, 0, and shift_ goes 0, 16, 24, 12, 6.
    shift_ = static_cast<std::uint8_t>((shift_ >> 1) | ((value & 1) << 4));
    if (++shift_count_ < 5) return;
    // Only the fifth write's address picks the register: $8000, $A000, $C000 or $E000. The one at
    // $C000 selects CHR alone, so its value is not kept.
    switch ((address >> 13) & 3) {
        case 0: control_ = shift_; break;
        case 1: chr0_ = shift_; break;
        case 2: break;
        default: prg_ = shift_; break;
    }
    shift_ = 0;
    shift_count_ = 0;
    place_mmc1();
}

void cartridge::write_mmc3(std::uint16_t address, std::uint8_t value) {
    if (address < 0x8000) return;
    const bool odd = (address & 1) != 0;
    const bool dxrom = kind_ == kind::dxrom;
    if (address < 0xA000) {
        if (!odd) {
            select_ = dxrom ? static_cast<std::uint8_t>(value & 7) : value;
        } else if ((select_ & 7) == 6) {
            // Four bits reach 16 banks of 8 KiB, or 128 KiB; six bits reach 64, or 512 KiB.
            r6_ = static_cast<std::uint8_t>(value & (dxrom ? 0x0F : 0x3F));
        } else if ((select_ & 7) == 7) {
            r7_ = static_cast<std::uint8_t>(value & (dxrom ? 0x0F : 0x3F));
        }
        // Needed after a select write too, as its bit 6 swaps the windows at once.
        place_mmc3();
        return;
    }
    // $A000-$BFFF: mirroring and the work RAM's protection, which the run
    // leaves open, as most games expect of it.
    if (dxrom || address < 0xC000) return;
    if (address < 0xE000) {
        if (odd) {
            // The latch is not copied here; the next scanline() does that.
            irq_counter_ = 0;
            irq_reload_ = true;
        } else {
            irq_latch_ = value;
        }
    } else {
        // An even address disables the interrupt and acknowledges a pending one; an odd address
        // enables it and leaves irq_ alone.
        irq_enabled_ = odd;
        if (!odd) irq_ = false;
    }
}

// FME-7: a command at $8000-$9FFF, its parameter at $A000-$BFFF.
void cartridge::write_fme7(std::uint16_t address, std::uint8_t value) {
    if (address >= 0x8000 && address < 0xA000) {
        command_ = value & 0x0F;
        return;
    }
    if (address < 0xA000 || address >= 0xC000) return;
    // Commands 9, 10 and 11 set the banks at $8000, $A000 and $C000; $E000 keeps the last bank.
    if (command_ >= 9 && command_ <= 11) {
        banks_[command_ - 9U] = value & 0x3F;
        place({banks_[0], banks_[1], banks_[2], layout_.banks8 - 1});
    } else if (command_ == 0x0D) {
        irq_control_ = value;  // bit 0 the IRQ, bit 7 the counting
        irq_ = false;
    } else if (command_ == 0x0E) {
        counter_ = static_cast<std::uint16_t>((counter_ & 0xFF00) | value);
    } else if (command_ == 0x0F) {
        counter_ = static_cast<std::uint16_t>((counter_ & 0x00FF) | (value << 8));
    }
}

void cartridge::write_vrc2_4(std::uint16_t address, std::uint8_t value) {
    const int high = address & 0xF000;
    // The mappers wire the chip's register pins to different address lines, so the register number
    // depends on the mapper.
    const int reg = vrc_register(layout_.mapper, address);
    const bool vrc4 = layout_.mapper != 22;
    if (high == 0x8000) {
        r6_ = value & 0x1F;
    } else if (high == 0xA000) {
        r7_ = value & 0x1F;
    } else if (high == 0x9000 && vrc4 && reg == 2) {
        // Moved from bit 1 to bit 6, where place_mmc3() looks for the swap.
        select_ = (value & 0x02) != 0 ? 0x40 : 0;
    } else {
        if (high == 0xF000 && vrc4) vrc_irq_write(reg, value);
        return;
    }
    place_mmc3();
}

void cartridge::write_vrc6(std::uint16_t address, std::uint8_t value) {
    const int high = address & 0xF000;
    if (high == 0x8000) {
        put_16k_pair(value & 0x0F);
    } else if (high == 0xC000) {
        banks_[2] = value & 0x1F;
        place({windows_[0], windows_[1], banks_[2], layout_.banks8 - 1});
    } else if (high == 0xF000) {
        // VRC6 has a whole latch at $F000, then control and acknowledge.
        const int reg = vrc_register(layout_.mapper, address);
        if (reg == 0) {
            irq_latch_ = value;
        } else {
            // VRC6's registers 1 and 2 become 2 and 3, VRC4's numbers for control and acknowledge.
            vrc_irq_write(reg + 1, value);
        }
    }
}

void cartridge::write_namco163(std::uint16_t address, std::uint8_t value) {
    if (address >= 0xE000 && address < 0xF800) {
        // Each register spans 2 KiB: $E000, $E800 and $F000 give 0, 1 and 2.
        banks_[(address - 0xE000U) >> 11] = value & 0x3F;
        place({banks_[0], banks_[1], banks_[2], layout_.banks8 - 1});
    } else if ((address & 0xF800) == 0x5000) {
        counter_ = static_cast<std::uint16_t>((counter_ & 0xFF00) | value);
        irq_ = false;
    } else if ((address & 0xF800) == 0x5800) {
        // Bit 7 of the value lands in bit 15 of counter_, the enable that cpu_cycles() tests.
        counter_ = static_cast<std::uint16_t>((counter_ & 0x00FF) | (value << 8));
        irq_ = false;
    }
}

// VRC4's IRQ registers as VRC4 numbers them: 0 and 1 the latch's low and
// high nibbles, 2 the control, 3 the acknowledge.
void cartridge::vrc_irq_write(int reg, std::uint8_t value) {
    switch (reg) {
        case 0: irq_latch_ = static_cast<std::uint8_t>((irq_latch_ & 0xF0) | (value & 0x0F)); break;
        case 1: irq_latch_ = static_cast<std::uint8_t>((irq_latch_ & 0x0F) | (value << 4)); break;
        case 2:
            irq_control_ = value & 0x07;
            // Enabling restarts the count from the latch with a full prescaler, so the first
            // interrupt comes a predictable time after this write.
            if ((value & 0x02) != 0) {
                irq_counter_ = irq_latch_;
                prescaler_ = 341;
            }
            irq_ = false;
            break;
        default:
            irq_ = false;
            // Acknowledging puts the enable-after-acknowledge bit in place of the enable.
            irq_control_ = static_cast<std::uint8_t>((irq_control_ & ~0x02) | ((irq_control_ & 1) << 1));
            break;
    }
}

void cartridge::vrc_clock() {
    // Counts up and reloads on the clock after $FF, so a latch of $F0 gives an interrupt every 16
    // clocks.
    if (irq_counter_ == 0xFF) {
        irq_counter_ = irq_latch_;
        irq_ = true;
    } else {
        ++irq_counter_;
    }
}

void cartridge::cpu_cycles(int cycles) {
    switch (kind_) {
        case kind::fme7:
            if ((irq_control_ & 0x80) == 0) return;
            // The counter runs on with its interrupt disabled, and the interrupt comes as it wraps
            // from 0 to $FFFF.
            for (int c = 0; c < cycles; ++c)
                if (counter_-- == 0 && (irq_control_ & 0x01) != 0) irq_ = true;
            return;
        case kind::vrc2_4:
        case kind::vrc6:
            if ((irq_control_ & 0x02) == 0) return;
            for (int c = 0; c < cycles; ++c) {
                // Bit 2 clocks the counter every CPU cycle. Otherwise the prescaler divides by a
                // scanline's 341 dots, three to a cycle; keeping the remainder makes the steps
                // 114, 114 and 113 cycles, 341 for three lines.
                if ((irq_control_ & 0x04) != 0) {
                    vrc_clock();
                } else if ((prescaler_ -= 3) <= 0) {
                    prescaler_ += 341;
                    vrc_clock();
                }
            }
            return;
        case kind::namco163:
            // A 15-bit count up, with the enable in bit 15; it stops at $7FFF.
            if ((counter_ & 0x8000) == 0 || (counter_ & 0x7FFF) == 0x7FFF) return;
            // Clamped so that a long step cannot jump past $7FFF, the value that raises the
            // interrupt. Once there, the check above returns early, so an acknowledged interrupt
            // is not raised again until the counter is rewritten.
            counter_ = static_cast<std::uint16_t>(0x8000 | std::min<int>((counter_ & 0x7FFF) + cycles, 0x7FFF));
            if ((counter_ & 0x7FFF) == 0x7FFF) irq_ = true;
            return;
        default: return;
    }
}

void cartridge::scanline() {
    if (kind_ != kind::mmc3) return;
    // After a reload request, a latch of 8 loads on the first call and reaches zero on the ninth.
    // The count goes on while the interrupt is disabled.
    if (irq_counter_ == 0 || irq_reload_) {
        irq_counter_ = irq_latch_;
        irq_reload_ = false;
    } else {
        --irq_counter_;
    }
    if (irq_counter_ == 0 && irq_enabled_) irq_ = true;
}

bank_state cartridge::trace_state() const {
    bank_state s;
    s.window = windows_;
    if (kind_ == kind::mmc1) {
        s.shift = shift_;
        s.shift_count = static_cast<std::int8_t>(shift_count_);
    } else if (kind_ == kind::fme7) {
        // The trace numbers the bank commands 9 to 11 as 1 to 3, with 0 for a command that selects
        // no PRG window here.
        s.select = static_cast<std::int16_t>(command_ >= 9 && command_ <= 11 ? command_ - 8 : 0);
    } else if (kind_ == kind::mmc3 || kind_ == kind::dxrom || kind_ == kind::vrc2_4) {
        s.select = static_cast<std::int16_t>(kind_ == kind::dxrom ? select_ & 7 : select_);
        s.r6 = r6_;
        s.r7 = r7_;
    }
    return s;
}

}  // namespace kovrel
