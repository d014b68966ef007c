// The listing as the worker sends it: chunks of whole lines, kept as the
// bytes the command-line program would write, with where each line ends.
// Lines are numbered from 0 across the chunks.

const decoder = new TextDecoder();

export class Listing {
    constructor() {
        this.chunks = [];  // {bytes, lineEnds, firstLine}
        this.lineCount = 0;
        this.byteCount = 0;
    }

    add(bytes, lineEnds) {
        this.chunks.push({ bytes, lineEnds, firstLine: this.lineCount });
        this.lineCount += lineEnds.length;
        this.byteCount += bytes.length;
    }

    chunkOf(line) {
        let low = 0;
        let high = this.chunks.length - 1;
        while (low < high) {
            const middle = (low + high + 1) >> 1;
            if (this.chunks[middle].firstLine <= line) low = middle;
            else high = middle - 1;
        }
        return this.chunks[low];
    }

    // The text of line `line`, without its newline.
    line(line) {
        const c = this.chunkOf(line);
        let end = c.lineEnds[line - c.firstLine];
        if (c.bytes[end - 1] === 10) end -= 1;
        return decoder.decode(c.bytes.subarray(this.startOf(c, line), end));
    }

    // Lines `first` to `last`, each with its newline as the program wrote it.
    text(first, last) {
        let text = "";
        for (let line = first; line <= last; ) {
            const c = this.chunkOf(line);
            const upTo = Math.min(last - c.firstLine, c.lineEnds.length - 1);
            text += decoder.decode(c.bytes.subarray(this.startOf(c, line), c.lineEnds[upTo]));
            line = c.firstLine + upTo + 1;
        }
        return text;
    }

    // The whole listing, as a file's contents.
    blob() {
        return new Blob(this.chunks.map((c) => c.bytes), { type: "text/plain" });
    }

    // The lines `first` to `final` of chunk order, as {c, start, end}
    // pieces of the chunks' bytes.
    *pieces(first, final) {
        for (let line = first; line <= final; ) {
            const c = this.chunkOf(line);
            const upTo = Math.min(final, c.firstLine + c.lineEnds.length - 1);
            yield { c, start: this.startOf(c, line), end: c.lineEnds[upTo - c.firstLine] };
            line = upTo + 1;
        }
    }

    startOf(c, line) {
        const i = line - c.firstLine;
        return i === 0 ? 0 : c.lineEnds[i - 1];
    }

    // The line of chunk `c` that holds byte `at` of its bytes.
    lineAt(c, at) {
        let low = 0;
        let high = c.lineEnds.length - 1;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (c.lineEnds[middle] <= at) low = middle + 1;
            else high = middle;
        }
        return c.firstLine + low;
    }

    // The file offset of the first byte of each labelled line, and how many
    // bytes its bytes field shows; null for a line without a label.
    placeOf(line) {
        const text = this.line(line);
        const label = parseLabel(text);
        if (!label) return null;
        const bytes = text.slice(11, 19).trim().split(/\s+/).length;
        return { at: fileOffset(label), bytes, label: text.slice(0, text.indexOf("]") + 1) };
    }

    // The first and last labelled lines: the banner and the header summary
    // come before them, at most one message after.
    labelled() {
        let first = -1;
        for (let line = 0; line < Math.min(this.lineCount, 16); ++line) {
            if (parseLabel(this.line(line))) { first = line; break; }
        }
        if (first === -1) return null;
        let last = this.lineCount - 1;
        while (last > first && !parseLabel(this.line(last))) --last;
        return { first, last };
    }

    // The line whose instruction holds the byte at file offset `at`, or why
    // none does: {line} or {before, first} or {after, last}, where first and
    // last are the places of the first and last labelled lines; null for a
    // listing without a labelled line.
    lineHolding(at) {
        const range = this.labelled();
        if (!range) return null;
        const first = this.placeOf(range.first);
        if (at < first.at) return { before: true, first };
        let low = range.first;
        let high = range.last;
        while (low < high) {
            const middle = (low + high + 1) >> 1;
            if (this.placeOf(middle).at <= at) low = middle;
            else high = middle - 1;
        }
        const place = this.placeOf(low);
        if (at < place.at + place.bytes) return { line: low };
        return { after: true, last: this.placeOf(range.last) };
    }
}

// Looks for text in a listing without holding the page up: a slice of the
// listing at a time, between which the page handles its events. Case is
// ignored for the letters A to Z, the only ones a listing holds.
export class Finder {
    // `query` is the text to look for; `listing` the lines to look in.
    constructor(listing, query) {
        this.listing = listing;
        this.needle = new TextEncoder().encode(query.toLowerCase());
        this.cancelled = false;
    }

