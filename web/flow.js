// Where the CPU goes from a line of the listing, read from the line as the
// program prints it, and where an address the CPU sees lies in the file.
//
// A branch's operand is its offset byte as stored; JMP and JSR with an
// absolute operand name an address the CPU sees, which the cartridge's
// mapper turns into a place in the PRG ROM. Only mapper 0 (NROM) has one
// answer for every address: its 16 or 32 KiB of PRG sit at $8000 (16 KiB
// twice, at $8000 and at $C000). Other mappers switch banks of PRG as the
// program runs.

const branches = new Set(["BPL", "BMI", "BVC", "BVS", "BCC", "BCS", "BNE", "BEQ"]);

// What a listing line does to the flow: {branch: signed offset}, {jump:
// address, mnemonic}, {indirect: address} for JMP ($hhhh), or null.
export function transferOf(text) {
    const m = /^\[[0-9A-F]{2,}:[0-9A-F]{4}\]  [0-9A-F ]{8}  ([A-Z]{3}) (\(?)\$([0-9A-F]{2,4})\)?(?:\s|$)/.exec(text);
    if (!m) return null;
    const [, mnemonic, paren, digits] = m;
    const value = parseInt(digits, 16);
    if (branches.has(mnemonic) && digits.length === 2) return { mnemonic, branch: value >= 0x80 ? value - 0x100 : value };
    if ((mnemonic === "JMP" || mnemonic === "JSR") && digits.length === 4) {
        return paren ? { mnemonic, indirect: value } : { mnemonic, jump: value };
    }
    return null;
}

// The cartridge as the header describes it: the mapper (the high nibbles of
// bytes 6 and 7), the 16 KiB banks of PRG (byte 4), and where the PRG
// starts in the file (after a 512-byte trainer, where byte 6 says there is
// one).
export function cartridgeOf(rom) {
    const at = (i) => (i < rom.length ? rom[i] : 0);
    return {
        mapper: (at(6) >> 4) | (at(7) & 0xf0),
        banks: at(4),
        prgStart: 16 + (at(6) & 0x04 ? 512 : 0),
    };
}

// Where the CPU address `address` lies in the file: {offsets: [{offset,
// bank}], banked} for PRG ROM, one offset where the mapper fixes it, one in
// each 16 KiB bank where it switches them; {below: true} under $8000, where
// the CPU sees RAM, registers and the cartridge's own RAM, not PRG ROM.
export function placesOf(cartridge, address) {
    if (address < 0x8000) return { below: true };
    const { mapper, banks, prgStart } = cartridge;
    if (mapper === 0 && banks === 2) return { offsets: [{ offset: prgStart + address - 0x8000, bank: 0 }], banked: false };
    if (mapper === 0 && banks === 1) return { offsets: [{ offset: prgStart + (address & 0x3fff), bank: 0 }], banked: false };
    const offsets = [];
    for (let bank = 0; bank < banks; ++bank) offsets.push({ offset: prgStart + bank * 0x4000 + (address & 0x3fff), bank });
    return { offsets, banked: true };
}
