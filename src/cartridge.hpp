// The cartridge as the console's run sees it: which 8 KiB bank of PRG each
// CPU window holds, how writes choose them, the work RAM, and the board's
// IRQ. Unlike the trace's bank_state it knows every value written, so it
// follows each board's registers whole (MMC1's modes, MMC3's IRQ counter);
// for the trace it gives the bank_state that a moment of the run stands for.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "prg_layout.hpp"

namespace kovrel {

class cartridge {
public:
    cartridge(const prg_layout& layout, std::uint64_t chr_bytes);

    // The 8 KiB bank of PRG in each window from $8000, or -1.
    const std::array<std::int16_t, 4>& windows() const { return windows_; }
    // Counts each change of the windows, so that a reader can tell cheaply
    // whether they moved.
    std::uint32_t epoch() const { return epoch_; }
    // A write the CPU makes to $4020-$FFFF; `cycle` tells MMC1 the
    // back-to-back writes of a read-modify-write apart.
    void write(std::uint16_t address, std::uint8_t value, std::uint64_t cycle);
    // A scanline as the PPU's address line A12 counts it while rendering.
    void scanline();
    // CPU cycles gone by, for the boards whose IRQ counts them.
    bool counts_cycles() const {
        return kind_ == kind::fme7 || kind_ == kind::vrc2_4 || kind_ == kind::vrc6 || kind_ == kind::namco163;
    }
    void cpu_cycles(int cycles);
    bool irq() const { return irq_; }
    // The moment's banks as the trace writes them.
    bank_state trace_state() const;
    // Empty where the run knows the board; else its name and number, as the
    // run's stop says it.
    const std::string& not_known() const { return not_known_; }

private:
    enum class kind : std::uint8_t {
        fixed,
        uxrom,
        camerica,
        mmc1,
        mmc3,
        dxrom,
        axrom,
        gxrom,
        color_dreams,
        bnrom,
        nina_001,
        nina_003,
        mmc2,
        mmc4,
        fme7,
        vrc2_4,
        vrc6,
        namco163,
    };

    prg_layout layout_;
    kind kind_ = kind::fixed;
    std::array<std::int16_t, 4> windows_{-1, -1, -1, -1};
    std::uint32_t epoch_ = 0;
    bool irq_ = false;
    std::string not_known_;
    // MMC1
    std::uint8_t shift_ = 0;
    int shift_count_ = 0;
    std::uint64_t last_write_ = ~std::uint64_t{0} - 1;
    std::uint8_t control_ = 0x0C;
    std::uint8_t chr0_ = 0;
    std::uint8_t prg_ = 0;
    // MMC3 and DxROM
    std::uint8_t select_ = 0;
    std::uint8_t r6_ = 0;
    std::uint8_t r7_ = 1;
    std::uint8_t irq_latch_ = 0;
    std::uint8_t irq_counter_ = 0;
    bool irq_reload_ = false;
    bool irq_enabled_ = false;
    // FME-7's command and IRQ counter; VRC4's and VRC6's IRQ (latch,
    // control, prescaler); Namco 163's counter.
    std::uint8_t command_ = 0;
    std::uint16_t counter_ = 0;
    std::uint8_t irq_control_ = 0;
    int prescaler_ = 341;
    std::array<int, 3> banks_{0, 1, 2};

    void write_simple(std::uint16_t address, std::uint8_t value);
    void write_mmc1(std::uint16_t address, std::uint8_t value, std::uint64_t cycle);
    void write_mmc3(std::uint16_t address, std::uint8_t value);
    void write_fme7(std::uint16_t address, std::uint8_t value);
    void write_vrc2_4(std::uint16_t address, std::uint8_t value);
    void write_vrc6(std::uint16_t address, std::uint8_t value);
    void write_namco163(std::uint16_t address, std::uint8_t value);
    void vrc_irq_write(int reg, std::uint8_t value);
    void vrc_clock();
    void place(std::array<int, 4> banks8);
    void put_16k(int at8000, int atc000);
    void put_32k(int bank32);
    void put_16k_pair(int bank16);
    void place_mmc1();
    void place_mmc3();
};

}  // namespace kovrel
