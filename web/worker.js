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
// Past a chunk's size, room for one block of text from the core: it is sent
// once full, at its last whole line, and the room left is never touched.
const room = 1024 * 1024;

let run = 0;
let chunk = new Uint8Array(firstChunkSize + room);
let used = 0;
// Where each line gathered ends, in chunk; the core finds them.
let ends = new Uint32Array(firstChunkSize);
let count = 0;
let target = firstChunkSize;
let message = "";
let lastProgress = 0;

// Sends what is gathered up to its last whole line, and keeps the rest. The
// chunk's memory goes with it: the page keeps it, and a copy into new memory
// would cost as much as making the listing.
function send(module, final) {
    let end = count > 0 ? ends[count - 1] : 0;
    let lines = count;
    if (final && end < used) {
        end = used;  // the last line, without a newline
        ends = grown(ends, count + 1);
        ends[lines++] = used;
    }
    if (end === 0) return;
    const bytes = chunk.subarray(0, end);
    const lineEnds = ends.slice(0, lines);
    const rest = chunk.slice(end, used);
    postMessage({ run, type: "chunk", bytes, lineEnds }, [chunk.buffer, lineEnds.buffer]);
    target = chunkSize;
    chunk = new Uint8Array(target + room);
    chunk.set(rest);
    used = rest.length;
    count = 0;
    module._kovrel_lines_from(used);
}

// `array`, or a copy of it with room for `size` items.
function grown(array, size) {
    if (size <= array.length) return array;
    const larger = new array.constructor(Math.max(array.length * 2, size));
    larger.set(array);
    return larger;
}

// A block of listing text from the core, with where its lines end.
function take(module, pointer, size, endsAt, endCount) {
    chunk = grown(chunk, used + size);
    chunk.set(module.HEAPU8.subarray(pointer, pointer + size), used);
    ends = grown(ends, count + endCount);
    ends.set(module.HEAPU32.subarray(endsAt >> 2, (endsAt >> 2) + endCount), count);
    count += endCount;
    used += size;
    if (used >= target) send(module, false);
}

const ready = createKovrel({
    // The page in one file has the binary already; nothing is fetched.
    ...(typeof kovrelWasm !== "undefined" ? { wasmBinary: kovrelWasm } : {}),
    onListing(pointer, size, endsAt, endCount) {
        take(this, pointer, size, endsAt, endCount);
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
    chunk = new Uint8Array(firstChunkSize + room);
    used = 0;
    count = 0;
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
    send(kovrel, true);
    postMessage({ run, type: "done", status, message, wasmMemory: kovrel.HEAPU8.buffer.byteLength });
};
