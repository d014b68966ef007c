// Lists a ROM off the page's main thread with kovrel's own core, compiled to
// WebAssembly. A classic worker, so that the page in one file can start it
// from its own text: there the core comes before this script and the
// WebAssembly binary is given as kovrelWasm; served, both are fetched from
// beside this file.
//
// Takes {run, rom: ArrayBuffer, skipHeader: boolean, name: the file name
// the messages give, trace: whether the trace is asked for, hints: the
// reader's hints file for the ROM, or null};
// answers, each answer with the run it belongs to:
//   {type: "header", header}      the ROM's header, as the core reads it
//                                     (sizes, mapper, trainer, where PRG and
//                                     CHR start), first of all
//   {type: "progress", share}     the share of the ROM read so far, 0 to 1
//   {type: "chunk", bytes, lineEnds, lineFacts}  listing text, whole lines,
//                                     in order, with each line's facts as
//                                     the decoder has them (listing.js)
//   {type: "trace", trace}        where a trace was asked for, after "done":
//                                     the facts of the code traced from the
//                                     vectors, with the NES's registers
//   {type: "files", files}        then what kovrel-map writes of them,
//                                     {bytes, files (those it writes into a
//                                     folder, {name, bytes}), status,
//                                     message} each (null,
//                                     with a message, where the core failed)
//                                     and, with hints, {hints: them as one
//                                     hints file, problems: [{file, line,
//                                     reason}]}
//   {type: "failed", message}     the core could not be loaded
//   {type: "done", status, message, stop, wasmMemory}  the exit status, any
//                                     message the command-line program would
//                                     print on standard error, the offset in
//                                     the ROM given of the byte that stopped
//                                     the listing (-1: none did), and the
//                                     size of the core's memory
// The ROM and its trace are kept until the next run, for
// {type: "hints", hints, added: {name, text} or null}: the reader's hints
// changed, or a file of them added; answered with {type: "hints", hints,
// problems, files} (kovrel-map's files, as after a trace), or with
// retrace: true where they change what the trace takes (code, data, banks),
// or held: false where no trace is kept; and for {type: "source", rom,
// hints}: kovrel-map --source's folder, NAME-src, as one .zip, answered
// with {type: "source", name, zip, message} (zip null where it failed).
// Each chunk's bytes and the offsets just after each of its newlines are
// transferred, not copied. The first chunk is small, so that the first
// screen of lines can be shown while the rest is made.
/* global createKovrel, fflate, kovrelWasm */
if (typeof createKovrel === "undefined") importScripts("kovrel-core.js");
// fflate (web/package.json) makes the .zip of the ROM's source.
if (typeof fflate === "undefined") importScripts("fflate.js");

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
let facts = new Uint32Array(firstChunkSize);
let count = 0;
// Where the listing stopped in the ROM given, or -1: the core says.
let stop = -1;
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
        facts = grown(facts, count + 1);
        facts[lines] = 0;  // no instruction's: ....Bad opcode.... or a message
        ends[lines++] = used;
    }
    if (end === 0) return;
    const bytes = chunk.subarray(0, end);
    const lineEnds = ends.slice(0, lines);
    const lineFacts = facts.slice(0, lines);
    const rest = chunk.slice(end, used);
    postMessage({ run, type: "chunk", bytes, lineEnds, lineFacts }, [chunk.buffer, lineEnds.buffer, lineFacts.buffer]);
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
function take(module, pointer, size, endsAt, factsAt, endCount) {
    chunk = grown(chunk, used + size);
    chunk.set(module.HEAPU8.subarray(pointer, pointer + size), used);
    ends = grown(ends, count + endCount);
    facts = grown(facts, count + endCount);
    facts.set(module.HEAPU32.subarray(factsAt >> 2, (factsAt >> 2) + endCount), count);
    ends.set(module.HEAPU32.subarray(endsAt >> 2, (endsAt >> 2) + endCount), count);
    count += endCount;
    used += size;
    if (used >= target) send(module, false);
}

// The reader's hints for the ROM in the core's memory, and any added to
// them: {hints: all of them as one hints file, problems, retrace: whether
// the trace takes other hints than the kept one did}.
function takeHints(module, text, added) {
    const encoder = new TextEncoder();
    const own = encoder.encode(text);
    module.HEAPU8.set(own, module._kovrel_hints_room(own.length));
    let nameSize = 0;
    if (added) {
        const addedText = encoder.encode(added.text);
        const name = encoder.encode(added.name);
        const at = module._kovrel_added_hints_room(addedText.length, name.length);
        module.HEAPU8.set(addedText, at);
        module.HEAPU8.set(name, at + addedText.length);
        nameSize = name.length;
    }
    hintProblems = [];
    const retrace = module._kovrel_hints(nameSize) !== 0;
    return { hints: new TextDecoder().decode(mapOutput), problems: hintProblems, retrace };
}