    // The next line after `from` (or before it, going `backwards`) that
    // holds the text, going round the listing's end and coming back to
    // `from` last; -1 if no line does, null if cancelled. `progress` is
    // called with the share looked through.
    async find(from, backwards, progress = () => {}) {
        const listing = this.listing;
        if (this.needle.length === 0 || this.needle.includes(10) || listing.lineCount === 0) return -1;
        const last = listing.lineCount - 1;
        const ranges = backwards ? [[0, from - 1], [from, last]] : [[from + 1, last], [0, from]];
        const total = listing.byteCount || 1;
        let done = 0;
        let slice = performance.now();
        for (const [first, final] of ranges) {
            if (first > final) continue;
            const pieces = [...listing.pieces(first, final)];
            if (backwards) pieces.reverse();
            for (const { c, start, end } of pieces) {
                // Blocks of 1 MiB, and a pause for the page every 25 ms.
                for (let block = 0; block < end - start; block += blockSize) {
                    const low = backwards ? Math.max(start, end - block - blockSize) : start + block;
                    const high = backwards ? end - block : Math.min(end, low + blockSize);
                    const at = backwards ? this.lastIn(c.bytes, low, high, end) : this.firstIn(c.bytes, low, high, end);
                    if (at !== -1) return listing.lineAt(c, at);
                    done += high - low;
                    if (performance.now() - slice > 25) {
                        progress(done / total);
                        await pause();
                        if (this.cancelled) return null;
                        slice = performance.now();
                    }
                }
            }
        }
        return -1;
    }

    cancel() {
        this.cancelled = true;
    }

    // The first match that starts in bytes[low, high) and ends by `end`.
    firstIn(bytes, low, high, end) {
        const needle = this.needle;
        const n = needle[0];
        const u = upper(n);
        const m = needle.length;
        const stop = Math.min(high, end - m + 1);
        for (let i = low; i < stop; ++i) {
            const b = bytes[i];
            if (b === n || b === u) {
                let k = 1;
                while (k < m && lower[bytes[i + k]] === needle[k]) ++k;
                if (k === m) return i;
            }
        }
        return -1;
    }

    // The last match that starts in bytes[low, high) and ends by `end`.
    lastIn(bytes, low, high, end) {
        const needle = this.needle;
        const n = needle[0];
        const u = upper(n);
        const m = needle.length;
        for (let i = Math.min(high, end - m + 1) - 1; i >= low; --i) {
            const b = bytes[i];
            if (b === n || b === u) {
                let k = 1;
                while (k < m && lower[bytes[i + k]] === needle[k]) ++k;
                if (k === m) return i;
            }
        }
        return -1;
    }
}

const blockSize = 1 << 20;
const lower = Uint8Array.from({ length: 256 }, (_, b) => (b >= 0x41 && b <= 0x5a ? b + 0x20 : b));
const upper = (b) => (b >= 0x61 && b <= 0x7a ? b - 0x20 : b);

// Lets the page handle what is waiting, without the few milliseconds a
// timer of 0 may wait.
function pause() {
    return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
    });
}

// {page, offset} of a listing line's label "[PP:OOOO]", or null.
export function parseLabel(text) {
    const m = /^\[([0-9A-F]{2,}):([0-9A-F]{4})\]/.exec(text);
    return m ? { page: parseInt(m[1], 16), offset: parseInt(m[2], 16) } : null;
}

// The file offset of the byte a label stands for: 16 + PP x $FFFF + OOOO - $8000.
export function fileOffset(label) {
    return 16 + label.page * 0xffff + label.offset - 0x8000;
}

// What the user typed to jump to: "[PP:OOOO]", "PP:OOOO", "OOOO" or "$OOOO".
// A bare offset is on page 00 from 8000 up, and on page 01 below it, where
// offsets under 8000 first appear. Null when it is none of these.
export function parseAddress(text) {
    const t = text.trim().toUpperCase();
    let m = /^\[?([0-9A-F]{1,8}):\$?([0-9A-F]{1,4})\]?$/.exec(t);
    if (m) return { page: parseInt(m[1], 16), offset: parseInt(m[2], 16) };
    m = /^\$?([0-9A-F]{1,4})$/.exec(t);
    if (m) {
        const offset = parseInt(m[1], 16);
        return { page: offset >= 0x8000 ? 0 : 1, offset };
    }
    return null;
}
