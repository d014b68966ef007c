// The web page in Debian's chromium or firefox-esr (KOVREL_BROWSER), on the
// page served from its folder or the page in one file (KOVREL_PAGE):
// - on a ROM (bench/web.sh makes one of 4 MiB), from choosing the file to
//   the first screen of lines, and to the whole listing ready for find and
//   download, and how long after that the map of its traced code shows; a run that ends one still listing (its worker ended, a new
//   one started) beside one that reuses an idle worker;
// - a ROM of 4 MiB of code the trace reaches: how long after its listing
//   the map and the files show, and the longest the page's thread was busy
//   at a time until then;
// - the page's memory for it: in chromium the page's and its worker's
//   JavaScript heaps with the buffers they hold, and the WebAssembly core's
//   memory, through the DevTools protocol; in both browsers how much the
//   browser's processes grew (their proportional set size);
// - a find through the largest listing the page takes (16 MiB of ASL A,
//   16.8 million lines) for text it does not hold, and the longest the
//   page's main thread was busy at a time meanwhile.
//
// usage: bench/web.sh [RUNS], which builds the page and the program first
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { browserName, downloaded, launch, nativeListing, openRom, pageUnderTest, rom, scratch, whileListing }
    from "../web/test/support.mjs";

const runs = Number(process.argv[2] ?? 5);
const target = await pageUnderTest(path.resolve(process.env.KOVREL_WEB));
const dir = scratch();
// Random documented instructions, as the command-line benchmark uses.
const file = path.join(dir, "big.nes");
fs.copyFileSync(process.env.KOVREL_BENCH_ROM, file);
const listingBytes = nativeListing(file, true).length;
const romBytes = fs.statSync(file).size;
const largest = path.join(dir, "asl.nes");
// As large as the page takes: 16 MiB in all.
fs.writeFileSync(largest, rom(new Uint8Array((16 << 20) - 16).fill(0x0a)));
// A quarter of a million lines of ASL A, 15.5 MiB of text: about the most
// Copy lines takes.
const copyRom = path.join(dir, "copy.nes");
fs.writeFileSync(copyRom, rom(new Uint8Array(250_000).fill(0x0a)));
// 6 MiB of ASL A: a listing of 390 MiB, as large as a download made from a
// Blob is let through.
const saveRom = path.join(dir, "save.nes");
fs.writeFileSync(saveRom, rom(new Uint8Array(6 << 20).fill(0x0a)));
const downloads = path.join(dir, "downloads");

// UxROM, 4 MiB, all of it code the trace reaches: the fixed bank switches
// each of the 254 others in and calls it, and each is one run of loads,
// stores and arithmetic ending in RTS. Every byte is traced, some 1.4
// million instructions: far more than a real ROM's code.
const tracedRom = path.join(dir, "traced.nes");
{
    const banks = 255;
    const prg = new Uint8Array(banks * 0x4000).fill(0xea);
    const run = [0xbd, 0x00, 0x03, 0x8d, 0x07, 0x20, 0xe8, 0x18, 0x69, 0x01, 0xa8];
    for (let bank = 0; bank < banks - 1; ++bank) {
        const at = bank * 0x4000;
        let end = at;
        for (; end + run.length < at + 0x3fff; end += run.length) prg.set(run, end);
        prg[end] = 0x60;
    }
    const fixed = (banks - 1) * 0x4000;
    let at = fixed;
    for (let bank = 0; bank < banks - 1; ++bank, at += 8) prg.set([0xa9, bank, 0x8d, 0x00, 0xc0, 0x20, 0x00, 0x80], at);
    const loop = 0xc000 + at - fixed;
    prg.set([0x4c, loop & 0xff, loop >> 8, 0x40], at);
    const irq = loop + 3;
    prg.set([irq & 0xff, irq >> 8, 0x00, 0xc0, irq & 0xff, irq >> 8], fixed + 0x3ffa);
    const file = rom(prg, banks, 0);
    file[6] = 0x20;
    fs.writeFileSync(tracedRom, file);
}

const browser = await launch({ downloads });

