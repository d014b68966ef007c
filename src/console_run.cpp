/*
 * Plays an NES cartridge image for a set number of frames and records what its code did: which PRG
 * bytes were fetched as code or read as data, where control entered by a transfer and in which
 * banks, and what code ran from RAM. The CPU drives everything. Its reads and writes come to the
 * console as bus calls, and its ticks move the cartridge, the APU and the PPU forward. The PPU's
 * frame count ends the run and picks the next buttons. There is no picture or sound, just the
 * flags, counters and interrupts a program can observe. Results gather in one run_facts, filled
 * partly during the run and partly at its end.
 */
#include "console_run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "cartridge.hpp"
#include "code_trace.hpp"
#include "cpu6502.hpp"
#include "ines_header.hpp"

namespace kovrel {
namespace {

// A frame is 341 * 262 = 89342 dots, and at three dots to a CPU cycle that is about 29781 cycles.
constexpr int dots_per_line = 341;
constexpr int lines_per_frame = 262;
constexpr int vblank_line = 241;
constexpr int prerender_line = 261;
// A PRG instruction is handed to the trace with at most this many sets of
// banks: enough for a routine run from each of a few banks, and a bound on
// what a ROM that switches on every instruction can make the run keep.
constexpr int entries_per_byte = 4;

// Buttons in the order a joypad shifts them out.
namespace button {
inline constexpr std::uint8_t a = 0x01, b = 0x02, select = 0x04, start = 0x08, up = 0x10, down = 0x20, left = 0x40,
                              right = 0x80;
}

// A first-time player: nothing at first, then Start now and then, and
// presses of A, B and the pad held for a while, each let go before the
// next so that a game sees it as new.
class player {
public:
    // The added constant gives seed 0 a nonzero state, which the shifts in below() need: from zero
    // they yield zero for ever. The multiplier is odd, so different seeds start from different
    // states.
    explicit player(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}

    // Meant to be called once a frame, since held_ counts calls. The call that picks a press
    // returns it too, so held_ = 3 keeps a button down for four frames.
    std::uint8_t next_frame(int frame) {
        if (frame < 30) return 0;
        if (held_ > 0) {
            --held_;
            return buttons_;
        }
        if (buttons_ != 0) {  // let go for a frame or three
            buttons_ = 0;
            // below(3) gives 0 to 2 further empty frames after this one. With buttons_ now 0, the
            // call after those goes straight to a new roll.
            held_ = static_cast<int>(below(3));
            return 0;
        }
        // Out of 100 rolls about 18 press Start, 2 press Select, 12 wait and 68 use the pad and
        // the fire buttons.
        const std::uint64_t roll = below(100);
        if (roll < 18) {
            buttons_ = button::start;
            held_ = 3;
        } else if (roll < 20) {
            buttons_ = button::select;
            held_ = 3;
        } else if (roll < 32) {
            buttons_ = 0;
            // A wait of 11 to 60 frames, this one included. No release follows it, as nothing is
            // down.
            held_ = 10 + static_cast<int>(below(50));
        } else {
            static constexpr std::array<std::uint8_t, 9> pads = {0,
                                                                 button::up,
                                                                 button::down,
                                                                 button::left,
                                                                 button::right,
                                                                 button::left,
                                                                 button::right,
                                                                 button::up | button::right,
                                                                 button::down | button::left};
            static constexpr std::array<std::uint8_t, 4> fire = {0, button::a, button::b, button::a | button::b};
            buttons_ = static_cast<std::uint8_t>(pads[below(pads.size())] | fire[below(fire.size())]);
            // Both tables hold a 0, so one draw in 36 would press nothing. It becomes A, and this
            // branch always presses something.
            if (buttons_ == 0) buttons_ = button::a;
            held_ = 3 + static_cast<int>(below(40));
        }
        return buttons_;
    }

private:
    std::uint64_t state_;
    std::uint8_t buttons_ = 0;
    int held_ = 0;