// What kovrel-map writes for the ROM named `name`, with `options`.
function mapped(module, options, name) {
    const args = new TextEncoder().encode([...options, "--", name].map((a) => `${a}\0`).join(""));
    module.HEAPU8.set(args, module._kovrel_map_arguments(args.length));
    message = "";
    mapOutput = new Uint8Array(0);
    mapFiles = [];
    const status = module._kovrel_map();
    return { bytes: mapOutput, files: mapFiles, status, message };
}

let mapOutput = new Uint8Array(0);
let mapFiles = [];
let hintProblems = [];
// The names the reader gave, {offset, name} each.
let names = [];
// The ROM the core holds, and its trace: {name}, or null.
let held = null;
let traced = null;
let registers = [];
// -v's notes on places: {offset, kind: "probable" or "unfollowed", words}.
let notes = [];
// Why each vector's code is not trusted, by the vector's address.
const reasons = new Map();

// kovrel-map's files, and the regions of its listing of traced code; the
// ROM is in the core's memory. With hints, each file carries their names
// and comments, and `namedListing` is the listing of traced code with them;
// the regions are read from the one without.
function filesOf(module, name, hinted) {
    const listingMessage = message;
    const hints = hinted ? ["--hints", "page.hints"] : [];
    const files = {
        listing: mapped(module, ["--listing"], name),
        info: mapped(module, hints, name),
        cdl: mapped(module, ["--cdl"], name),
        mlb: mapped(module, [...hints, "--mlb"], name),
        nl: mapped(module, [...hints, "--nl", "-o", "."], name),
        namedListing: hinted ? mapped(module, [...hints, "--listing"], name) : null,
    };
    message = listingMessage;
    names = [];
    module._kovrel_names();
    files.names = names;
    module._kovrel_traced_source();
    files.regions = regionsOf(module, files.listing.bytes, mapOutput);
    return files;
}

const hexDigit = (c) => (c <= 0x39 ? c - 0x30 : c - 0x37);

// The regions of a listing of traced code: each a comment line that says how
// the code is reached ("; $C030: called from [00:8181]"), then its lines, as
// {how, bytes, lineEnds, lineFacts, source, start, end}: `start` and `end`
// the file offsets of its first byte and just past its last, each line's
// facts the core's for the instruction at its label, and `source` {bytes,
// lineEnds} the line of `sourceBytes` beside each of its lines (its
// instruction as source, at its CPU address; empty beside a comment). Read
// here, from the bytes, because a ROM's traced code can be millions of
// lines: the page's thread never walks them.
function regionsOf(module, bytes, sourceBytes) {
    const regions = [];
    let ends = new Uint32Array(1024);
    let facts = new Uint32Array(1024);
    let sourceEnds = new Uint32Array(1024);
    let count = 0;
    let sourceAt = 0;
    let fact = 0;
    let region = null;
    const close = () => {
        if (region) regions.push(region);
        region = null;
    };
    for (let at = 0; at < bytes.length;) {
        let end = bytes.indexOf(10, at);
        end = end === -1 ? bytes.length : end + 1;
        let sourceEnd = sourceBytes.indexOf(10, sourceAt);
        sourceEnd = sourceEnd === -1 ? sourceBytes.length : sourceEnd + 1;
        fact = 0;
        if (bytes[at] === 0x3b) {  // ";"
            close();
            if (bytes[at + 1] === 0x20 && bytes[at + 2] === 0x24) {  // "; $": the way into a region
                const text = new TextDecoder().decode(bytes.subarray(at + 2, end)).replace(/\n$/, "");
                region = { how: text, from: at, to: end, sourceFrom: sourceAt, sourceTo: sourceEnd, first: count,
                    start: -1, end: -1 };
            }
        } else if (region && bytes[at] === 0x5b) {  // "[PP:OOOO]  B1 B2 B3  ..."
            let page = 0;
            let i = at + 1;
            for (; bytes[i] !== 0x3a; ++i) page = page * 16 + hexDigit(bytes[i]);
            let offset = 0;
            for (let k = 1; k <= 4; ++k) offset = offset * 16 + hexDigit(bytes[i + k]);
            const place = 16 + page * 0xffff + offset - 0x8000;
            fact = module._kovrel_fact_at(place) >>> 0;
            const length = (fact >>> 26) & 3;
            if (region.start === -1) region.start = place;
            region.end = Math.max(region.end, place + length);
            region.to = end;
            region.sourceTo = sourceEnd;
        } else {
            close();
        }
        if (region) {
            ends = grown(ends, count + 1);
            facts = grown(facts, count + 1);
            sourceEnds = grown(sourceEnds, count + 1);
            facts[count] = fact;
            sourceEnds[count] = sourceEnd - region.sourceFrom;
            ends[count++] = end - region.from;
        }
        at = end;
        sourceAt = sourceEnd;
    }
    close();
    // One buffer of line ends, and one of facts, for every region: a
    // message moves each whole.
    const all = ends.slice(0, count);
    const allFacts = facts.slice(0, count);
    const allSource = sourceEnds.slice(0, count);
    return regions.map((r, i) => {
        const next = i + 1 < regions.length ? regions[i + 1].first : count;
        return {
            how: r.how, bytes: bytes.subarray(r.from, r.to), lineEnds: all.subarray(r.first, next),
            lineFacts: allFacts.subarray(r.first, next), start: r.start, end: r.end,
            source: { bytes: sourceBytes.subarray(r.sourceFrom, r.sourceTo), lineEnds: allSource.subarray(r.first, next) },
        };
    });
}