// The proportional set size of the browser's processes, in bytes.
function browserMemory() {
    const root = browser.process().pid;
    const children = new Map();
    for (const name of fs.readdirSync("/proc")) {
        if (!/^\d+$/.test(name)) continue;
        try {
            const parent = Number(/PPid:\s+(\d+)/.exec(fs.readFileSync(`/proc/${name}/status`, "utf8"))[1]);
            if (!children.has(parent)) children.set(parent, []);
            children.get(parent).push(Number(name));
        } catch {
            // gone meanwhile
        }
    }
    let total = 0;
    for (const queue = [root]; queue.length > 0; ) {
        const pid = queue.pop();
        queue.push(...(children.get(pid) ?? []));
        try {
            total += Number(/Pss:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]) * 1024;
        } catch {
            // gone meanwhile
        }
    }
    return total;
}

async function freshPage() {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto(target.url);
    return page;
}

const first = [];
const ready = [];
const mapAfter = [];
let heaps = 0;
let grown = 0;
let wasm = 0;
for (let run = 0; run < runs; ++run) {
    const page = await freshPage();
    const before = browserMemory();
    await openRom(page, file, true);
    await page.waitForFunction(() => window.kovrelTimes.mapShown !== undefined, { timeout: 60_000 });
    const times = await page.evaluate(() => window.kovrelTimes);
    first.push(times.firstScreen);
    ready.push(times.ready);
    mapAfter.push(times.mapShown - times.ready);
    wasm = times.wasmMemory;
    grown = Math.max(grown, browserMemory() - before);
    if (browserName === "chromium") {
        // Heaps after a collection, with the array buffers they hold.
        const heap = async (session) => {
            await session.send("HeapProfiler.collectGarbage");
            const usage = await session.send("Runtime.getHeapUsage");
            return usage.usedSize + (usage.backingStorageSize ?? 0) + (usage.embedderHeapUsedSize ?? 0);
        };
        let bytes = await heap(await page.createCDPSession());
        for (const worker of page.workers()) bytes += await heap(worker.client);
        heaps = Math.max(heaps, bytes + wasm);
    }
    await page.close();
}

// The ROM of traced code: how long after the listing its map, and the
// files and regions, show, and the longest the page's thread was busy at a
// time from choosing it until then.
const tracedAfter = { map: [], files: [], busy: [] };
for (let run = 0; run < runs; ++run) {
    const page = await freshPage();
    await page.evaluate(() => {
        window.longestBusy = 0;
        let last = performance.now();
        setInterval(() => {
            const now = performance.now();
            window.longestBusy = Math.max(window.longestBusy, now - last);
            last = now;
        }, 5);
    });
    await openRom(page, tracedRom, true);
    await page.waitForFunction(() => window.kovrelTimes.filesShown !== undefined, { timeout: 120_000 });
    const times = await page.evaluate(() => ({ ...window.kovrelTimes, busy: window.longestBusy }));
    tracedAfter.map.push(times.mapShown - times.ready);
    tracedAfter.files.push(times.filesShown - times.ready);
    tracedAfter.busy.push(times.busy);
    await page.close();
}

// A run started while another lists, whose worker is ended; and one
// started once the worker is idle again, which reuses it.
const again = { ended: [], reused: [] };
for (let run = 0; run < runs; ++run) {
    const page = await freshPage();
    await openRom(page, file, false);
    const rerun = async () => {
        await page.evaluate(() => { document.getElementById("skip-header").click(); });
        await page.waitForFunction(() => document.body.dataset.state === "ready" && window.kovrelTimes.firstScreen !== undefined &&
            window.kovrelTimes.ready !== undefined, { timeout: 60_000 });
        return page.evaluate(() => window.kovrelTimes.firstScreen);
    };
    again.reused.push(await rerun());
    await page.evaluate(() => { document.getElementById("skip-header").click(); });
    await whileListing(page, "big.nes");
    again.ended.push(await rerun());
    await page.close();
}

// The whole of the largest listing, beside the command-line program's time
// for it to /dev/null, runs alternating.
const whole = { page: [], program: [] };
for (let run = 0; run < runs; ++run) {
    const page = await freshPage();
    await openRom(page, largest, true);
    whole.page.push(await page.evaluate(() => window.kovrelTimes.ready));
    await page.close();
    const start = process.hrtime.bigint();
    execFileSync("sh", ["-c", '"$1" -s "$2" > /dev/null', "sh", process.env.KOVREL, largest]);
    whole.program.push(Number(process.hrtime.bigint() - start) / 1e6);
}

// A find through the largest listing, for text it does not hold; and a copy
// of a quarter of a million lines (about the most Copy lines takes), with the longest the
// page's main thread was busy at a time meanwhile.
const finds = [];
const busiest = [];
const copies = [];
const copyBusiest = [];

