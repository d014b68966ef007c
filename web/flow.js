// Where the CPU goes from a line of the listing, read from the line as the
// program prints it, and where an address the CPU sees lies in the file.
//
// A branch's operand is its offset byte as stored; JMP and JSR with an
// absolute operand name an address the CPU sees, which the cartridge's
// mapper turns into a place in the PRG ROM. Mapper 0 (NROM), and the
// mappers that switch only CHR (3, CNROM; 13, CPROM; 87; 185), have one
// answer for every address: their 16 or 32 KiB of PRG sit at $8000 (16 KiB
// twice, at $8000 and at $C000). Mapper 2 (UxROM) keeps its last 16 KiB
// bank at $C000 and switches the one at $8000. Other mappers switch banks
// of PRG as the program runs.

const fixedPrg = new Set([0, 3, 13, 87, 185]);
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

// The cartridge as the header (as the core reads it) describes it: the
// mapper, the 16 KiB banks of PRG, and where the PRG starts in the file.
export function cartridgeOf(header) {
    return { mapper: header.mapper, banks: Math.floor(header.prgBytes / 0x4000), prgStart: header.prgStart };
}

// Where the CPU address `address` lies in the file: {offsets: [{offset,
// bank}], banked} for PRG ROM, one offset where the mapper fixes it, one in
// each 16 KiB bank where it switches them; {below: true} under $8000, where
// the CPU sees RAM, registers and the cartridge's own RAM, not PRG ROM.
export function placesOf(cartridge, address) {
    if (address < 0x8000) return { below: true };
    const { mapper, banks, prgStart } = cartridge;
    const inBank = (bank) => ({ offset: prgStart + bank * 0x4000 + (address & 0x3fff), bank });
    if (fixedPrg.has(mapper) && banks === 2) return { offsets: [inBank(address >= 0xc000 ? 1 : 0)], banked: false };
    if (fixedPrg.has(mapper) && banks === 1) return { offsets: [inBank(0)], banked: false };
    if (mapper === 2 && banks > 0 && address >= 0xc000) return { offsets: [inBank(banks - 1)], banked: false };
    const offsets = [];
    for (let bank = 0; bank < banks; ++bank) offsets.push(inBank(bank));
    return { offsets, banked: true };
}
