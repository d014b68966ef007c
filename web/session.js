// What the page has open, with no part in the page itself: the ROM and its
// header, the parts of its listing listed so far and the one shown, the
// places Follow came from, whether a run is going, and the find in
// progress. Whatever changes, the one listener hears of it.
//
// The listing is made in parts: the first from the byte after the header,
// and each one after from the byte after the one that stopped the part
// before, as the command line lists on. What is open is replaced as one: a
// run's answers reach the session only while it is the latest (lister.js),
// and a find's only while nothing has moved the selection since it began.
import { Finder } from "./find.js";

export class Session {
    constructor(lister) {
        this.lister = lister;
        this.rom = null;  // {name, bytes: Uint8Array, header}, the header once the core has read it
        this.parts = [];  // {start: file offset of its first byte, listing, end: {status, message}}
        this.part = 0;  // the part shown
        this.history = [];  // {part, line} for each Follow, for Back
        this.running = false;
        this.finder = null;
        this.skipHeader = false;  // the first part was listed with -s
        this.listener = () => {};
    }

    // `listener(what, detail)`: "rom", "header", "part" (another part shown,
    // or begun), "lines" ({first}), "done" ({first, wasmMemory}), "failed"
    // (why), "progress" (share), "finding" (whether a find runs).
    onChange(listener) {
        this.listener = listener;
    }

    get listing() {
        return this.parts[this.part]?.listing ?? null;
    }

    // {status, message} once the part shown is whole, else null.
    get end() {
        return this.parts[this.part]?.end ?? null;
    }

    get ready() {
        return !this.running && this.listing !== null;
    }

    // Replaces what is open with `rom` ({name, bytes}) and lists it.
    open(rom, skipHeader) {
        this.rom = { ...rom, header: null };
        this.listener("rom");
        this.list(skipHeader);
    }

    // Lists the open ROM from the start, as chosen: -s or not.
    list(skipHeader) {
        this.skipHeader = skipHeader;
        this.parts = [];
        this.history = [];
        this.listPart(16, skipHeader);
    }

    // Lists on from the byte after the one that stopped the part shown.
    listOn() {
        const stop = this.stopOffset(this.part);
        this.parts.length = this.part + 1;
        this.listPart(stop + 1, true);
    }

    // Lists the part of the ROM from file offset `start` on: the header, then
    // the file from `start`, as `kovrel -s` lists it.
    listPart(start, skipHeader) {
        this.stopFinding();
        const index = this.parts.length;
        const part = { start, listing: null, end: null };
        this.parts[index] = part;
        this.part = index;
        this.running = true;
        this.listener("part");
        const rom = this.rom;
        let input = rom.bytes;
        if (start > 16) {
            input = new Uint8Array(16 + rom.bytes.length - start);
            input.set(rom.bytes.subarray(0, 16));
            input.set(rom.bytes.subarray(start), 16);
        }
        this.lister.list(input, start > 16 || skipHeader, {
            // The core reads the header of the whole file on the first run.
            header: (header) => {
                if (start !== 16 || rom.header) return;
                rom.header = header;
                this.listener("header");
            },
            progress: (share) => this.listener("progress", share),
            lines: (listing) => {
                const first = !part.listing;
                part.listing = listing;
                if (this.parts[this.part] === part) this.listener("lines", { first });
            },
            done: (listing, status, message, wasmMemory) => {
                const first = !part.listing;
                part.listing = listing;
                part.end = { status, message };
                this.running = false;
                this.listener("done", { first, wasmMemory });
            },
            failed: (why) => {
                part.listing = null;
                this.running = false;
                this.listener("failed", why);
            },
        }, start - 16);
    }

    // Shows part `index`, listed already.
    turnTo(index) {
        this.stopFinding();
        this.part = index;
        this.listener("part");
    }

    remember(line) {
        this.history.push({ part: this.part, line });
    }

    // The place the last Follow started from, taken off the history.
    takeBack() {
        return this.history.pop() ?? null;
    }

    // Looks for `query` in the part shown from line `from` on. Resolves to
    // the line, -1 where none holds it, or null where the find was stopped
    // or disowned: by another find, or by anything that moved the selection.
    async find(query, from, backwards, progress) {
        this.stopFinding();
        const finder = new Finder(this.listing, query);
        this.finder = finder;
        this.listener("finding", true);
        const line = await finder.find(from, backwards, progress);
        if (this.finder !== finder) return null;
        this.stopFinding();
        return line;
    }

    // Ends the find in progress; false where there was none.
    stopFinding() {
        if (!this.finder) return false;
        this.finder.cancel();
        this.finder = null;
        this.listener("finding", false);
        return true;
    }

    // The file offset of the byte that stopped part `index` (no documented
    // opcode), or -1 where the part ended otherwise.
    stopOffset(index) {
        const part = this.parts[index];
        if (!part?.end || part.end.status !== 1) return -1;
        const listing = part.listing;
        if (listing.lineCount === 0 || listing.line(listing.lineCount - 1) !== "....Bad opcode....") return -1;
        const range = listing.labelled();
        if (!range) return part.start;
        const last = listing.placeOf(range.last);
        return last.at + last.bytes;
    }

    // Where file offset `offset` is listed: {part, line} where a line starts
    // there, {part, inside} where it falls inside a line's instruction, null
    // where no part listed so far holds it. The part shown is looked in first.
    findOffset(offset) {
        const order = [this.part, ...this.parts.keys()]
            .filter((i, k, all) => all.indexOf(i) === k && this.parts[i]?.end);
        for (const part of order) {
            const found = this.parts[part].listing.lineHolding(offset);
            if (found?.line === undefined) continue;
            const place = this.parts[part].listing.placeOf(found.line);
            return place.at === offset ? { part, line: found.line } : { part, inside: place };
        }
        return null;
    }
}
