// Lists a ROM off the page's main thread with kovrel's own core, compiled to
// WebAssembly. A classic worker, so that the page in one file can start it
// from its own text: there the core comes before this script and the
// WebAssembly binary is given as kovrelWasm; served, both are fetched from
// beside this file.
//
// Takes {run, rom: ArrayBuffer, skipHeader: boolean}; answers, each answer
// with the run it belongs to:
//   {type: "header", header}      the ROM's header, as the core reads it
//                                     (sizes, mapper, trainer, where PRG and
//                                     CHR start), first of all
//   {type: "progress", share}     the share of the ROM read so far, 0 to 1
//   {type: "chunk", bytes, lineEnds}  listing text, whole lines, in order
//   {type: "failed", message}     the core could not be loaded
//   {type: "done", status, message, wasmMemory}  the exit status, any
//                                     message the command-line program would
//                                     print on standard error, and the size
//                                     of the core's memory
// Each chunk's bytes and the offsets just after each of its newlines are
// transferred, not copied. The first chunk is small, so that the first
// screen of lines can be shown while the rest is made.
/* global createKovrel, kovrelWasm */
if (typeof createKovrel === "undefined") importScripts("kovrel-core.js");

const firstChunkSize = 16 * 1024;
const chunkSize = 8 * 1024 * 1024;

let run = 0;
let chunk = new Uint8Array(firstChunkSize * 2);
let used = 0;
let target = firstChunkSize;
let message = "";
let lastProgress = 0;

// Sends what is gathered up to its last whole line, and keeps the rest.
function send(final) {
    let end = used;
    if (!final) {
        end = chunk.lastIndexOf(10, used - 1) + 1;
        if (end === 0) return;
    }
    const bytes = chunk.slice(0, end);
    const ends = [];
    for (let i = bytes.indexOf(10); i !== -1; i = bytes.indexOf(10, i + 1)) ends.push(i + 1);
    if (end > 0 && bytes[end - 1] !== 10) ends.push(end);  // the last line, without a newline
    const lineEnds = Uint32Array.from(ends);
    postMessage({ run, type: "chunk", bytes, lineEnds }, [bytes.buffer, lineEnds.buffer]);
    chunk.copyWithin(0, end, used);
    used -= end;
    target = chunkSize;
}

function take(module, pointer, size) {
    if (used + size > chunk.length) {
        const larger = new Uint8Array(Math.max(chunk.length * 2, used + size, target * 2));
        larger.set(chunk.subarray(0, used));
        chunk = larger;
    }
    chunk.set(module.HEAPU8.subarray(pointer, pointer + size), used);
    used += size;
    if (used >= target) send(false);
}

const ready = createKovrel({
    // The page in one file has the binary already; nothing is fetched.
    ...(typeof kovrelWasm !== "undefined" ? { wasmBinary: kovrelWasm } : {}),
    onListing(pointer, size) {
        take(this, pointer, size);
    },
    onHeader(header) {
        postMessage({ run, type: "header", header });
    },
    onMessage(pointer, size) {
        message += new TextDecoder().decode(this.HEAPU8.subarray(pointer, pointer + size));
    },
    onProgress(share) {
        if (share - lastProgress >= 0.01 || share === 1) {
            lastProgress = share;
            postMessage({ run, type: "progress", share });
        }
    },
});

onmessage = async (event) => {
    let kovrel;
    try {
        kovrel = await ready;
    } catch (error) {
        postMessage({ run: event.data.run, type: "failed", message: `the program's core could not be loaded: ${error}` });
        return;
    }
    run = event.data.run;
    const rom = new Uint8Array(event.data.rom);
    chunk = new Uint8Array(firstChunkSize * 2);
    used = 0;
    target = firstChunkSize;
    message = "";
    lastProgress = 0;
    let status = 1;
    try {
        const at = kovrel._kovrel_rom(rom.length);
        kovrel.HEAPU8.set(rom, at);
        kovrel._kovrel_header();
        status = kovrel._kovrel_list(event.data.skipHeader ? 1 : 0);
    } catch (error) {
        message += `kovrel: ${error}\n`;
    } finally {
        kovrel._kovrel_release();
    }
    send(true);
    postMessage({ run, type: "done", status, message, wasmMemory: kovrel.HEAPU8.buffer.byteLength });
};
