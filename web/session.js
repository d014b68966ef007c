// What the page has open, with no part in the page itself: the ROM and its
// header, the parts of its listing listed so far and the one shown, the
// places Follow came from, whether a run is going, and the find in
// progress. Whatever changes, each of its subscribers hears of it.
//
// The listing is made in parts: the first from the byte after the header,
// and each one after from the byte after the one that stopped the part
// before, as the command line lists on. What is open is replaced as one: a
// run's answers reach the session only while it is the latest (lister.js),
// and a find's only while nothing has moved the selection since it began.
import { Finder } from "./find.js";
import { Listing } from "./listing.js";
import { pause } from "./pause.js";
import { Trace } from "./trace.js";

export class Session {
    constructor(lister) {
        this.lister = lister;
        // {name, bytes: Uint8Array, header, trace, hints, added}: the header
        // once the core has read it, the trace (trace.js) once the first
        // part is listed, the reader's hints file for it (or null), and a
        // file of hints to add to them when it is traced ({name, text}).
        this.rom = null;
        this.parts = [];  // {start: file offset of its first byte, listing, end: {status, message}}
        this.part = 0;  // the part shown, or the one left for the region shown
        this.region = null;  // the region of traced code shown (trace.js), or null
        this.regionWhy = null;  // what it is shown for, where that is not its own start: a vector
        this.history = [];  // {part, line} for each Follow, for Back
        this.running = false;
        this.finder = null;
        this.skipHeader = false;  // the first part was listed with -s
        this.subscribers = [];
    }

    // `listener(what, detail)`: "rom", "header", "trace" (the trace, or its
    // files, came), "part" (another
    // part shown, or begun), "lines" ({first}), "done" ({first, wasmMemory}),
    // "failed" (why), "progress" (share), "finding" (whether a find runs).
    // Subscribers hear in the order they subscribed.
    onChange(listener) {
        this.subscribers.push(listener);
    }

    tell(what, detail) {
        for (const listener of this.subscribers) listener(what, detail);
    }

    get listing() {
        if (this.region) return this.region.listing;
        return this.parts[this.part]?.listing ?? null;
    }

    // {status, message} once the part shown is whole, else null.
    get end() {
        if (this.region) return { status: 0, message: "" };
        return this.parts[this.part]?.end ?? null;
    }

    get ready() {
        return !this.running && this.listing !== null;
    }

    // Replaces what is open with `rom` ({name, bytes}) and lists it.
    open(rom, skipHeader) {
        this.rom = { ...rom, header: null, trace: null };
        this.tell("rom");
        this.list(skipHeader);
    }

    // The reader's hints for the ROM open are now `text` (a hints file),
    // with `added` ({name, text}, or null) after them: kovrel-map's files are
    // made again with them, and `answered(answer)` hears of it (worker.js's
    // answer; with `retrace` or held: false, the ROM is being opened again,
    // to trace with them). False where a listing is being made.
    changeHints(text, added, answered) {
        const rom = this.rom;
        if (!rom?.trace?.files || this.running) return false;
        const reopen = (hints, more) => {
            this.open({ name: rom.name, bytes: rom.bytes, hints, added: more }, this.skipHeader);
        };
        return this.lister.hints(rom.bytes, text, added, (answer) => {
            if (this.rom !== rom) return;
            if (answer.held === false) {
                reopen(text, added);
            } else if (answer.retrace) {
                reopen(answer.hints, null);
            } else {
                rom.hints = answer.hints;
                rom.trace.takeNamedFiles(answer.files);
                this.tell("trace");
            }
            answered(answer);
        });
    }

    // Asks for the ROM's source, as kovrel-map --source writes it, zipped,
    // with the reader's hints; `answered(answer)` gets it (worker.js). False
    // where a listing is being made.
    askSource(answered) {
        const rom = this.rom;
        if (!rom?.trace?.files || this.running) return false;
        return this.lister.source(rom.bytes, rom.hints ?? null, (answer) => {
            if (this.rom === rom) answered(answer);
        });
    }

    // Lists the open ROM from the start, as chosen: -s or not.
    list(skipHeader) {
        this.skipHeader = skipHeader;
        this.parts = [];
        this.history = [];
        this.listPart(16, skipHeader);
    }

    // Lists on from the byte after the one that stopped the part shown.
    // Lists a part after the one shown, from file offset `from`: the byte
    // after the one that stopped it, or `toCode`, where the traced code
    // goes on past it.
    listOn(from, toCode = false) {
        this.parts.length = this.part + 1;
        this.listPart(from, true, toCode);
    }

