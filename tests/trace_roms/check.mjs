// Builds the test ROMs with ca65 and ld65 and holds kovrel-map to what
// ld65's debug file says of each byte (see README.md), to what jsnes runs,
// to da65 rebuilding the PRG from kovrel-map's info file (NROM) or each
// bank's, and to ca65 and ld65 rebuilding the file from kovrel-map --source.
//
// usage: node check.mjs KOVREL_MAP WORK_DIR [emulator [RUN_OPCODES]]
// Prints one line per ROM and check, then "N passed, M failed". With
// "emulator", only what jsnes runs is checked, and the run ends with status
// 77 (skipped) where jsnes is not installed; without it, everything else.
// RUN_OPCODES (tests/run_opcodes.cpp) lists the opcodes kovrel-map's run
// executes, which must be the ones jsnes executes.
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [kovrelMapArg, work, part, runOpcodes] = process.argv.slice(2);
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
    if (runOpcodes) {
      // The same frames with nothing pressed: both emulators are
      // deterministic, so each runs the same opcodes.
      const listed = (out) => out.trim().split("\n").filter((l) => l !== "");
      const ours = new Set(listed(execFileSync(runOpcodes, [nes, "120"], { encoding: "utf8" })));
      const theirs = listed(spawnSync("node", [join(here, "..", "emulator", "executed.mjs"), nes, "-", "120"],
        { encoding: "utf8" }).stdout);
      const onlyTheirs = theirs.filter((o) => !ours.has(o));
      const onlyOurs = [...ours].filter((o) => !theirs.includes(o));
      report(theirs.length > 0 && onlyTheirs.length === 0 && onlyOurs.length === 0,
        `${rom.name}: the run executes the ${theirs.length} opcodes jsnes executes in 120 frames`,
        `only jsnes: ${onlyTheirs.slice(0, 4).join(" ")}; only the run: ${onlyOurs.slice(0, 4).join(" ")}`);
    }
    continue;
  }

  // kovrel-map --source writes a folder that ca65 and ld65 turn back into
  // the whole file, header and CHR included: its own build script says so.
  {
    const folder = join(work, rom.name + ".source");
    rmSync(folder, { recursive: true, force: true });
    execFileSync(kovrelMap, ["--source", folder, nes], { stdio: "ignore" });
    const built = spawnSync("sh", [join(folder, "build.sh")], { encoding: "utf8" });
    report(built.status === 0 && built.stdout === `rebuilt.nes is ${resolve(nes)}, byte for byte\n`,
      `${rom.name}: kovrel-map --source, then ca65 and ld65, rebuild the whole file byte for byte`,
      built.status === 0 ? "" : (built.stdout + built.stderr).trim().split("\n").slice(-3).join(" | "));
  }

  // A reader's names and comments, as a Mesen label file that renames every
  // label, come back out of --mlb as they went in, and the source they name
  // still rebuilds the file.
  {
    const labels = execFileSync(kovrelMap, ["--mlb", nes], { encoding: "utf8" }).split("\n")
      .filter((l) => l.startsWith("P:"));
    const renamed = labels.map((l, i) => {
      const [, offset, name] = l.split(":");
      return `P:${offset}:r_${name}:seen ${i}`;
    });
    const hints = join(work, rom.name + ".renamed.mlb");
    writeFileSync(hints, renamed.join("\n") + "\n");
    const back = execFileSync(kovrelMap, ["--hints", hints, "--mlb", nes], { encoding: "utf8" }).split("\n")
      .filter((l) => l.startsWith("P:"));
    report(back.join("\n") === renamed.join("\n"),
      `${rom.name}: the ${renamed.length} labels a hints file renames and comments come back out of --mlb as given`,
      back.filter((l) => !renamed.includes(l)).slice(0, 3).join(" | "));
    const folder = join(work, rom.name + ".hinted");
    rmSync(folder, { recursive: true, force: true });
    execFileSync(kovrelMap, ["--hints", hints, "--source", folder, nes], { stdio: "ignore" });
    const built = spawnSync("sh", [join(folder, "build.sh")], { encoding: "utf8" });
    const text = readdirSync(folder).filter((f) => f.endsWith(".s"))
      .map((f) => readFileSync(join(folder, f), "utf8")).join("");
    const missing = renamed.filter((l) => {
      const [, , name, comment] = l.split(":");
      return (!text.includes(`${name}:\n`) && !text.includes(`${name} = *`)) || !text.includes(`; ${comment}\n`);
    });
    report(built.status === 0 && missing.length === 0,
      `${rom.name}: with those names and comments, the source still rebuilds the file byte for byte`,
      built.status !== 0 ? (built.stdout + built.stderr).trim().split("\n").slice(-3).join(" | ")
        : missing.length > 0 ? `not in the source: ${missing.slice(0, 3).join(" | ")}` : "");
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
// Every output of kovrel-map for each of these ROMs and the example, as the
// copies in golden/ hold them, byte for byte: what a change to the trace
// changes shows here, file by file. KOVREL_UPDATE_GOLDEN=1 writes the copies
// anew, to be read over before they are committed.
function outputsOf(name) {
  const run = (args) => spawnSync(kovrelMap, [...args, name], { cwd: work, encoding: "buffer" });
  const text = (r) => r.stdout.toString("utf8") + (r.stderr.length ? "--- standard error\n" + r.stderr.toString("utf8") : "") +
    (r.status !== 0 ? `--- exit status ${r.status}\n` : "");
  const outputs = { "info": text(run([])), "mlb": text(run(["--mlb"])), "listing-v": text(run(["--listing", "-v"])) };
  // The log as runs of one byte value, which a diff can be read in.
  const cdl = run(["--cdl"]).stdout;
  let runs = "";
  for (let at = 0; at < cdl.length;) {
    let end = at;
    while (end < cdl.length && cdl[end] === cdl[at]) end++;
    runs += `${at.toString(16).padStart(5, "0")}-${(end - 1).toString(16).padStart(5, "0")} ${cdl[at].toString(16).padStart(2, "0")}\n`;
    at = end;
  }
  outputs["cdl"] = runs;
  const nes = readFileSync(join(work, name));
  const unit = /mmc3/.test(name) ? 8192 : 16384;
  const prg = nes[4] * 16384;
  if (prg > 32768) for (let bank = 0; bank * unit < prg; bank++) outputs[`bank${bank}.info`] = text(run(["--bank", String(bank)]));
  const folder = join(work, name + ".nl");
  rmSync(folder, { recursive: true, force: true });
  const nl = run(["--nl", "-o", name + ".nl"]);
  outputs["nl"] = text(nl).replace(name + ".nl", "FOLDER");
  for (const file of readdirSync(folder).sort()) outputs[`nl.${file}`] = readFileSync(join(folder, file), "utf8");
  return outputs;
}

copyFileSync(join(here, "..", "..", "examples", "hello.nes"), join(work, "hello.nes"));
const goldenNames = emulatorOnly ? [] : [...roms.map((r) => r.name + ".nes"), "hello.nes"];
for (const name of goldenNames) {
  const folder = join(here, "golden", name.replace(/\.nes$/, ""));
  const outputs = outputsOf(name);
  if (process.env.KOVREL_UPDATE_GOLDEN) {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    for (const [file, content] of Object.entries(outputs)) writeFileSync(join(folder, file), content);
  }
  const kept = existsSync(folder) ? readdirSync(folder).sort() : [];
  const differ = Object.keys(outputs).filter((f) => !kept.includes(f) || readFileSync(join(folder, f), "utf8") !== outputs[f]);
  const gone = kept.filter((f) => !(f in outputs));
  report(differ.length === 0 && gone.length === 0, `${name}: every output as golden/ holds it`,
    [...differ.map((f) => `${f} differs`), ...gone.map((f) => `${f} no longer written`)].join(", "));
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
