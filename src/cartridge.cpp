#include "cartridge.hpp"

#include <algorithm>

namespace kovrel {
namespace {

int wrap(int bank, int count) { return count > 0 ? ((bank % count) + count) % count : 0; }

}  // namespace

cartridge::cartridge(const prg_layout& layout, std::uint64_t chr_bytes) : layout_(layout) {
    switch (layout.mapper) {
        case 0: case 3: case 13: case 87: case 101: case 185: kind_ = kind::fixed; break;
        case 1: kind_ = kind::mmc1; break;
        case 2: kind_ = kind::uxrom; break;
        case 4: kind_ = kind::mmc3; break;
        case 7: kind_ = kind::axrom; break;
        case 11: kind_ = kind::color_dreams; break;
        case 34: kind_ = chr_bytes > 8192 ? kind::nina_001 : kind::bnrom; break;
        case 66: kind_ = kind::gxrom; break;
        case 71: kind_ = kind::camerica; break;
        case 79: kind_ = kind::nina_003; break;
        case 206: kind_ = kind::dxrom; break;
        default:
            kind_ = kind::fixed;
            not_known_ = "mapper " + std::to_string(layout.mapper);
            break;
    }
    if (layout.kind == board::unknown_board && not_known_.empty() && layout.banks8 > 0 && kind_ == kind::fixed)
        not_known_ = "mapper " + std::to_string(layout.mapper) + " with " + std::to_string(layout.prg_size / 1024) +
                     " KiB of PRG";
    switch (kind_) {
        case kind::fixed: place(layout.fixed); break;
        case kind::mmc1: place_mmc1(); break;
        case kind::mmc3:
        case kind::dxrom: place_mmc3(); break;
        case kind::uxrom:
        case kind::camerica: put_16k(0, -1); break;
        default: put_32k(0); break;
    }
}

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
    const int units = std::max((layout_.banks8 + 1) / 2, 1);
    const int lo = wrap(at8000, units) * 2;
    const int hi = (atc000 < 0 ? units - 1 : wrap(atc000, units)) * 2;
    place({lo, lo + 1, hi, hi + 1});
}

void cartridge::put_32k(int bank32) {
    const int units = std::max((layout_.banks8 + 3) / 4, 1);
    const int b = wrap(bank32, units) * 4;
    place({b, b + 1, b + 2, b + 3});
}

void cartridge::place_mmc1() {
    // Boards of 512 KiB take the high bit of their 16 KiB bank from the
    // first CHR register.
    const int outer = layout_.prg_size > 256 * 1024 ? (chr0_ & 0x10) : 0;
    const int bank = outer | (prg_ & 0x0F);
    switch ((control_ >> 2) & 3) {
        case 0:
        case 1: put_16k(bank & ~1, bank | 1); break;
        case 2: put_16k(outer, bank); break;
        default: put_16k(bank, outer | 0x0F); break;
    }
}

void cartridge::place_mmc3() {
    const int second_last = std::max(layout_.banks8 - 2, 0);
    const bool swapped = kind_ == kind::mmc3 && (select_ & 0x40) != 0;
    place({swapped ? second_last : r6_, r7_, swapped ? r6_ : second_last, layout_.banks8 - 1});
}

void cartridge::write(std::uint16_t address, std::uint8_t value, std::uint64_t cycle) {
    switch (kind_) {
        case kind::fixed: return;
        case kind::uxrom:
            if (address >= 0x8000) put_16k(value, -1);
            return;
        case kind::camerica:
            if (address >= 0xC000) put_16k(value, -1);
            return;
        case kind::axrom:
            if (address >= 0x8000) put_32k(value & 7);
            return;
        case kind::gxrom:
            if (address >= 0x8000) put_32k((value >> 4) & 3);
            return;
        case kind::color_dreams:
            if (address >= 0x8000) put_32k(value & 3);
            return;
        case kind::bnrom:
            if (address >= 0x8000) put_32k(value);
            return;
        case kind::nina_001:
            if (address == 0x7FFD) put_32k(value & 1);
            return;
        case kind::nina_003:
            if ((address & 0xE100) == 0x4100) put_32k((value >> 3) & 1);
            return;
        case kind::mmc1: {
            if (address < 0x8000) return;
            // The second write of a read-modify-write comes on the next
            // cycle, and the chip ignores it.
            const bool back_to_back = cycle == last_write_ + 1;
            last_write_ = cycle;
            if (back_to_back) return;
            if ((value & 0x80) != 0) {
                shift_ = 0;
                shift_count_ = 0;
                control_ |= 0x0C;
                place_mmc1();
                return;
            }
            shift_ = static_cast<std::uint8_t>((shift_ >> 1) | ((value & 1) << 4));
            if (++shift_count_ < 5) return;
            switch ((address >> 13) & 3) {
                case 0: control_ = shift_; break;
                case 1: chr0_ = shift_; break;
                case 2: break;
                default: prg_ = shift_; break;
            }
            shift_ = 0;
            shift_count_ = 0;
            place_mmc1();
            return;
        }
        case kind::mmc3:
        case kind::dxrom: {
            if (address < 0x8000) return;
            const bool odd = (address & 1) != 0;
            if (address < 0xA000) {
                if (!odd) {
                    select_ = kind_ == kind::dxrom ? static_cast<std::uint8_t>(value & 7) : value;
                } else if ((select_ & 7) == 6) {
                    r6_ = static_cast<std::uint8_t>(kind_ == kind::dxrom ? value & 0x0F : value & 0x3F);
                } else if ((select_ & 7) == 7) {
                    r7_ = static_cast<std::uint8_t>(kind_ == kind::dxrom ? value & 0x0F : value & 0x3F);
                }
                place_mmc3();
                return;
            }
            if (kind_ == kind::dxrom) return;
            if (address < 0xC000) {
                // Mirroring and the work RAM's protection: the run keeps the
                // RAM open, as most games expect of it.
            } else if (address < 0xE000) {
                if (odd) {
                    irq_counter_ = 0;
                    irq_reload_ = true;
                } else {
                    irq_latch_ = value;
                }
            } else {
                irq_enabled_ = odd;
                if (!odd) irq_ = false;
            }
            return;
        }
    }
}

void cartridge::scanline() {
    if (kind_ != kind::mmc3) return;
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
    } else if (kind_ == kind::mmc3 || kind_ == kind::dxrom) {
        s.select = kind_ == kind::mmc3 ? select_ : static_cast<std::int16_t>(select_ & 7);
        s.r6 = r6_;
        s.r7 = r7_;
    }
    return s;
}

}  // namespace kovrel