// Clicks the control `button` and times it until the status starts with
// `said`: [how long, the longest the page's main thread was busy at a time].
const timedClick = (page, button, said) => page.evaluate((button, said) => new Promise((resolve) => {
    const status = document.getElementById("status");
    let longest = 0;
    let last = performance.now();
    const gaps = setInterval(() => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
    }, 5);
    const start = performance.now();
    new MutationObserver((_, observer) => {
        if (!status.textContent.startsWith(said)) return;
        observer.disconnect();
        const took = performance.now() - start;
        clearInterval(gaps);
        resolve([took, longest]);
    }).observe(status, { childList: true, characterData: true, subtree: true });
    status.textContent = "";
    document.getElementById(button).click();
}), button, said);

{
    const page = await freshPage();
    await openRom(page, largest, true);
    await page.$eval("#find", (input) => { input.value = "xyzzy"; });
    for (let run = 0; run < runs; ++run) {
        const [took, busy] = await timedClick(page, "find-next", "No line holds");
        finds.push(took);
        busiest.push(busy);
    }
    await page.close();
}
{
    const page = await freshPage();
    await openRom(page, copyRom, true);
    for (let run = 0; run < runs; ++run) {
        await page.focus("#listing");
        await page.keyboard.press("Home");
        await page.keyboard.down("Shift");
        await page.keyboard.press("End");
        await page.keyboard.up("Shift");
        const [took, busy] = await timedClick(page, "copy", "Copied");
        copies.push(took);
        copyBusiest.push(busy);
    }
    await page.close();
}

// Download .asm of the listing of 390 MiB: how long until it is with the
// browser's downloads, and the longest the page's thread was busy at a
// time meanwhile.
const saves = [];
const saveBusiest = [];
{
    const page = await freshPage();
    await openRom(page, saveRom, true);
    for (let run = 0; run < runs; ++run) {
        const [took, busy] = await timedClick(page, "download", "save-s.asm, ");
        saves.push(took);
        saveBusiest.push(busy);
        await downloaded(path.join(downloads, "save-s.asm"));
        fs.rmSync(path.join(downloads, "save-s.asm"));
    }
    await page.close();
}

await browser.close();
target.close();
fs.rmSync(dir, { recursive: true, force: true });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)})`;
const mib = (bytes) => (bytes / 1024 / 1024).toFixed(1);
console.log(`${browserName}, page ${process.env.KOVREL_PAGE ?? "served"}: ${mib(romBytes)} MiB ROM, listing of ` +
    `${mib(listingBytes)} MiB; ${runs} runs; medians (min-max)`);
console.log(`first screen of lines:  ${spread(first)}   target 300 ms`);
console.log(`whole listing ready:    ${spread(ready)}   target 1000 ms`);
console.log(`map of PRG shown after the listing: ${spread(mapAfter)}   target 100 ms`);
console.log(`4 MiB of traced code: map shown ${spread(tracedAfter.map)} and files ${spread(tracedAfter.files)} after ` +
    `the listing; longest busy: ${spread(tracedAfter.busy)}   target 100 ms`);
console.log(`first screen again, worker reused: ${spread(again.reused)}; worker ended and new: ${spread(again.ended)}`);
if (browserName === "chromium") {
    console.log(`page memory: ${mib(heaps)} MiB (WebAssembly ${mib(wasm)} MiB), ${(heaps / listingBytes).toFixed(2)} ` +
        "times the listing   target under 3");
}
console.log(`browser processes grew by ${mib(grown)} MiB, ${(grown / listingBytes).toFixed(2)} times the listing`);
console.log(`whole listing of 16.8 M lines ready: ${spread(whole.page)}; the command line to /dev/null: ` +
    `${spread(whole.program)}; ${(median(whole.page) / median(whole.program)).toFixed(1)} times   target 10`);
console.log(`copy of 250,000 lines (15.5 MiB): ${spread(copies)}; longest busy: ${spread(copyBusiest)}   target 100 ms`);
console.log(`Download .asm of 390 MiB: ${spread(saves)}; longest busy: ${spread(saveBusiest)}   target 100 ms`);
console.log(`find through 16.8 M lines: ${spread(finds)}   target 1000 ms (chromium); ` +
    `longest busy: ${spread(busiest)}   target 100 ms`);
