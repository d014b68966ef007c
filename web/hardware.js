// What a line does with the NES's registers, in words: the PPU's eight at
// $2000-$2007 (mirrored through $3FFF) and the APU's and I/O's at
// $4000-$4017, named as the core names them for the map's files; and, for a
// value loaded just before and written to PPUCTRL or PPUMASK, what its bits
// set. The address and what the instruction does with it are the core's
// facts of the line (flow.js); the mnemonic is quoted from its text.
import { factParts } from "./flow.js";
import { hex } from "./labels.js";

// The core's addressing modes that name an absolute address ($hhhh,
// $hhhh,X and $hhhh,Y), and immediate (#$hh).
const absolute = new Set([9, 10, 11]);
const immediate = 2;
const doings = [null, "reads", "writes", "reads and writes"];

// The mnemonic a listing line shows.
const mnemonicOf = (text) => /^\[[0-9A-F]{2,}:[0-9A-F]{4}\] {2}[0-9A-F ]{8} {2}([A-Z]{3})/.exec(text ?? "")?.[1] ?? "";

// The bits of a value written to PPUCTRL, in words.
function controlBits(v) {
    const on = (bit) => (v & bit) !== 0;
    return [
        `NMI at each vertical blank ${on(0x80) ? "on" : "off"}`,
        `sprites ${on(0x20) ? "8×16" : "8×8"}`,
        `background tiles at $${on(0x10) ? "1000" : "0000"}`,
        ...(on(0x20) ? [] : [`sprite tiles at $${on(0x08) ? "1000" : "0000"}`]),
        `VRAM address ${on(0x04) ? "+32 (down)" : "+1 (across)"} per PPUDATA access`,
        `nametable $${hex(0x2000 + (v & 3) * 0x400, 4)}`,
    ].join("; ");
}

// The bits of a value written to PPUMASK, in words.
function maskBits(v) {
    const on = (bit) => (v & bit) !== 0;
    const emphasis = [[0x20, "red"], [0x40, "green"], [0x80, "blue"]].filter(([bit]) => on(bit)).map(([, c]) => c);
    return [
        `background ${on(0x08) ? "shown" : "hidden"}${on(0x08) && !on(0x02) ? " (not in the leftmost 8 pixels)" : ""}`,
        `sprites ${on(0x10) ? "shown" : "hidden"}${on(0x10) && !on(0x04) ? " (not in the leftmost 8 pixels)" : ""}`,
        ...(on(0x01) ? ["greyscale"] : []),
        emphasis.length ? `${emphasis.join(" and ")} emphasised` : "no colour emphasised",
    ].join("; ");
}

// The words for the register of the line `text` with the core's facts
// `fact`, or "": `before` is the line before it as [text, fact], and
// `registerAt(address)` the core's {name, what} of a register.
export function registerWords(text, fact, before, registerAt) {
    const parts = factParts(fact);
    if (!parts || !absolute.has(parts.mode) || parts.held < parts.length || !doings[parts.access]) return "";
    const address = parts.operand;
    const register = registerAt(address);
    if (!register) return "";
    const mnemonic = mnemonicOf(text);
    const mirror = address !== register.address ? ` (a mirror of $${hex(register.address, 4)})` : "";
    let words = `${mnemonic} $${hex(address, 4)} ${doings[parts.access]} ${register.name}${mirror}: ${register.what}.`;
    // LDA #$hh before STA, LDX before STX, LDY before STY.
    const [beforeText, beforeFact] = before ?? [null, 0];
    const loaded = factParts(beforeFact);
    const load = mnemonicOf(beforeText);
    if (loaded?.mode === immediate && loaded.held === 2 && /^LD[AXY]$/.test(load) && mnemonic === `ST${load[2]}` &&
        (register.name === "PPUCTRL" || register.name === "PPUMASK")) {
        const value = loaded.operand;
        const bits = register.name === "PPUCTRL" ? controlBits(value) : maskBits(value);
        words += ` The ${load} before it sets it to $${hex(value, 2)}: ${bits}.`;
    }
    return words;
}
