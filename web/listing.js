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

    // The next line after `from` (or before it, going `backwards`) whose
    // text holds `query`, ignoring case, going round the listing's end and
    // coming back to `from` last; -1 if no line does.
    find(query, from, backwards = false) {
        if (query === "" || query.includes("\n") || this.lineCount === 0) return -1;
        const needle = query.toLowerCase();
        const last = this.lineCount - 1;
        // Forwards: after `from` to the end, then the start up to `from`.
        // Backwards: before `from` to the start, then the end down to `from`.
        const ranges = backwards ? [[0, from - 1], [from, last]] : [[from + 1, last], [0, from]];
        for (const [first, final] of ranges) {
            const found = backwards ? this.searchBack(needle, first, final) : this.searchOn(needle, first, final);
            if (found !== -1) return found;
        }
        return -1;
    }

    // Lines `first` to `final` in chunk order, first match.
    searchOn(needle, first, final) {
        for (let line = first; line <= final; ) {
            const c = this.chunkOf(line);
            const upTo = Math.min(final, c.firstLine + c.lineEnds.length - 1);
            const at = this.segment(c, line, upTo).indexOf(needle);
            if (at !== -1) return this.lineAt(c, line, at);
            line = upTo + 1;
        }
        return -1;
    }

    // Lines `first` to `final` from the end back, last match.
    searchBack(needle, first, final) {
        for (let line = final; line >= first; ) {
            const c = this.chunkOf(line);
            const from = Math.max(first, c.firstLine);
            const at = this.segment(c, from, line).lastIndexOf(needle);
            if (at !== -1) return this.lineAt(c, from, at);
            line = from - 1;
        }
        return -1;
    }

    // Lines `first` to `final` of chunk `c` as lower-case text.
    segment(c, first, final) {
        const start = this.startOf(c, first);
        return decoder.decode(c.bytes.subarray(start, c.lineEnds[final - c.firstLine])).toLowerCase();
    }

    startOf(c, line) {
        const i = line - c.firstLine;
        return i === 0 ? 0 : c.lineEnds[i - 1];
    }

    // The line of chunk `c` that holds character `at` of a segment that
    // starts at line `first`.
    lineAt(c, first, at) {
        const offset = this.startOf(c, first) + at;
        let low = first - c.firstLine;
        let high = c.lineEnds.length - 1;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (c.lineEnds[middle] <= offset) low = middle + 1;
            else high = middle;
        }
        return c.firstLine + low;
    }

    // The line whose label covers the address `page`:`offset`: the last
    // listing line labelled at or before it. -1 if there is none.
    lineOfAddress(page, offset) {
        const wanted = page * 0x10000 + offset;
        let low = this.firstLabelled();
        if (low === -1) return -1;
        let high = this.lastLabelled();
        if (labelKey(this.line(low)) > wanted) return -1;
        while (low < high) {
            const middle = (low + high + 1) >> 1;
            if (labelKey(this.line(middle)) <= wanted) low = middle;
            else high = middle - 1;
        }
        return low;
    }

    firstLabelled() {
        const last = Math.min(this.lineCount, 16);
        for (let line = 0; line < last; ++line) if (parseLabel(this.line(line))) return line;
        return -1;
    }

    lastLabelled() {
        for (let line = this.lineCount - 1; line >= 0 && line >= this.lineCount - 3; --line)
            if (parseLabel(this.line(line))) return line;
        return -1;
    }
}

// {page, offset} of a listing line's label "[PP:OOOO]", or null.
export function parseLabel(text) {
    const m = /^\[([0-9A-F]{2,}):([0-9A-F]{4})\]/.exec(text);
    return m ? { page: parseInt(m[1], 16), offset: parseInt(m[2], 16) } : null;
}

function labelKey(text) {
    const label = parseLabel(text);
    return label ? label.page * 0x10000 + label.offset : Infinity;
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