    // Lists the part of the ROM from file offset `start` on: the header, then
    // the file from `start`, as `kovrel -s` lists it.
    listPart(start, skipHeader, toCode = false) {
        this.stopFinding();
        const index = this.parts.length;
        const part = { start, toCode, listing: null, end: null };
        this.parts[index] = part;
        this.part = index;
        this.region = null;
        this.running = true;
        this.tell("part");
        const rom = this.rom;
        let input = rom.bytes;
        if (start > 16) {
            input = new Uint8Array(16 + rom.bytes.length - start);
            input.set(rom.bytes.subarray(0, 16));
            input.set(rom.bytes.subarray(start), 16);
        }
        const trace = start === 16 && !rom.trace;
        this.lister.list(input, { skipHeader: start > 16 || skipHeader, name: rom.name, shift: start - 16,
            trace, hints: trace ? rom.hints ?? null : null, added: trace ? rom.added ?? null : null }, {
            // The core reads the header of the whole file on the first run.
            header: (header) => {
                if (start !== 16 || rom.header) return;
                rom.header = header;
                this.tell("header");
            },
            // These may come once a later run has begun: they are the ROM's still.
            trace: (facts) => {
                rom.trace = new Trace(facts);
                if (this.rom === rom) this.tell("trace");
            },
            // Where the trace itself failed, no facts came before.
            files: (files, why, hinted) => {
                if (hinted?.hints !== null && hinted?.hints !== undefined) {
                    rom.hints = hinted.hints;
                    rom.added = null;
                    rom.hintProblems = hinted.problems;
                }
                if (files) rom.trace.takeFiles(files);
                else if (rom.trace) rom.trace.failed = why;
                else rom.traceFailed = why;
                if (this.rom === rom) this.tell("trace");
            },
            progress: (share) => this.tell("progress", share),
            lines: (listing) => {
                const first = !part.listing;
                part.listing = listing;
                if (this.parts[this.part] === part) this.tell("lines", { first });
            },
            done: (listing, { status, message, stop }, wasmMemory) => {
                const first = !part.listing;
                part.listing = listing;
                // Where it stopped, as a file offset: the part's input is the
                // header, then the file from `start` on.
                part.end = { status, message, stop: stop >= 0 ? stop - 16 + start : -1 };
                this.running = false;
                this.tell("done", { first, wasmMemory });
            },
            failed: (why) => {
                part.listing = null;
                this.running = false;
                this.tell("failed", why);
            },
        });
    }

    // Shows part `index`, listed already.
    turnTo(index) {
        this.stopFinding();
        this.part = index;
        this.region = null;
        this.tell("part");
    }

    remember(line) {
        this.history.push({ part: this.part, region: this.region, line });
    }

    // The place the last Follow started from, taken off the history.
    takeBack() {
        return this.history.pop() ?? null;
    }

    // Looks for `query` from line `from` of the listing shown on to its end
    // (to its start, going `backwards`), then through every other part and
    // all the traced code, then round the listing shown. Resolves to {place,
    // line}: `place` null for the listing shown, else what shows the line
    // (showPlace()); line -1 where none holds it; or to null where the find
    // was stopped or disowned: by another find, or by anything that moved
    // the selection.
    async find(query, from, backwards, progress) {
        this.stopFinding();
        const shown = this.listing;
        const last = shown.lineCount - 1;
        const others = this.othersToFind();
        if (backwards) others.reverse();
        // In traced code, the source beside the lines too, with the names
        // the reader gave.
        const shownAsides = this.region ? this.asideListing(this.region) : null;
        const steps = [
            { listing: shown, asides: shownAsides, place: null, range: backwards ? [0, from - 1] : [from + 1, last] },
            ...others.map((other) => ({ ...other, range: [0, other.listing.lineCount - 1] })),
            { listing: shown, asides: shownAsides, place: null, range: backwards ? [from, last] : [0, from] },
        ];
        // Each step's share of the progress is its share of the bytes looked through.
        const bytesOf = ({ listing, range: [first, final] }) => (first > final ? 0 : listing.byteLength(first, final));
        const total = steps.reduce((sum, step) => sum + bytesOf(step), 0) || 1;
        let done = 0;
        let slice = performance.now();
        this.finder = new Finder(shown, query);
        this.tell("finding", true);
        for (const step of steps) {
            if (step.range[0] > step.range[1]) continue;
            // Between many small regions too, the page gets its turn.
            if (performance.now() - slice > 25) {
                const going = this.finder;
                await pause();
                if (this.finder !== going) return null;
                slice = performance.now();
            }
            const finder = new Finder(step.listing, query);
            this.finder = finder;
            const share = bytesOf(step) / total;
            let line = await finder.within([step.range], backwards, (part) => progress(done + part * share));
            if (this.finder !== finder || line === null) return null;
            if (step.asides) {
                const besides = new Finder(step.asides, query);
                this.finder = besides;
                const aside = await besides.within([step.range], backwards);
                if (this.finder !== besides || aside === null) return null;
                // The nearer of the two, the way the find goes.
                if (aside >= 0 && (line < 0 || (backwards ? aside > line : aside < line))) line = aside;
            }
            if (line >= 0) {
                this.stopFinding();
                return { place: step.place, line };
            }
            done += share;
        }
        this.stopFinding();
        return { place: null, line: -1 };
    }

