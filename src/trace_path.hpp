// The state of one path through a program, as the trace follows it: what
// the registers, flags, pushes, RAM written and banks are known to hold,
// and what each instruction does to them. The trace's search (trace_explore)
// carries one along every path; where paths meet, they keep what they share.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "instruction_set.hpp"
#include "prg_layout.hpp"

namespace kovrel::tracing {

// A register's value as far as the path shows it: a constant, a byte loaded
// from a table in ROM at `base` indexed by X or Y, a byte read back from RAM
// this path wrote, or unknown.
//
// A byte read back from RAM is known only for the banks it selects (a bank
// number kept in RAM, then written to the mapper): an interrupt handler may
// write that RAM in between, so no branch is decided by it (a loop that
// waits for the NMI to clear a flag would seem never to end).
struct value {
    enum class kind : std::uint8_t { unknown, constant, table_byte, ram_byte };
    kind is = kind::unknown;
    std::uint8_t byte = 0;
    char index = 0;
    std::uint16_t base = 0;

    static value constant(int v) { return {kind::constant, static_cast<std::uint8_t>(v), 0, 0}; }
    static value table(std::uint16_t base, char index) { return {kind::table_byte, 0, index, base}; }
    static value read_back(int v) { return {kind::ram_byte, static_cast<std::uint8_t>(v), 0, 0}; }
    // The byte, where it is a constant; else -1.
    int known() const { return is == kind::constant ? byte : -1; }
    // The byte, where it is a constant or read back from RAM; else -1.
    int held() const { return is == kind::constant || is == kind::ram_byte ? byte : -1; }
    // `v`, known as well as this is.
    value like(int v) const { return is == kind::constant ? constant(v & 0xFF) : read_back(v & 0xFF); }
};

struct path_state {
    value a, x, y;
    std::int8_t c = -1, z = -1, n = -1, v = -1;  // -1: unknown
    std::array<value, 4> stack{};                // what the path pushed, the newest last
    std::uint8_t depth = 0;
    std::array<std::pair<std::uint16_t, value>, 8> ram{};  // RAM written on this path
    std::uint8_t ram_count = 0;
    bank_state banks;

    void set_zn(const value& r) {
        if (r.is == value::kind::constant) {
            z = r.byte == 0 ? 1 : 0;
            n = (r.byte & 0x80) != 0 ? 1 : 0;
        } else {
            z = n = -1;
        }
    }
    void push(const value& r) {
        if (depth == stack.size()) {
            std::move(stack.begin() + 1, stack.end(), stack.begin());
            --depth;
        }
        stack[depth++] = r;
    }
    value pop(bool& pulled_beyond) {
        if (depth == 0) {
            pulled_beyond = true;
            return {};
        }
        return stack[--depth];
    }
    value read_ram(std::uint16_t at) const {
        for (std::uint8_t i = 0; i < ram_count; ++i)
            if (ram[i].first == at) return ram[i].second;
        return {};
    }
    void write_ram(std::uint16_t at, const value& r) {
        for (std::uint8_t i = 0; i < ram_count; ++i)
            if (ram[i].first == at) {
                ram[i].second = r;
                return;
            }
        if (ram_count == ram.size()) {
            std::move(ram.begin() + 1, ram.end(), ram.begin());
            --ram_count;
        }
        ram[ram_count++] = {at, r};
    }
    void forget_ram(std::uint16_t from, std::uint16_t to) {
        std::uint8_t kept = 0;
        for (std::uint8_t i = 0; i < ram_count; ++i)
            if (ram[i].first < from || ram[i].first > to) ram[kept++] = ram[i];
        ram_count = kept;
    }
    // What a subroutine whose work is not followed may have changed.
    void forget_registers() {
        a = x = y = {};
        c = z = n = v = -1;
        ram_count = 0;
    }
};

bool same(const value& a, const value& b);

// Keeps in `into` what it shares with `other`; true when that lost something.
bool meet(path_state& into, const path_state& other);

// The states of paths, each kept once: nodes that paths reach with the same
// registers, flags, pushes, RAM and banks (most of them, in straight-line
// code) share one copy instead of holding one each.
class state_pool {
public:
    std::uint32_t intern(path_state s) {
        tidy(s);
        if (2 * (states_.size() + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash_of(s) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == empty) {
                slots_[at] = static_cast<std::uint32_t>(states_.size());
                states_.push_back(s);
                return slots_[at];
            }
            if (identical(states_[slots_[at]], s)) return slots_[at];
        }
    }
    const path_state& operator[](std::uint32_t i) const { return states_[i]; }

private:
    static constexpr std::uint32_t empty = 0xFFFFFFFF;

