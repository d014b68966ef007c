// Where the CPU goes from a line of the listing, from the core's facts of
// the line, and where an address the CPU sees lies in the file.
//
// A branch's operand is its offset byte as stored; JMP and JSR with an
// absolute operand name an address the CPU sees. Where that is in the file
// is the core's answer (the header's `layout`, as the trace places PRG):
// the 8 KiB bank each of the four windows from $8000 holds whatever the code
// does, or -1 where the mapper switches it, and the size of the banks it
// switches there (8, 16 or 32 KiB).

const windowBytes = 8192;

// The parts of a line's facts (web_main.cpp's fact_at()).
export function factParts(fact) {
    if (fact >>> 31 === 0) return null;
    return { length: (fact >>> 28) & 3, held: (fact >>> 26) & 3, mode: (fact >>> 22) & 15, access: (fact >>> 20) & 3,
        flow: (fact >>> 16) & 15, operand: fact & 0xffff };
}

// The flows of the core's `transfer`, in its order.
const flows = ["none", "branch", "jump", "jumpIndirect", "call", "return", "returnFromInterrupt", "brk"];

// What a line does to the flow, from its facts: {branch: signed offset},
// {jump: address, mnemonic}, {indirect: address, mnemonic} for JMP
// ($hhhh), or null; null too where the file ends inside the instruction.
export function transferOf(fact) {
    const parts = factParts(fact);
    if (!parts || parts.held < parts.length) return null;
    const { operand } = parts;
    switch (flows[parts.flow]) {
        case "branch": return { branch: operand >= 0x80 ? operand - 0x100 : operand };
        case "jump": return { mnemonic: "JMP", jump: operand };
        case "jumpIndirect": return { mnemonic: "JMP", indirect: operand };
        case "call": return { mnemonic: "JSR", jump: operand };
        default: return null;
    }
}

// The size of the banks the mapper switches, in bytes.
export const bankSize = (header) => header.layout.unitWindows * windowBytes;

// Where the CPU address `address` lies in the file: {offsets: [{offset,
// bank}], banked} for PRG ROM, one offset where a window holds the same bank
// whatever the code does, one in each bank (of bankSize) that can be switched
// there otherwise; {below: true} under $8000, where the CPU sees RAM,
// registers and the cartridge's own RAM, not PRG ROM.
export function placesOf(header, address) {
    if (address < 0x8000) return { below: true };
    const { fixed, prgHeld, headerFixed } = header.layout;
    const unit = bankSize(header);
    const window = (address - 0x8000) >> 13;
    // Where the file holds less PRG than its header says, a fixed window
    // holds the bank the header places there, which may be missing.
    const placed = prgHeld < header.prgBytes ? headerFixed : fixed;
    if (placed[window] >= 0) {
        const at = placed[window] * windowBytes + (address % windowBytes);
        if (at >= prgHeld) return { offsets: [], banked: false };
        return { offsets: [{ offset: header.prgStart + at, bank: Math.floor(at / unit) }], banked: false };
    }
    const within = (address - 0x8000) % unit;
    const offsets = [];
    for (let bank = 0; bank * unit + within < prgHeld; ++bank) {
        offsets.push({ offset: header.prgStart + bank * unit + within, bank });
    }
    return { offsets, banked: true };
}

// The CPU address the byte at file offset `offset` runs at, by the window
// its bank is seen in: {address, fixed} where a window always holds it (the
// mirror the program runs at, for a mirrored PRG), else {address,
// bankStart, base} in the first switched window, with where its bank starts
// in the file and at the CPU; null outside PRG.
export function addressOf(header, offset) {
    const { fixed, prgHeld, lowMirror } = header.layout;
    const at = offset - header.prgStart;
    if (at < 0 || at >= prgHeld) return null;
    // A PRG seen more than once runs where its reset vector says: the
    // first mirror, or the last (a 16 KiB program at $C000).
    const bank = Math.floor(at / windowBytes);
    const window = lowMirror ? fixed.indexOf(bank) : fixed.lastIndexOf(bank);
    if (window >= 0) return { address: 0x8000 + window * windowBytes + (at % windowBytes), fixed: true };
    const switched = fixed.indexOf(-1);
    if (switched < 0) return null;
    const unit = bankSize(header);
    const base = 0x8000 + switched * windowBytes;
    return { address: base + (at % unit), fixed: false, bankStart: offset - (at % unit), base };
}

// Where a branch at file offset `offset` with offset byte `step` sends the
// CPU: {address, places} as placesOf() gives them, where a branch that stays
// in its own switched bank stays in that bank; null outside PRG.
export function branchPlaces(header, offset, step) {
    const from = addressOf(header, offset);
    if (!from) return null;
    const address = (from.address + 2 + step) & 0xffff;
    if (!from.fixed && address >= from.base && address < from.base + bankSize(header)) {
        const bank = Math.floor((from.bankStart - header.prgStart) / bankSize(header));
        return { address, places: { offsets: [{ offset: from.bankStart + address - from.base, bank }], banked: false } };
    }
    return { address, places: placesOf(header, address) };
}
