// The words for a line's NES register, in node: reads and writes, the
// PPU's mirrors, and the bits of a value loaded just before and written to
// PPUCTRL or PPUMASK. The registers' names here stand in for the core's.
//
// usage: node --test web/test/hardware.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { registerWords } from "../hardware.js";

const names = new Map([
    [0x2000, { address: 0x2000, name: "PPUCTRL", what: "PPU control" }],
    [0x2001, { address: 0x2001, name: "PPUMASK", what: "PPU mask" }],
    [0x2006, { address: 0x2006, name: "PPUADDR", what: "the VRAM address, high byte first" }],
    [0x4016, { address: 0x4016, name: "JOY1", what: "controller 1" }],
]);
const registerAt = (a) => names.get(a >= 0x2000 && a < 0x4000 ? 0x2000 + (a & 7) : a) ?? null;
const line = (bytes, text) => `[00:8000]  ${bytes.padEnd(8)}  ${text}`;
// The core's facts of such a line (web_main.cpp's fact_at()): its addressing
// (2 immediate, 9 absolute), its access (1 read, 2 write, 3 both), its
// operand and its length.
const fact = (mode, access, operand, length) =>
    ((1 << 31) | (length << 28) | (length << 26) | (mode << 22) | (access << 20) | operand) >>> 0;
const abs = (access, address) => fact(9, access, address, 3);
const imm = (value) => fact(2, 0, value, 2);

test("a register is named with what the line does to it, and the bits a value loaded before it sets", () => {
    const cases = [
        [[line("8D 06 20", "STA $2006"), abs(2, 0x2006)], null, "STA $2006 writes PPUADDR: the VRAM address, high byte first."],
        [[line("AD 56 34", "LDA $3456"), abs(1, 0x3456)], null,
            "LDA $3456 reads PPUADDR (a mirror of $2006): the VRAM address, high byte first."],
        [[line("EE 16 40", "INC $4016"), abs(3, 0x4016)], null, "INC $4016 reads and writes JOY1: controller 1."],
        [[line("8D 00 20", "STA $2000"), abs(2, 0x2000)], [line("A9 B2", "LDA #$B2"), imm(0xb2)], "STA $2000 writes " +
            "PPUCTRL: PPU control. The LDA before it sets it to $B2: NMI at each vertical blank on; sprites 8×16; " +
            "background tiles at $1000; VRAM address +1 (across) per PPUDATA access; nametable $2800."],
        [[line("8E 01 20", "STX $2001"), abs(2, 0x2001)], [line("A2 1E", "LDX #$1E"), imm(0x1e)], "STX $2001 writes " +
            "PPUMASK: PPU mask. The LDX before it sets it to $1E: background shown; sprites shown; no colour emphasised."],
        [[line("8D 01 20", "STA $2001"), abs(2, 0x2001)], [line("A9 E9", "LDA #$E9"), imm(0xe9)], "STA $2001 writes " +
            "PPUMASK: PPU mask. The LDA before it sets it to $E9: background shown (not in the leftmost 8 pixels); " +
            "sprites hidden; greyscale; red and green and blue emphasised."],
        // A value loaded into another register says nothing of the bits.
        [[line("8D 00 20", "STA $2000"), abs(2, 0x2000)], [line("A2 80", "LDX #$80"), imm(0x80)],
            "STA $2000 writes PPUCTRL: PPU control."],
        [[line("8D 00 06", "STA $0600"), abs(2, 0x0600)], null, ""],
        [[line("A9 20", "LDA #$20"), imm(0x20)], null, ""],
        // A jump names an address, but reads nothing there.
        [[line("4C 00 20", "JMP $2000"), abs(0, 0x2000)], null, ""],
    ];
    for (const [[text, f], before, words] of cases) assert.equal(registerWords(text, f, before, registerAt), words, text);
});
