// Builds the test ROMs with ca65 and ld65 and holds kovrel-map to what
// ld65's debug file says of each byte (see README.md), to what jsnes runs,
// and, for NROM, to da65 rebuilding the PRG from kovrel-map's info file.
//
// usage: node check.mjs KOVREL_MAP WORK_DIR [emulator]
// Prints one line per ROM and check, then "N passed, M failed". With
// "emulator", only what jsnes runs is checked, and the run ends with status
// 77 (skipped) where jsnes is not installed; without it, everything else.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [kovrelMapArg, work, part] = process.argv.slice(2);
const emulatorOnly = part === "emulator";
const kovrelMap = resolve(kovrelMapArg);
mkdirSync(work, { recursive: true });

const roms = [
  { name: "direct", config: "nrom128.cfg", nrom: true },
  { name: "data_first", config: "data_first.cfg", nrom: true },
  { name: "tables", config: "nrom128.cfg", nrom: true },
  { name: "idioms", config: "nrom128.cfg", nrom: true },
  { name: "uxrom", config: "uxrom.cfg", nrom: false },
  { name: "mmc1", config: "mmc1.cfg", nrom: false },
  // The 8 KiB banks whose code runs in a known place, and where.
  { name: "mmc3", config: "mmc3.cfg", nrom: false, starts: { 2: "8000", 5: "A000", 6: "C000", 7: "E000" } },
];
const jsnes = existsSync(join(here, "..", "emulator", "node_modules", "jsnes"));
if (emulatorOnly && !jsnes) {
  console.log("skipped: jsnes is not installed (npm ci --prefix tests/emulator)");
  process.exit(77);
}

let passed = 0;
let failed = 0;
const report = (ok, what, detail = "") => {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok  " : "FAIL"} ${what}${detail ? ": " + detail : ""}`);
};

// What ld65's debug file says of each byte of the file: "code", "data",
// "dead" or "runtime" (code that only running the program reaches), from the
// segments' names and the labels data_NAME .. data_NAME_end and
// runtime_NAME .. runtime_NAME_end.
function groundTruth(dbg, size) {
  const truth = new Array(size).fill(null);
  const segs = new Map();
  for (const line of dbg.split("\n")) {
    const [kind, rest] = line.split("\t");
    if (!rest) continue;
    const f = Object.fromEntries(rest.split(",").map((kv) => kv.split("=")));
    if (kind === "seg") segs.set(f.id, f);
    if (kind === "seg" && f.ooffs !== undefined) {
      const name = f.name.replaceAll('"', "");
      const what = /^CODE/.test(name) ? "code" : /^DEAD/.test(name) ? "dead"
        : /^(DATA|TABLE|INLINE|VECTORS)/.test(name) ? "data" : null;
      if (!what) continue;
      const from = Number(f.ooffs);
      for (let i = 0; i < Number(f.size); i++) truth[from + i] = what;
    }
  }
  const syms = new Map();
  for (const line of dbg.split("\n")) {
    const [kind, rest] = line.split("\t");
    if (kind !== "sym" || !rest) continue;
    const f = Object.fromEntries(rest.split(",").map((kv) => kv.split("=")));
    syms.set(f.name.replaceAll('"', ""), f);
  }
  // The inner ranges last: data inside runtime code stays data.
  for (const kind of ["runtime", "data"]) {
    for (const [name, f] of syms) {
      const end = syms.get(name + "_end");
      if (!name.startsWith(kind + "_") || name.endsWith("_end") || !end) continue;
      const seg = segs.get(f.seg);
      const at = (v) => Number(seg.ooffs) + Number(v) - Number(seg.start);
      for (let i = at(f.val); i < at(end.val); i++) truth[i] = kind;
    }
  }
  return truth;
}