    // What is past the pushes and the RAM entries in use, and the fields an
    // unknown value does not use, are no part of the state.
    static void tidy(path_state& s) {
        const auto clear = [](value& v) {
            if (v.is == value::kind::unknown) v = {};
        };
        clear(s.a);
        clear(s.x);
        clear(s.y);
        for (std::size_t i = 0; i < s.stack.size(); ++i) {
            if (i >= s.depth) s.stack[i] = {};
            clear(s.stack[i]);
        }
        for (std::size_t i = 0; i < s.ram.size(); ++i) {
            if (i >= s.ram_count) s.ram[i] = {};
            clear(s.ram[i].second);
        }
    }
    static std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001B3ULL; }
    static std::uint64_t of(const value& v) {
        return static_cast<std::uint64_t>(v.is) | (std::uint64_t{v.byte} << 8) |
               (std::uint64_t{static_cast<std::uint8_t>(v.index)} << 16) | (std::uint64_t{v.base} << 24);
    }
    static std::uint64_t hash_of(const path_state& s) {
        std::uint64_t h = 0xCBF29CE484222325ULL;
        h = mix(mix(mix(h, of(s.a)), of(s.x)), of(s.y));
        h = mix(h, static_cast<std::uint8_t>(s.c) | (static_cast<std::uint8_t>(s.z) << 8) |
                       (static_cast<std::uint8_t>(s.n) << 16) |
                       (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s.v)) << 24));
        h = mix(h, s.depth | (s.ram_count << 8));
        for (std::uint8_t i = 0; i < s.depth; ++i) h = mix(h, of(s.stack[i]));
        for (std::uint8_t i = 0; i < s.ram_count; ++i)
            h = mix(h, of(s.ram[i].second) ^ (std::uint64_t{s.ram[i].first} << 48));
        h = mix(h, s.banks.key());
        h = mix(h, static_cast<std::uint16_t>(s.banks.r6) |
                       (static_cast<std::uint32_t>(static_cast<std::uint16_t>(s.banks.r7)) << 16));
        // A finish that lets every bit reach the low ones the slots are
        // chosen by (the banks sit in the high bits of theirs).
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDULL;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ULL;
        return h ^ (h >> 33);
    }
    static bool identical(const path_state& a, const path_state& b) {
        const auto same_value = [](const value& v, const value& w) {
            return v.is == w.is && v.byte == w.byte && v.index == w.index && v.base == w.base;
        };
        if (!same_value(a.a, b.a) || !same_value(a.x, b.x) || !same_value(a.y, b.y)) return false;
        if (a.c != b.c || a.z != b.z || a.n != b.n || a.v != b.v || a.depth != b.depth || a.ram_count != b.ram_count)
            return false;
        for (std::uint8_t i = 0; i < a.depth; ++i)
            if (!same_value(a.stack[i], b.stack[i])) return false;
        for (std::uint8_t i = 0; i < a.ram_count; ++i)
            if (a.ram[i].first != b.ram[i].first || !same_value(a.ram[i].second, b.ram[i].second)) return false;
        return a.banks == b.banks;
    }
    void grow() {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(64, 2 * slots_.size()), empty);
        const std::size_t mask = slots.size() - 1;
        for (std::uint32_t i = 0; i < states_.size(); ++i) {
            std::size_t at = hash_of(states_[i]) & mask;
            while (slots[at] != empty) at = (at + 1) & mask;
            slots[at] = i;
        }
        slots_ = std::move(slots);
    }

    std::vector<path_state> states_;
    std::vector<std::uint32_t> slots_;
};

// One instruction's effect on the registers, flags, stack, RAM and banks,
// from its opcode and operand bytes. `pulled_beyond` is set where it reads
// more of the stack than the path pushed (its caller's return address).
void apply(path_state& s, const prg_layout& layout, std::uint8_t opcode, std::uint8_t b1, std::uint8_t b2,
           bool& pulled_beyond);

// Whether a branch is taken: 1 or 0 where the flag it tests is known, -1
// where not.
int branch_taken(std::uint8_t opcode, const path_state& s);

// A write that switches the window the writing instruction sits in to a
// bank it names runs on in that bank, as the CPU does (AxROM's
// `STA $FF02 / JMP $9000`); to a bank it does not show, the code is
// taken to run on where it is, rather than nowhere.
inline void keep_window(bank_state& banks, std::uint16_t address, std::int16_t bank) {
    std::int16_t& now = banks.window[(address - 0x8000U) / 8192];
    if (now < 0) now = bank;
}

}  // namespace kovrel::tracing