    // A 64-bit xorshift step, then the remainder. The order of draws decides the whole sequence,
    // so an added or removed call changes what a given seed plays. n must not be 0.
    std::uint64_t below(std::uint64_t n) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_ % n;
    }
};

// Indexed by the top five bits of a write to a channel's length register: $08 gives index 1, a
// count of 254.
constexpr std::array<std::uint8_t, 32> length_table = {10, 254, 20,  2,  40, 4,  80, 6,  160, 8,  60,
                                                       10, 14,  12,  26, 14, 12, 16, 24, 18,  48, 20,
                                                       96, 22,  192, 24, 72, 26, 16, 28, 32,  30};
// CPU cycles for one sample bit. A byte takes eight times as long, so index 0 means 428 * 8 = 3424
// cycles between reads.
constexpr std::array<int, 16> dmc_rates = {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54};

// The PRG the file holds, as far as the layout places it.
std::span<const std::uint8_t> prg_in(std::span<const std::uint8_t> file, const ines_header& header,
                                     const prg_layout& layout) {
    // subspan must not start past the end, so a PRG start beyond a short file is clamped and gives
    // an empty span.
    const std::span<const std::uint8_t> from = file.subspan(std::min<std::size_t>(header.prg_start, file.size()));
    return from.first(std::min<std::size_t>(from.size(), layout.prg_size));
}

// Serves as the bus of its own CPU, which is handed *this and calls back into read, write, tick,
// nmi and irq. It keeps views of the file and of the movie's buttons, and a reference to the
// facts, so these must outlive it.
class console {
public:
    console(std::span<const std::uint8_t> file, const ines_header& header, const prg_layout& layout,
            const run_options& options, run_facts& facts)
        : layout_(layout),
          cart_(layout, header.chr_bytes),
          player_(options.seed),
          press_(options.press_buttons),
          movie_(options.from_movie),
          movie_pad1_(options.movie_pad1),
          movie_pad2_(options.movie_pad2),
          facts_(facts),
          cpu_(*this),
          prg_(prg_in(file, header, layout)) {
        const std::uint64_t chr_at = header.chr_start();
        if (header.chr_bytes > 0 && chr_at < file.size()) {
            // At most the first 8 KB of CHR is loaded, and ppu_memory indexes it directly, so a
            // game that switches CHR banks still reads these bytes through $2007.
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>({header.chr_bytes, 8192, file.size() - chr_at}));
            std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(chr_at), n, chr_.begin());
        }
        // No CHR in the header means the cartridge has RAM there, and only then do writes through
        // $2007 reach it.
        chr_ram_ = header.chr_bytes == 0;
        counting_cart_ = cart_.counts_cycles();
        const std::uint8_t flags6 = file.size() > 6 ? file[6] : 0;
        // Bit 3 of the header's flags asks for four screens and outranks bit 0, the choice between
        // vertical and horizontal. The value is set here and stays for the whole run.
        mirroring_ = (flags6 & 0x08) != 0 ? 2 : (flags6 & 0x01) != 0 ? 1 : 0;
        // RAM as an old account of the console's power-on state has it (and
        // jsnes with it): $FF, but for four bytes.
        ram_.fill(0xFF);
        // -1 stands for no known source, because 0 is a valid PRG offset.
        ram_from_.fill(-1);
        wram_from_.fill(-1);
        ram_[0x008] = 0xF7;
        ram_[0x009] = 0xEF;
        ram_[0x00A] = 0xDF;
        ram_[0x00F] = 0xBF;
        // The tables are as long as the PRG actually present in the file, which may be less than
        // the layout places. read_prg checks against the same length before it indexes them.
        facts_.marks.assign(prg_.size(), 0);
        entry_count_.assign(prg_.size(), 0);
        // State ids count up from 0, so all ones matches none and the first entry at a byte is
        // looked at.
        last_state_.assign(prg_.size(), ~std::uint32_t{0});
        facts_.summary.board_not_known = cart_.not_known();
    }

    // The frame count is checked between instructions, so the last instruction may run a little
    // into the next frame. An opcode that jams the CPU ends the run early and is not counted as an
    // instruction, but the facts below are still gathered.
    void run(int frames) {
        cpu_.reset();
        next_buttons();
        while (frame_ < frames) {
            cpu_.step();
            if (cpu_.jammed) {
                std::array<char, 96> text{};
                std::snprintf(text.data(), text.size(), "the CPU stopped at $%04X on the opcode $%02X in frame %d",
                              cpu_.jam_at, cpu_.last_opcode, frame_ + 1);
                facts_.summary.stopped = text.data();
                break;
            }
            ++facts_.summary.instructions;
        }
        facts_.summary.frames = frame_;
        facts_.work_ram.assign(wram_.begin(), wram_.end());
        facts_.summary.ran = true;
        gather_ram_runs(ram_code_seen_, ram_from_, 0x0000);
        gather_ram_runs(wram_code_seen_, wram_from_, 0x6000);
        for (const std::uint8_t m : facts_.marks) facts_.summary.starts += (m & mark::opcode) != 0 ? 1 : 0;
    }

    // The bus, as the CPU calls it.
    std::uint8_t read(std::uint16_t address, read_kind why) {
        // Reads leave their value in open_bus_, and addresses with nothing behind them return
        // whatever was there last. PRG is tested first as it serves most fetches.
        if (address >= 0x8000) return open_bus_ = read_prg(address, why);
        if (why == read_kind::opcode || why == read_kind::operand) note_ram_code(address, why == read_kind::opcode);
        if (why == read_kind::vector) {
            // Where a vector leads does not follow from the instruction run last, so the next
            // fetch from PRG counts as an entry with no predecessor.
            code_next_ = -1;
            last_opcode_at_ = -1;
        }
        // The 2 KB of RAM repeats four times below $2000: $0805 is the same byte as $0005.
        if (address < 0x2000) return open_bus_ = ram_[address & 0x7FF];
        if (address < 0x4000) return open_bus_ = read_ppu(address & 7);
        if (address == 0x4015) return open_bus_ = read_apu_status();
        if (address == 0x4016 || address == 0x4017) return open_bus_ = read_pad(address == 0x4016);
        if (address >= 0x6000) return open_bus_ = wram_[address & 0x1FFF];
        return open_bus_;
    }

    void write(std::uint16_t address, std::uint8_t value) {
        open_bus_ = value;
        // Counted for RAM and registers too, since the count orders the writes that fall between
        // two ticks.
        ++writes_this_step_;
        if (address < 0x2000) {
            ram_[address & 0x7FF] = value;
            // The source is stored anew with every write, so an old source cannot outlive the byte
            // it described.
            ram_from_[address & 0x7FF] = copied_from(value);
        } else if (address < 0x4000) {
            write_ppu(address & 7, value);
        } else if (address < 0x4020) {
            write_io(address, value);
        } else {
            if (address >= 0x6000 && address < 0x8000) {
                wram_[address & 0x1FFF] = value;
                wram_from_[address & 0x1FFF] = copied_from(value);
            }
            // The stamp rises from write to write even when the clock has not moved: at cycle 100
            // the first two writes get 801 and 802, and the first write a cycle later gets 809.
            // The cartridge can thus tell writes close together from writes further apart. Work
            // RAM writes are passed on as well.
            cart_.write(address, value, cycles_ * 8 + writes_this_step_);
        }
    }

    // The one place where time passes. The parts catch up in a block after the fact, so each must
    // find the events that lie inside the span it is given. The PPU runs three dots for each CPU
    // cycle.
    void tick(int cycles) {
        cycles_ += static_cast<std::uint64_t>(cycles);
        writes_this_step_ = 0;
        if (counting_cart_) cart_.cpu_cycles(cycles);
        step_apu(cycles);
        step_ppu(cycles * 3);
    }

    // Taking the edge clears it, so one vertical blank gives one NMI. Unlike this, irq() is a
    // level: it stays true until the program silences its source.
    bool nmi() {
        const bool edge = nmi_edge_;
        nmi_edge_ = false;
        return edge;
    }
    bool irq() const { return cart_.irq() || frame_irq_ || dmc_irq_; }

