// Runs a ROM in jsnes, an emulator nobody here wrote, and checks that every
// instruction it executes is marked code in a code/data log (as kovrel-map
// --cdl writes one). The emulator says which PRG bank each window held when
// the instruction ran, so banked ROMs are checked where they really run.
//
// usage: node executed.mjs ROM CDL [FRAMES]
// Prints "executed N opcodes, M of them marked code" and exits 1 when an
// executed opcode is not marked code (each such one is listed).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { NES } = require("jsnes");
const ROM = require("jsnes/src/rom.js");

const [romPath, cdlPath, framesText] = process.argv.slice(2);
if (!romPath || !cdlPath) {
  console.error("usage: node executed.mjs ROM CDL [FRAMES]");
  process.exit(2);
}
const frames = Number(framesText ?? 300);
const rom = readFileSync(romPath);
const cdl = cdlPath === "-" ? Buffer.alloc(0) : readFileSync(cdlPath);
const prgStart = 16 + ((rom[6] & 4) !== 0 ? 512 : 0);

const nes = new NES({ onFrame() {}, onAudioSample: null, emulateSound: false });
// The 8 KiB bank of PRG in each window from $8000, as the mapper loads them.
const windows = [-1, -1, -1, -1];
const watchBanks = (mmap) => {
  const load16 = mmap.loadRomBank.bind(mmap);
  mmap.loadRomBank = (bank, address) => {
    const b = bank % nes.rom.romCount;
    const w = (address - 0x8000) >> 13;
    windows[w] = b * 2;
    windows[w + 1] = b * 2 + 1;
    return load16(bank, address);
  };
  const load8 = mmap.load8kRomBank.bind(mmap);
  mmap.load8kRomBank = (bank8k, address) => {
    windows[(address - 0x8000) >> 13] = (Math.floor(bank8k / 2) % nes.rom.romCount) * 2 + (bank8k % 2);
    return load8(bank8k, address);
  };
};
// Banks load inside loadROM, before it returns: watch them from the start.
const createMapper = ROM.prototype.createMapper;
ROM.prototype.createMapper = function () {
  const mmap = createMapper.call(this);
  watchBanks(mmap);
  return mmap;
};
nes.loadROM(rom.toString("binary"));

const executed = new Map(); // file offset -> CPU address
const cpu = nes.cpu;
const mmap = nes.mmap;
const load = mmap.load.bind(mmap);
let fetching = false;
// The first read of REG_PC + 1 in an emulate() call, after any interrupt
// has moved the PC, is the opcode's fetch.
mmap.load = (address) => {
  if (fetching && address === ((cpu.REG_PC + 1) & 0xffff)) {
    fetching = false;
    if (address >= 0x8000) {
      const bank8 = windows[(address - 0x8000) >> 13];
      if (bank8 >= 0) executed.set(prgStart + bank8 * 8192 + (address & 0x1fff), address);
    }
  }
  return load(address);
};
const emulate = cpu.emulate.bind(cpu);
cpu.emulate = () => {
  fetching = true;
  const cycles = emulate();
  fetching = false;
  return cycles;
};
for (let f = 0; f < frames; f++) nes.frame();

// With "-" for the log: every opcode executed, as file offsets, one a line.
if (cdlPath === "-") {
  for (const offset of [...executed.keys()].sort((a, b) => a - b)) console.log(offset);
  process.exit(0);
}
let marked = 0;
const missing = [];
for (const [offset, address] of [...executed.entries()].sort((a, b) => a[0] - b[0])) {
  const at = offset - prgStart;
  if (at < cdl.length && (cdl[at] & 1) !== 0) {
    marked++;
  } else {
    missing.push(`file offset ${offset} ($${address.toString(16).toUpperCase()})`);
  }
}
console.log(`executed ${executed.size} opcodes, ${marked} of them marked code`);
for (const m of missing) console.log(`not marked code: ${m}`);
process.exit(missing.length === 0 ? 0 : 1);
