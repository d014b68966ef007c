// What a line does with the NES's registers, in words: the PPU's eight at
// $2000-$2007 (mirrored through $3FFF) and the APU's and I/O's at
// $4000-$4017, named as the core names them for the map's files; and, for a
// value loaded just before and written to PPUCTRL or PPUMASK, what its bits
// set. Read from the lines' text, as the program prints them.
import { hex } from "./labels.js";

const writes = new Set(["STA", "STX", "STY"]);
const changes = new Set(["INC", "DEC", "ASL", "LSR", "ROL", "ROR"]);

// {mnemonic, address} of a line whose operand is an absolute address
// ($hhhh, $hhhh,X or $hhhh,Y), or null.
export function absoluteOperand(text) {
    const m = /^\[[0-9A-F]{2,}:[0-9A-F]{4}\]  [0-9A-F ]{8}  ([A-Z]{3}) \$([0-9A-F]{4})(?:,[XY])?(?:\s|$)/.exec(text);
    return m ? { mnemonic: m[1], address: parseInt(m[2], 16) } : null;
}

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

// The words for `text`'s register, or "": `before` is the line before it,
// and `registerAt(address)` the core's {name, what} of a register.
export function registerWords(text, before, registerAt) {
    const operand = absoluteOperand(text);
    if (!operand) return "";
    const register = registerAt(operand.address);
    if (!register) return "";
    const { mnemonic, address } = operand;
    const doing = writes.has(mnemonic) ? "writes" : changes.has(mnemonic) ? "reads and writes" : "reads";
    const mirror = address !== register.address ? ` (a mirror of $${hex(register.address, 4)})` : "";
    let words = `${mnemonic} $${hex(address, 4)} ${doing} ${register.name}${mirror}: ${register.what}.`;
    // LDA #$hh before STA, LDX before STX, LDY before STY.
    const loaded = /^\[[0-9A-F]{2,}:[0-9A-F]{4}\]  [0-9A-F ]{8}  LD([AXY]) #\$([0-9A-F]{2})(?:\s|$)/.exec(before ?? "");
    if (loaded && mnemonic === `ST${loaded[1]}` && (register.name === "PPUCTRL" || register.name === "PPUMASK")) {
        const value = parseInt(loaded[2], 16);
        const bits = register.name === "PPUCTRL" ? controlBits(value) : maskBits(value);
        words += ` The LD${loaded[1]} before it sets it to $${hex(value, 2)}: ${bits}.`;
    }
    return words;
}