const ready = createKovrel({
    // The page in one file has the binary already; nothing is fetched.
    ...(typeof kovrelWasm !== "undefined" ? { wasmBinary: kovrelWasm } : {}),
    onListing(pointer, size, endsAt, factsAt, endCount) {
        take(this, pointer, size, endsAt, factsAt, endCount);
    },
    onHeader(header) {
        postMessage({ run, type: "header", header });
    },
    onName(offset, pointer, size) {
        names.push({ offset, name: new TextDecoder().decode(this.HEAPU8.subarray(pointer, pointer + size)) });
    },
    onHintProblem(file, line, pointer, size) {
        hintProblems.push({ file, line, reason: new TextDecoder().decode(this.HEAPU8.subarray(pointer, pointer + size)) });
    },
    onMessage(pointer, size) {
        message += new TextDecoder().decode(this.HEAPU8.subarray(pointer, pointer + size));
    },
    onMapOutput(pointer, size) {
        mapOutput = this.HEAPU8.slice(pointer, pointer + size);
    },
    onMapFile(path, pathSize, pointer, size) {
        const name = new TextDecoder().decode(this.HEAPU8.subarray(path, path + pathSize)).replace(/^.*\//, "");
        mapFiles.push({ name, bytes: this.HEAPU8.slice(pointer, pointer + size) });
    },
    onRegister(address, name, nameSize, what, whatSize) {
        const text = (at, size) => new TextDecoder().decode(this.HEAPU8.subarray(at, at + size));
        registers.push({ address, name: text(name, nameSize), what: text(what, whatSize) });
    },
    onNote(offset, kind, pointer, size) {
        notes.push({ offset, kind: kind === 0 ? "probable" : "unfollowed",
            words: new TextDecoder().decode(this.HEAPU8.subarray(pointer, pointer + size)) });
    },
    onEntryReason(vector, pointer, size) {
        reasons.set(vector, new TextDecoder().decode(this.HEAPU8.subarray(pointer, pointer + size)));
    },
    onTrace(prgStart, marks, markCount, instructions, instructionCount, references, referenceCount, entries, entryCount,
        tables, tableCount, dispatches, dispatchCount, reads, readCount) {
        const words = (at, count, size = 4) => this.HEAPU32.slice(at >> 2, (at >> 2) + count * size);
        const entry = this.HEAP32.slice(entries >> 2, (entries >> 2) + entryCount * 4);
        traced = {
            prgStart,
            marks: this.HEAPU8.slice(marks, marks + markCount),
            instructions: words(instructions, instructionCount),
            references: words(references, referenceCount),
            tables: words(tables, tableCount),
            dispatches: words(dispatches, dispatchCount, 2),
            reads: words(reads, readCount, 3),
            registers,
            notes,
            entries: Array.from({ length: entryCount }, (_, i) => ({
                name: { 0xfffa: "nmi", 0xfffc: "reset", 0xfffe: "irq" }[entry[i * 4]],
                vector: entry[i * 4], target: entry[i * 4 + 1], offset: entry[i * 4 + 2], traced: entry[i * 4 + 3] !== 0,
                why: reasons.get(entry[i * 4]) ?? null,
            })),
        };
    },
    onStop(offset) {
        stop = offset;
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
    if (event.data.type === "hints") {
        changeHints(kovrel, event.data);
        return;
    }
    if (event.data.type === "source") {
        sourceZip(kovrel, event.data);
        return;
    }
    if (event.data.trace) {
        kovrel._kovrel_release();
        held = null;
    }
    run = event.data.run;
    const rom = new Uint8Array(event.data.rom);
    chunk = new Uint8Array(firstChunkSize + room);
    used = 0;
    count = 0;
    stop = -1;
    target = firstChunkSize;
    message = "";
    lastProgress = 0;
    let status = 1;
    let listed = false;
    try {
        const at = kovrel._kovrel_rom(rom.length);
        kovrel.HEAPU8.set(rom, at);
        kovrel._kovrel_header();
        const name = new TextEncoder().encode(event.data.name);
        kovrel.HEAPU8.set(name, kovrel._kovrel_name(name.length));
        status = kovrel._kovrel_list(event.data.skipHeader ? 1 : 0);
        listed = true;
    } catch (error) {
        message += `kovrel: ${error}\n`;
    }
    send(kovrel, true);
    postMessage({ run, type: "done", status, message, stop, wasmMemory: kovrel.HEAPU8.buffer.byteLength });
    // The trace comes after the listing, which the page waits for.
    try {
        if (listed && event.data.trace) {
            registers = [];
            notes = [];
            reasons.clear();
            const hinted = event.data.hints || event.data.added
                ? takeHints(kovrel, event.data.hints ?? "", event.data.added) : null;
            kovrel._kovrel_trace();
            // Handed over, not copied: a large ROM's trace is tens of MiB.
            const { marks, instructions, references, tables, dispatches, reads } = traced;
            postMessage({ run, type: "trace", trace: traced },
                [marks, instructions, references, tables, dispatches, reads].map((words) => words.buffer));
            const files = filesOf(kovrel, event.data.name, Boolean(hinted?.hints));
            held = { name: event.data.name };
            postMessage({ run, type: "files", files, hints: hinted?.hints ?? null, problems: hinted?.problems ?? [] },
                moved(files));
        }
    } catch (error) {
        postMessage({ run, type: "files", files: null, message: `kovrel-map: ${error}` });
    } finally {
        kovrel._kovrel_release_listing();
    }
};

// The ROM's source, as kovrel-map --source writes it into the folder
// NAME-src, zipped: its build script compares what it rebuilds with the ROM
// beside the folder.
function sourceZip(kovrel, { run: asked, rom, hints }) {
    if (!held) {
        postMessage({ run: asked, type: "source", zip: null, held: false });
        return;
    }
    try {
        const bytes = new Uint8Array(rom);
        kovrel.HEAPU8.set(bytes, kovrel._kovrel_rom(bytes.length));
        const hinted = hints ? takeHints(kovrel, hints, null).hints !== "" : false;
        const folder = `${held.name.replace(/\.[^.]*$/, "")}-src`;
        const made = mapped(kovrel, [...(hinted ? ["--hints", "page.hints"] : []), "--source", folder],
            `../${held.name}`);
        const zip = made.status === 0
            ? fflate.zipSync(Object.fromEntries(made.files.map((f) => [`${folder}/${f.name}`, f.bytes])))
            : null;
        postMessage({ run: asked, type: "source", name: `${folder}.zip`, folder, zip, message: made.message },
            zip ? [zip.buffer] : []);
    } catch (error) {
        postMessage({ run: asked, type: "source", zip: null, message: `kovrel-map: ${error}` });
    } finally {
        kovrel._kovrel_release_listing();
    }
}

// The buffers of kovrel-map's files that a message moves rather than copies.
function moved(files) {
    const first = files.regions[0];
    return [files.listing.bytes.buffer, first?.lineEnds.buffer, first?.lineFacts.buffer, first?.source.bytes.buffer,
        first?.source.lineEnds.buffer].filter((buffer) => buffer !== undefined);
}

// The reader's hints changed: the files again, with them, from the trace
// kept, and the ROM (`rom`) put back beside it.
function changeHints(kovrel, { run: asked, rom, hints, added }) {
    if (!held) {
        postMessage({ run: asked, type: "hints", held: false });
        return;
    }
    try {
        const bytes = new Uint8Array(rom);
        kovrel.HEAPU8.set(bytes, kovrel._kovrel_rom(bytes.length));
        const taken = takeHints(kovrel, hints, added);
        if (taken.retrace) {
            postMessage({ run: asked, type: "hints", ...taken });
            return;
        }
        const files = filesOf(kovrel, held.name, taken.hints !== "");
        postMessage({ run: asked, type: "hints", ...taken, files }, moved(files));
    } catch (error) {
        postMessage({ run: asked, type: "hints", held: false, message: `kovrel-map: ${error}` });
    } finally {
        kovrel._kovrel_release_listing();
    }
}