    // What Find looks through after the listing shown, in file order: the
    // other parts listed whole, and the regions of traced code, each with
    // the place that shows it ({part} or {part, region}).
    othersToFind() {
        const shown = this.listing;
        const others = [];
        for (const [part, { listing, end }] of this.parts.entries()) {
            if (end && listing && listing !== shown) others.push({ listing, place: { part } });
        }
        for (const region of this.rom?.trace?.regions ?? []) {
            const listing = this.regionListing(region);
            if (listing !== shown) {
                others.push({ listing, asides: this.asideListing(region), place: { part: this.part, region } });
            }
        }
        return others;
    }

    // Ends the find in progress; false where there was none.
    stopFinding() {
        if (!this.finder) return false;
        this.finder.cancel();
        this.finder = null;
        this.tell("finding", false);
        return true;
    }

    // The file offset of the byte that stopped part `index` (no documented
    // opcode), or -1 where the part ended otherwise.
    stopOffset(index) {
        return this.parts[index]?.end?.stop ?? -1;
    }

    // Where file offset `offset` is listed: {part, line} where a line starts
    // there, {part, inside} where it falls inside a line's instruction, null
    // where no part listed so far holds it; with `region` where it is the
    // traced code of that region that holds it. The region shown is looked
    // in first, then the part shown, the other parts, and the traced code.
    findOffset(offset) {
        const inListing = (listing, where) => {
            const found = listing.lineHolding(offset);
            if (found?.line === undefined) return null;
            const place = listing.placeOf(found.line);
            return place.at === offset ? { ...where, line: found.line } : { ...where, inside: place };
        };
        if (this.region) {
            const found = inListing(this.region.listing, { part: this.part, region: this.region });
            if (found) return found;
        }
        const order = [this.part, ...this.parts.keys()]
            .filter((i, k, all) => all.indexOf(i) === k && this.parts[i]?.end);
        for (const part of order) {
            const found = inListing(this.parts[part].listing, { part });
            if (found) return found;
        }
        const region = this.rom?.trace?.regionHolding(offset);
        if (!region) return null;
        return inListing(this.regionListing(region), { part: this.part, region });
    }

    // The source beside a region's lines, as a listing of its own for Find;
    // made again when the reader's names change it.
    asideListing(region) {
        if (!region.source) return null;
        if (region.asides?.source !== region.source) {
            const listing = new Listing();
            listing.add(region.source.bytes, region.source.lineEnds);
            region.asides = { source: region.source, listing };
        }
        return region.asides.listing;
    }

    // The listing of a region of traced code, made once.
    regionListing(region) {
        if (!region.listing) {
            region.listing = new Listing();
            region.listing.add(region.bytes, region.lineEnds, region.lineFacts);
            if (region.source) region.listing.setAsides(region.source);
        }
        return region.listing;
    }

    // Shows the part or region `place` ({part, region}) names.
    // A region shown for a vector inside it has `why` (words for the
    // vector), which the part's banner leads with.
    showPlace(place) {
        if (place.region) {
            const why = place.why ?? null;
            if (this.region === place.region) {
                if (this.regionWhy !== why) {
                    this.regionWhy = why;
                    this.tell("why");
                }
                return;
            }
            this.stopFinding();
            this.regionListing(place.region);
            this.region = place.region;
            this.regionWhy = why;
            this.tell("part");
        } else if (this.region || place.part !== this.part) {
            this.turnTo(place.part);
        }
    }
}
