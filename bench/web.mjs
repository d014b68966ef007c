// The web page on a ROM (bench/web.sh makes one of 4 MiB), in Debian's chromium: from choosing the file
// to the first screen of lines, and to the whole listing ready for find and
// download; and the page's memory for it, through the DevTools protocol:
// the page's and its worker's JavaScript heaps with the buffers they hold,
// and the WebAssembly core's memory.
//
// usage: bench/web.sh [RUNS], which builds the page and the program first
import fs from "node:fs";
import path from "node:path";

import { launch, nativeListing, openRom, rom, scratch, serve } from "../web/test/support.mjs";

const runs = Number(process.argv[2] ?? 5);
const { server, origin } = await serve(path.resolve(process.env.KOVREL_WEB));
const dir = scratch();
// Random documented instructions, as the command-line benchmark uses.
const file = path.join(dir, "big.nes");
fs.copyFileSync(process.env.KOVREL_BENCH_ROM, file);
const listingBytes = nativeListing(file, true).length;
const romBytes = fs.statSync(file).size;

const browser = await launch();
const first = [];
const ready = [];
let memory = 0;
let wasm = 0;
for (let run = 0; run < runs; ++run) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto(`${origin}/`);
    await openRom(page, file, true);
    const times = await page.evaluate(() => window.kovrelTimes);
    first.push(times.firstScreen);
    ready.push(times.ready);
    wasm = times.wasmMemory;
    // Heaps after a collection, with the array buffers they hold.
    const heap = async (session) => {
        await session.send("HeapProfiler.collectGarbage");
        const usage = await session.send("Runtime.getHeapUsage");
        return usage.usedSize + (usage.backingStorageSize ?? 0) + (usage.embedderHeapUsedSize ?? 0);
    };
    let bytes = await heap(await page.createCDPSession());
    for (const worker of page.workers()) bytes += await heap(worker.client);
    memory = Math.max(memory, bytes + wasm);
    await page.close();
}
await browser.close();
server.close();
fs.rmSync(dir, { recursive: true, force: true });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (bytes) => (bytes / 1024 / 1024).toFixed(1);
console.log(`${mib(romBytes)} MiB ROM, listing of ${mib(listingBytes)} MiB; ${runs} runs; medians (min-max)`);
console.log(`first screen of lines: ${median(first).toFixed(0)} ms (${Math.min(...first).toFixed(0)}-${Math.max(...first).toFixed(0)})   target 300 ms`);
console.log(`whole listing ready:   ${median(ready).toFixed(0)} ms (${Math.min(...ready).toFixed(0)}-${Math.max(...ready).toFixed(0)})   target 1000 ms`);
console.log(`page memory: ${mib(memory)} MiB (WebAssembly ${mib(wasm)} MiB), ${(memory / listingBytes).toFixed(2)} times the listing   target under 3`);