for (const rom of roms) {
  const src = join(here, rom.name + ".s");
  const obj = join(work, rom.name + ".o");
  const nes = join(work, rom.name + ".nes");
  const dbg = join(work, rom.name + ".dbg");
  execFileSync("ca65", ["-g", src, "-o", obj]);
  execFileSync("ld65", ["-C", join(here, rom.config), "--dbgfile", dbg, obj, "-o", nes]);
  const file = readFileSync(nes);
  const prgStart = 16;
  const cdl = execFileSync(kovrelMap, ["--cdl", nes]);
  const truth = groundTruth(readFileSync(dbg, "utf8"), file.length);

  const wrong = { dataAsCode: [], codeMissed: [], deadMarked: [], runtimeAsData: [] };
  for (let at = prgStart; at < file.length && at - prgStart < cdl.length; at++) {
    const m = cdl[at - prgStart];
    const hex = "0x" + at.toString(16);
    if (truth[at] === "data" && (m & 1)) wrong.dataAsCode.push(hex);
    if (truth[at] === "code" && !(m & 1)) wrong.codeMissed.push(hex);
    if (truth[at] === "dead" && (m & 3)) wrong.deadMarked.push(hex);
    if (truth[at] === "runtime" && (m & 2)) wrong.runtimeAsData.push(hex);
  }
  if (!emulatorOnly) {
  report(wrong.dataAsCode.length === 0, `${rom.name}: no data byte marked code`, wrong.dataAsCode.slice(0, 8).join(" "));
  report(wrong.codeMissed.length === 0, `${rom.name}: every reachable code byte marked code`, wrong.codeMissed.slice(0, 8).join(" "));
  report(wrong.deadMarked.length === 0, `${rom.name}: code no path reaches left unknown`, wrong.deadMarked.slice(0, 8).join(" "));
  report(wrong.runtimeAsData.length === 0, `${rom.name}: code only running reaches never marked data`, wrong.runtimeAsData.slice(0, 8).join(" "));
  }

  if (emulatorOnly) {
    const cdlPath = join(work, rom.name + ".cdl");
    writeFileSync(cdlPath, cdl);
    const run = spawnSync("node", [join(here, "..", "emulator", "executed.mjs"), nes, cdlPath, "120"], { encoding: "utf8" });
    const lines = run.stdout.trim().split("\n");
    // Every executed opcode the trace left out, but for code that only
    // running the program reaches.
    const missed = lines.filter((l) => {
      const m = l.match(/^not marked code: file offset (\d+)/);
      return m && truth[Number(m[1])] !== "runtime";
    });
    report(lines[0].startsWith("executed") && missed.length === 0,
      `${rom.name}: every opcode jsnes executes marked code (${lines[0]})`, missed.slice(0, 4).join("; "));
    continue;
  }

  // da65 with the info file, then ca65 and ld65, give the PRG back: all of
  // it for NROM, and every bank with --bank for a banked ROM.
  // MMC3's banks are 8 KiB.
  const bankSize = rom.name === "mmc3" ? 8192 : 16384;
  const banks = rom.nrom ? [null] : [...Array((file.length - 16) / bankSize).keys()];
  for (const bank of banks) {
    const tag = bank === null ? rom.name : `${rom.name}.bank${bank}`;
    const info = join(work, tag + ".info");
    writeFileSync(info, execFileSync(kovrelMap, bank === null ? [nes] : ["--bank", String(bank), nes], { cwd: work }));
    const text = readFileSync(info, "utf8");
    const start = text.match(/STARTADDR\s+\$([0-9A-F]+)/)[1];
    const size = Number(text.match(/INPUTSIZE\s+(\d+)/)[1]);
    const offset = Number(text.match(/INPUTOFFS\s+(\d+)/)[1]);
    const asm = join(work, tag + ".s");
    execFileSync("da65", ["-i", info, "-o", asm], { cwd: work });
    const cfg = join(work, tag + ".round.cfg");
    writeFileSync(cfg, `MEMORY { ROM: start = $${start}, size = ${size}, fill = yes, file = %O; }\n` +
      "SEGMENTS { CODE: load = ROM, type = ro; }\n");
    const rebuilt = join(work, tag + ".rebuilt");
    execFileSync("ca65", [asm, "-o", join(work, tag + ".round.o")]);
    execFileSync("ld65", ["-C", cfg, join(work, tag + ".round.o"), "-o", rebuilt]);
    const same = Buffer.compare(readFileSync(rebuilt), file.subarray(offset, offset + size)) === 0;
    const where = bank === null ? "the PRG" : `bank ${bank} (at $${start})`;
    if (rom.starts?.[bank]) report(start === rom.starts[bank], `${rom.name}: bank ${bank} placed at $${rom.starts[bank]}`, `at $${start}`);
    report(same, `${rom.name}: da65 with the info file, then ca65 and ld65, rebuild ${where} byte for byte`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