private:
    prg_layout layout_;
    cartridge cart_;
    player player_;
    bool press_;
    bool movie_;
    std::span<const std::uint8_t> movie_pad1_;
    std::span<const std::uint8_t> movie_pad2_;
    run_facts& facts_;
    cpu6502<console> cpu_;
    // A view into the caller's file, and what PRG offsets are counted in throughout.
    std::span<const std::uint8_t> prg_;

    std::array<std::uint8_t, 2048> ram_{};
    std::array<std::uint8_t, 8192> wram_{};
    // Bit 0 is set where an opcode was fetched, bit 1 where an operand was. The two arrays after
    // these hold the PRG offset each byte was copied from, or -1.
    std::array<std::uint8_t, 2048> ram_code_seen_{};
    std::array<std::uint8_t, 8192> wram_code_seen_{};
    std::array<std::int32_t, 2048> ram_from_{};
    std::array<std::int32_t, 8192> wram_from_{};
    // The PRG byte the run read as data last, its value, and when.
    std::int32_t last_read_at_ = -1;
    std::uint8_t last_read_value_ = 0;
    std::uint64_t last_read_step_ = 0;
    std::uint8_t open_bus_ = 0;
    bool counting_cart_ = false;  // the board's IRQ counts CPU cycles
    std::uint64_t cycles_ = 0;
    std::uint64_t writes_this_step_ = 0;

    // What the trace is handed: the banks of each moment, kept once.
    std::unordered_map<std::uint64_t, std::uint32_t> state_ids_;
    // Keys are a state id in the upper half and a PRG offset in the lower.
    std::unordered_set<std::uint64_t> entries_seen_;
    std::vector<std::uint8_t> entry_count_;
    // The state each byte was last entered in, a shortcut that spares most entries the hash
    // lookup.
    std::vector<std::uint32_t> last_state_;
    std::uint32_t state_epoch_ = ~std::uint32_t{0};
    std::uint32_t state_id_ = 0;
    // Where the next instruction starts if none of them transfers, and the
    // banks it was fetched in.
    int code_next_ = -1;
    std::int32_t last_opcode_at_ = -1;  // the PRG offset of the instruction run last, or -1
    std::uint32_t code_epoch_ = 0;

    // The PPU, as far as the CPU sees it.
    std::uint8_t ctrl_ = 0, mask_ = 0, status_ = 0, oam_addr_ = 0, ppu_latch_ = 0, read_buffer_ = 0;
    // v_ is the address $2007 uses. t_ is assembled by writes to $2000, $2005 and $2006, and w_
    // tells the first write of a pair from the second.
    std::uint16_t v_ = 0, t_ = 0;
    bool w_ = false;
    std::array<std::uint8_t, 256> oam_{};
    std::array<std::uint8_t, 4096> vram_{};
    std::array<std::uint8_t, 32> palette_{};
    std::array<std::uint8_t, 8192> chr_{};
    bool chr_ram_ = false;
    int mirroring_ = 0;  // 0 horizontal, 1 vertical, 2 four screens
    int line_ = 0, dot_ = 0, frame_ = 0;
    bool nmi_edge_ = false;

    // The APU's counters and interrupts.
    std::array<std::uint8_t, 4> length_{};
    std::array<bool, 4> halt_{};
    std::uint8_t enabled_ = 0;
    bool five_step_ = false, irq_inhibit_ = false, frame_irq_ = false;
    // CPU cycles since the frame sequence last began.
    int sequencer_ = 0;
    bool dmc_irq_enabled_ = false, dmc_loop_ = false, dmc_irq_ = false;
    int dmc_rate_ = dmc_rates[0];
    std::uint16_t dmc_start_ = 0xC000, dmc_address_ = 0xC000;
    int dmc_length_ = 1, dmc_left_ = 0, dmc_timer_ = 0;

    // The joypads.
    std::uint8_t buttons_ = 0, buttons2_ = 0, pad_shift_ = 0, pad2_shift_ = 0;

    // A movie takes precedence over the simulated player. Beyond its last frame a movie presses
    // nothing, and the second pad is only ever pressed by a movie.
    void next_buttons() {
        if (movie_) {
            const auto f = static_cast<std::size_t>(frame_);
            buttons_ = f < movie_pad1_.size() ? movie_pad1_[f] : 0;
            buttons2_ = f < movie_pad2_.size() ? movie_pad2_[f] : 0;
        } else if (press_) {
            buttons_ = player_.next_frame(frame_);
        }
    }
    bool strobe_ = false;

    std::uint8_t read_prg(std::uint16_t address, read_kind why) {
        // Four windows of 8 KB cover $8000 to $FFFF. $C123 lies in window 2, and with bank 5 there
        // the offset is 5 * 8192 + $123 = 41251.
        const int window = (address - 0x8000) >> 13;
        const int bank = cart_.windows()[static_cast<std::size_t>(window)];
        // A negative bank has no PRG offset to mark, so the read is treated as open bus. The same
        // goes for an offset past the end of a short file.
        if (bank < 0) return open_bus_;
        const std::size_t at = static_cast<std::size_t>(bank) * 8192 + (address & 0x1FFF);
        if (at >= prg_.size()) return open_bus_;
        // Code marks carry the window of the latest fetch. The old window bits are cleared first,
        // or two windows would be merged into a third.
        const auto seen = static_cast<std::uint8_t>(window << 2);
        std::uint8_t& m = facts_.marks[at];
        switch (why) {
            case read_kind::opcode:
                m = static_cast<std::uint8_t>((m & ~mark::window_bits) | seen | mark::code | mark::opcode);
                // Straight on from the instruction before, in the same
                // banks, the trace gets here by following that one.
                if (address != code_next_ || cart_.epoch() != code_epoch_) note_entry(at, address);
                // Operand fetches push this on, so after a two-byte instruction at $8000 it is
                // $8002. A taken branch or jump fetches elsewhere and becomes an entry.
                code_next_ = address + 1;
                // Must come after note_entry, which stores the old value as the instruction
                // control came from.
                last_opcode_at_ = static_cast<std::int32_t>(at);
                code_epoch_ = cart_.epoch();
                break;
            case read_kind::operand:
                m = static_cast<std::uint8_t>((m & ~mark::window_bits) | seen | mark::code);
                code_next_ = address + 1;
                break;
            default:
                // Added to the bits already there, so a byte both run and read carries both marks.
                m = static_cast<std::uint8_t>(m | mark::data);
                last_read_at_ = static_cast<std::int32_t>(at);
                last_read_value_ = prg_[at];
                // The instruction count serves as a clock here, and copied_from compares it with
                // the count at the store.
                last_read_step_ = facts_.summary.instructions;
                if (why == read_kind::vector) {
                    code_next_ = -1;
                    last_opcode_at_ = -1;
                }
                break;
        }
        return prg_[at];
    }

    void note_entry(std::size_t at, std::uint16_t address) {
        // The common case, a loop or call repeated in unchanged banks, ends here without touching
        // the hash tables.
        if (cart_.epoch() == state_epoch_ && last_state_[at] == state_id_) return;
        new_entry(at, address);
    }

    // Kept out of the fetch, which runs for every instruction.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void
    new_entry(std::size_t at, std::uint16_t address) {
        if (cart_.epoch() != state_epoch_) {
            state_epoch_ = cart_.epoch();
            const std::array<std::int16_t, 4>& w = cart_.windows();
            // Packs the four banks into one key: 0, 1, 6, 7 becomes $0000000100060007. The cast to
            // 16 bits keeps a negative bank from spreading ones over its neighbours.
            const std::uint64_t key = std::accumulate(
                w.begin(), w.end(), std::uint64_t{0},
                [](std::uint64_t k, std::int16_t b) { return (k << 16) | static_cast<std::uint16_t>(b); });
            // The size is taken before the insertion, so new sets of banks are numbered 0, 1, 2. A
            // set met before keeps its number.
            state_id_ = state_ids_.try_emplace(key, static_cast<std::uint32_t>(state_ids_.size())).first->second;
        }
        // The epoch can move while the banks end up as they were, so the id is compared again now
        // that it is current.
        if (last_state_[at] == state_id_) return;
        last_state_[at] = state_id_;
        // last_state_ is already updated, so a byte at its limit still takes the quick way out
        // while the banks stay put.
        if (entry_count_[at] >= entries_per_byte) return;
        // last_state_ remembers one state only. Code entered from banks A, B, A would pass it
        // three times, and the set stops the third.
        if (!entries_seen_.insert((std::uint64_t{state_id_} << 32) | at).second) return;
        ++entry_count_[at];
        facts_.entries.push_back({static_cast<std::uint32_t>(at), address, cart_.trace_state(), last_opcode_at_});
    }

    // Code in RAM breaks the chain of PRG instructions: the next opcode fetched from PRG is an
    // entry with no predecessor. ram_code counts different bytes, not fetches, so a loop in RAM
    // adds its opcodes once. Fetches from $2000 to $5FFF break the chain but are not recorded.
    void note_ram_code(std::uint16_t address, bool opcode) {
        code_next_ = -1;
        last_opcode_at_ = -1;
        std::uint8_t* seen = address < 0x2000                        ? &ram_code_seen_[address & 0x7FF]
                             : address >= 0x6000 && address < 0x8000 ? &wram_code_seen_[address & 0x1FFF]
                                                                     : nullptr;
        if (seen == nullptr) return;
        if (opcode && (*seen & 1) == 0) ++facts_.summary.ram_code;
        *seen = static_cast<std::uint8_t>(*seen | (opcode ? 1 : 2));
    }

    // Where a byte stored in RAM came from: the PRG byte the instruction
    // before loaded, where it holds the same value.
    std::int32_t copied_from(std::uint8_t value) const {
        // A load in one instruction and a store in the next are 1 apart on the instruction count.
        // With another instruction between them the distance is 2 and the link is dropped. A value
        // changed on the way fails the comparison.
        return last_read_at_ >= 0 && value == last_read_value_ && facts_.summary.instructions - last_read_step_ <= 1
                   ? last_read_at_
                   : -1;
    }

    // The stretches of RAM run as code, with where each was copied from.
    template <std::size_t n>
    void gather_ram_runs(const std::array<std::uint8_t, n>& seen, const std::array<std::int32_t, n>& from,
                         std::uint16_t base) {
        // A run is a stretch of neighbouring bytes fetched as opcode or operand. It gets a source
        // only if its bytes came from consecutive PRG offsets: three bytes from 500, 501 and 502
        // give 500, while 500, 501 and 700 give -1.
        for (std::size_t i = 0; i < n;) {
            if (seen[i] == 0) {
                ++i;
                continue;
            }
            std::size_t end = i;
            bool copied = from[i] >= 0;
            while (end < n && seen[end] != 0) {
                copied = copied && from[end] == from[i] + static_cast<std::int32_t>(end - i);
                ++end;
            }
            facts_.summary.ram_runs.push_back({static_cast<std::uint16_t>(base + i),
                                               static_cast<std::uint16_t>(end - i),
                                               copied ? std::int64_t{from[i]} : -1});
            i = end;
        }
    }

    // PPU memory: CHR, the name tables with their mirroring, the palette.
    std::uint8_t& ppu_memory(std::uint16_t address) {
        // Returns a reference so that reads and writes share one mapping. Addresses repeat every
        // 16 KB.
        address &= 0x3FFF;
        if (address < 0x2000) return chr_[address];
        if (address >= 0x3F00) {
            std::uint16_t i = address & 0x1F;
            // The first colour of each sprite palette is the same cell as that of the background
            // palette: $3F14 becomes index $04.
            if ((i & 0x13) == 0x10) i &= 0x0F;
            return palette_[i];
        }
        const std::uint16_t a = address & 0x0FFF;
        const std::uint16_t table = a >> 10;
        const std::uint16_t in = a & 0x3FF;
        // Vertical mirroring keeps the low bit of the table number, so $2800 shares memory with
        // $2000. Horizontal keeps the high bit, so $2400 does. Four screens use all 4 KB.
        const std::uint16_t at = mirroring_ == 2   ? a
                                 : mirroring_ == 1 ? ((table & 1) << 10) | in
                                                   : ((table >> 1) << 10) | in;
        return vram_[at];
    }

    // Reading is not free of effects: registers 2 and 7 change state, so a read must happen
    // exactly once for each CPU access.
    std::uint8_t read_ppu(int reg) {
        switch (reg) {
            case 2: {
                const auto r = static_cast<std::uint8_t>((status_ & 0xE0) | (ppu_latch_ & 0x1F));
                // Reading the status clears the vertical blank flag and makes the next write to
                // $2005 or $2006 the first of its pair.
                status_ &= 0x7F;
                w_ = false;
                return ppu_latch_ = r;
            }
            case 4: return ppu_latch_ = oam_[oam_addr_];
            case 7: {
                std::uint8_t r = 0;
                if ((v_ & 0x3FFF) >= 0x3F00) {
                    r = ppu_memory(v_);
                    // Palette reads are immediate, but the buffer still fills, from the name table
                    // lying under the palette: $3F00 loads it from $2F00.
                    read_buffer_ = ppu_memory(static_cast<std::uint16_t>(v_ - 0x1000));
                } else {
                    // Other reads come one late: after setting an address, the first read returns
                    // the old buffer and the second the byte at that address.
                    r = read_buffer_;
                    read_buffer_ = ppu_memory(v_);
                }
                v_ = static_cast<std::uint16_t>((v_ + ((ctrl_ & 0x04) != 0 ? 32 : 1)) & 0x7FFF);
                return ppu_latch_ = r;
            }
            default: return ppu_latch_;
        }
    }

    void write_ppu(int reg, std::uint8_t value) {
        ppu_latch_ = value;
        switch (reg) {
            case 0:
                // NMI enabled during vertical blank comes at once.
                if ((ctrl_ & 0x80) == 0 && (value & 0x80) != 0 && (status_ & 0x80) != 0) nmi_edge_ = true;
                ctrl_ = value;
                // The low two bits choose the name table and go to bits 10 and 11 of t_.
                t_ = static_cast<std::uint16_t>((t_ & 0x73FF) | ((value & 3) << 10));
                break;
            case 1: mask_ = value; break;
            case 3: oam_addr_ = value; break;
            case 4: oam_[oam_addr_++] = value; break;
            case 5:
                if (!w_) {
                    t_ = static_cast<std::uint16_t>((t_ & 0x7FE0) | (value >> 3));
                } else {
                    t_ = static_cast<std::uint16_t>((t_ & 0x0C1F) | ((value & 7) << 12) | ((value >> 3) << 5));
                }
                w_ = !w_;
                break;
            case 6:
                if (!w_) {
                    // Takes six bits and clears bit 14. Writing $21 and then $08 leads to $2108.
                    t_ = static_cast<std::uint16_t>((t_ & 0x00FF) | ((value & 0x3F) << 8));
                } else {
                    t_ = static_cast<std::uint16_t>((t_ & 0x7F00) | value);
                    // Only the second write moves the address in use, so a half-finished pair does
                    // not disturb $2007.
                    v_ = t_;
                }
                w_ = !w_;
                break;
            case 7: {
                const std::uint16_t at = v_ & 0x3FFF;
                // Writes to CHR ROM are dropped, but the address moves on as it does for any
                // other.
                if (at >= 0x2000 || chr_ram_) ppu_memory(at) = value;
                v_ = static_cast<std::uint16_t>((v_ + ((ctrl_ & 0x04) != 0 ? 32 : 1)) & 0x7FFF);
                break;
            }
            default: break;
        }
    }

    bool rendering() const { return (mask_ & 0x18) != 0; }

    // What happens on a line between two of its dots, `from` included and
    // `to` not.
    void line_events(int from, int to) {
        // With one end included and the other not, a dot on the border of two steps is seen once,
        // not twice or never.
        const auto at = [&](int dot) { return from <= dot && dot < to; };
        if (line_ == vblank_line && at(1)) {
            // The flag is raised whether or not NMI is enabled, as programs may poll it instead.
            status_ |= 0x80;
            if ((ctrl_ & 0x80) != 0) nmi_edge_ = true;
        } else if (line_ == prerender_line && at(1)) {
            // Clears vertical blank, sprite 0 hit and overflow together, before the next frame's
            // first line.
            status_ &= 0x1F;
        }
        // The clock for boards that count scanlines: 240 visible lines and the one before them,
        // 241 in a frame while rendering stays on.
        if ((line_ < 240 || line_ == prerender_line) && at(260) && rendering()) cart_.scanline();
        // Sprite 0 is taken to hit where it stands, with background and
        // sprites both shown.
        if ((mask_ & 0x18) == 0x18 && oam_[0] < 239 && line_ == oam_[0] + 1 && at(std::min(oam_[3] + 1, 254)))
            status_ |= 0x40;
    }

    void step_ppu(int dots) {
        while (dots > 0) {
            // Steps stop at the end of a line because line_events looks at one line only. Six dots
            // from dot 339 become two on this line and four on the next.
            const int step = std::min(dots, dots_per_line - dot_);
            line_events(dot_, dot_ + step);
            dot_ += step;
            dots -= step;
            if (dot_ < dots_per_line) continue;
            dot_ = 0;
            if (++line_ == lines_per_frame) {
                line_ = 0;
                ++frame_;
                // Odd frames are a dot short while rendering.
                if ((frame_ & 1) != 0 && rendering()) dot_ = 1;
                // Must follow ++frame_, which is the index into the movie.
                next_buttons();
            }
        }
    }

    // Length counters and the frame sequencer's interrupt; the DMC's bytes
    // and its interrupt.
    void step_apu(int cycles) {
        step_frame_counter(cycles);
        if (dmc_left_ > 0) step_dmc(cycles);
    }

    void step_frame_counter(int cycles) {
        const int before = sequencer_;
        sequencer_ += cycles;
        // True when this step passed the given cycle, the end included and the start not. A write
        // to $4017 sets the count to 0, so the full sequence follows.
        const auto reached = [&](int cycle) { return before < cycle && cycle <= sequencer_; };
        if (!five_step_) {
            if (reached(14913)) clock_lengths();
            if (reached(29829)) {
                clock_lengths();
                // Stays set until $4015 is read or $4017 inhibits it. The five-step sequence never
                // sets it.
                if (!irq_inhibit_) frame_irq_ = true;
            }
            // Subtracts rather than zeroes, to keep the cycles that ran over: 29832 becomes 2.
            if (sequencer_ >= 29830) sequencer_ -= 29830;
        } else {
            if (reached(14913) || reached(37281)) clock_lengths();
            if (sequencer_ >= 37282) sequencer_ -= 37282;
        }
    }

    // The DMC reads its sample from PRG a byte at a time: data.
    void step_dmc(int cycles) {
        dmc_timer_ -= cycles;
        while (dmc_timer_ <= 0 && dmc_left_ > 0) {
            // Added to what is left, so lateness does not build up: at rate 54, a timer at -3
            // becomes 429. One long tick, such as that of OAM DMA, can fetch more than one byte.
            dmc_timer_ += dmc_rate_ * 8;
            (void)read(dmc_address_, read_kind::data);
            // After $FFFF the sample goes on at $8000, so the read stays within PRG.
            dmc_address_ = dmc_address_ == 0xFFFF ? 0x8000 : static_cast<std::uint16_t>(dmc_address_ + 1);
            if (--dmc_left_ > 0) continue;
            if (dmc_loop_) {
                restart_dmc();
            } else if (dmc_irq_enabled_) {
                dmc_irq_ = true;
            }
        }
    }

    void clock_lengths() {
        for (std::size_t i = 0; i < 4; ++i)
            if (length_[i] > 0 && !halt_[i]) --length_[i];
    }

    // The first byte is read after a full byte's time, not at once.
    void restart_dmc() {
        dmc_address_ = dmc_start_;
        dmc_left_ = dmc_length_;
        dmc_timer_ = dmc_rate_ * 8;
    }

    std::uint8_t read_apu_status() {
        std::uint8_t r = 0;
        for (std::size_t i = 0; i < 4; ++i)
            if (length_[i] > 0) r = static_cast<std::uint8_t>(r | (1U << i));
        if (dmc_left_ > 0) r |= 0x10;
        if (frame_irq_) r |= 0x40;
        if (dmc_irq_) r |= 0x80;
        // Reading acknowledges the frame interrupt but not the DMC's, which a write to $4015 or to
        // $4010 with its top bit clear ends.
        frame_irq_ = false;
        return static_cast<std::uint8_t>(r | (open_bus_ & 0x20));
    }

    std::uint8_t read_pad(bool first) {
        std::uint8_t& shift = first ? pad_shift_ : pad2_shift_;
        const std::uint8_t pressed = first ? buttons_ : buttons2_;
        const std::uint8_t bit = strobe_ ? (pressed & 1) : (shift & 1);
        // Ones are shifted in from the top, so reads after the eighth return 1. With A and Start
        // held the reads are 1, 0, 0, 1, 0, 0, 0, 0, then ones. While the strobe is on nothing
        // shifts, and A is returned each time.
        if (!strobe_) shift = static_cast<std::uint8_t>((shift >> 1) | 0x80);
        // Port 2 has a Zapper aimed away from the screen (its light bit set),
        // as jsnes has it: games that look for one go into that code too.
        return static_cast<std::uint8_t>((open_bus_ & 0xE0) | bit | (first ? 0 : 0x08));
    }

    void write_io(std::uint16_t address, std::uint8_t value) {
        switch (address) {
            case 0x4000: halt_[0] = (value & 0x20) != 0; break;
            case 0x4004: halt_[1] = (value & 0x20) != 0; break;
            // The triangle has its halt flag in bit 7, where the others have it in bit 5.
            case 0x4008: halt_[2] = (value & 0x80) != 0; break;
            case 0x400C: halt_[3] = (value & 0x20) != 0; break;
            case 0x4003:
            case 0x4007:
            case 0x400B:
            case 0x400F: {
                // The registers lie four apart, so $400B gives channel 2. A channel switched off
                // in $4015 ignores the load.
                const std::size_t i = (address - 0x4003U) / 4;
                if ((enabled_ & (1U << i)) != 0) length_[i] = length_table[value >> 3];
                break;
            }
            case 0x4010:
                dmc_irq_enabled_ = (value & 0x80) != 0;
                if (!dmc_irq_enabled_) dmc_irq_ = false;
                dmc_loop_ = (value & 0x40) != 0;
                dmc_rate_ = dmc_rates[value & 0x0F];
                break;
            // Samples start on 64-byte steps from $C000 up to $FFC0, and their lengths run from 1
            // to 4081 bytes.
            case 0x4012: dmc_start_ = static_cast<std::uint16_t>(0xC000 + value * 64); break;
            case 0x4013: dmc_length_ = value * 16 + 1; break;
            // The source goes through read, so a page in PRG is marked as data. Writing starts at
            // oam_addr_ and wraps at 256, leaving that register unchanged.
            case 0x4014: {
                // OAM DMA: a page copied while the CPU waits.
                for (int i = 0; i < 256; ++i)
                    oam_[static_cast<std::uint8_t>(oam_addr_ + i)] =
                        read(static_cast<std::uint16_t>((value << 8) | i), read_kind::data);
                // Takes one cycle more when the cycle count is odd: 513 or 514.
                tick(513 + static_cast<int>(cycles_ & 1));
                break;
            }
            case 0x4015:
                enabled_ = value;
                for (std::size_t i = 0; i < 4; ++i)
                    if ((value & (1U << i)) == 0) length_[i] = 0;
                dmc_irq_ = false;
                if ((value & 0x10) == 0) {
                    dmc_left_ = 0;
                } else if (dmc_left_ == 0) {
                    // Only a sample that has run out starts again. Setting the bit while one plays
                    // leaves it alone.
                    restart_dmc();
                }
                break;
            case 0x4016:
                strobe_ = (value & 1) != 0;
                // Buttons are copied on either strobe value, so the usual write of 1 and then 0
                // leaves the shift registers loaded for reading.
                pad_shift_ = buttons_;
                pad2_shift_ = buttons2_;
                break;
            case 0x4017:
                five_step_ = (value & 0x80) != 0;
                irq_inhibit_ = (value & 0x40) != 0;
                if (irq_inhibit_) frame_irq_ = false;
                sequencer_ = 0;
                // Choosing the five-step sequence clocks the lengths at once, ahead of its first
                // regular step.
                if (five_step_) clock_lengths();
                break;
            default: break;
        }
    }
};

}  // namespace

// The facts are made here and filled through a reference while the console runs. Without PRG no
// console is built, and the reason is left in the summary.
run_facts run_console(std::span<const std::uint8_t> file, const run_options& options) {
    run_facts facts;
    facts.summary.asked = options;
    const ines_header header = read_ines_header(file);
    // The sizes are unsigned, so the comparison keeps a start beyond the file from wrapping to a
    // huge count.
    const std::uint64_t prg_in_file = file.size() > header.prg_start ? file.size() - header.prg_start : 0;
    const prg_layout layout = place_prg(header, prg_in_file);
    if (layout.prg_size == 0) {
        facts.summary.stopped = "the file holds no PRG";
        return facts;
    }
    // The console is large (its memories): kept off the stack.
    const auto machine = std::make_unique<console>(file, header, layout, options, facts);
    // A negative frame count is treated as 0: the CPU is reset but runs no instruction.
    machine->run(std::max(options.frames, 0));
    return facts;
}

}  // namespace kovrel
