// The listing as the worker sends it: chunks of whole lines, kept as the
// bytes the command-line program would write, with where each line ends.
// Lines are numbered from 0 across the chunks.

import { factParts } from "./flow.js";

const decoder = new TextDecoder();

export class Listing {
    // `shift`: how far the file offset of each line's bytes lies past the
    // one its label stands for, where the listing is of a part of the file
    // that starts past the header.
    constructor(shift = 0) {
        this.chunks = [];  // {bytes, lineEnds, firstLine}
        this.lineCount = 0;
        this.byteCount = 0;
        this.shift = shift;
        this.asides = null;
    }

    // `lineFacts`: each line's facts as the core has them (0 for a line of
    // no instruction), or null where none came.
    add(bytes, lineEnds, lineFacts = null) {
        this.chunks.push({ bytes, lineEnds, lineFacts, firstLine: this.lineCount });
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

    // The core's facts of line `line` (web_main.cpp's fact_at()): 0 for a
    // line of no instruction.
    factOf(line) {
        const c = this.chunkOf(line);
        return c.lineFacts?.[line - c.firstLine] ?? 0;
    }

    // Beside a listing of traced code, each line's instruction as source
    // ({bytes, lineEnds}, one line for each of this listing's), or null.
    setAsides(asides) {
        this.asides = asides;
    }

    // What stands beside line `line` ("$C0E1  reset: SEI"), or "".
    aside(line) {
        const a = this.asides;
        if (!a || line >= a.lineEnds.length) return "";
        let end = a.lineEnds[line];
        if (a.bytes[end - 1] === 10) end -= 1;
        return decoder.decode(a.bytes.subarray(line === 0 ? 0 : a.lineEnds[line - 1], end));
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

    // The bytes of lines `first` to `last`, newlines included.
    byteLength(first, last) {
        let length = 0;
        for (const { start, end } of this.pieces(first, last)) length += end - start;
        return length;
    }

    // Lines `first` to `last` as text, a slice of at most `most` bytes at a
    // time, so that a long selection can be made between the page's tasks.
    *textSlices(first, last, most) {
        const slices = new TextDecoder();
        for (const { c, start, end } of this.pieces(first, last)) {
            for (let at = start; at < end; at += most) {
                yield slices.decode(c.bytes.subarray(at, Math.min(end, at + most)), { stream: true });
            }
        }
        yield slices.decode();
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
    // bytes of the file it shows (the core's facts say); null for a line
    // without a label.
    placeOf(line) {
        const text = this.line(line);
        const label = parseLabel(text);
        if (!label) return null;
        const end = text.indexOf("]") + 1;
        const parts = factParts(this.factOf(line));
        // Without the core's facts (a listing put together by hand), the bytes
        // field: after the label's "]" and two blanks, the label wider past page FF.
        const bytes = parts ? parts.held : text.slice(end + 2, end + 10).trim().split(/\s+/).length;
        return { at: this.offsetOf(label), bytes, label: text.slice(0, end) };
    }

    // The file offset of the byte a label of this listing stands for.
    offsetOf(label) {
        return fileOffset(label) + this.shift;
    }

    // The label this listing gives the byte at file offset `offset`, as
    // {page, offset}: the inverse of offsetOf().
    labelOf(offset) {
        const count = offset - 16 - this.shift;
        if (count < 0x8000) return { page: 0, offset: 0x8000 + count };
        return { page: 1 + Math.floor((count - 0x8000) / 0xffff), offset: 1 + ((count - 0x8000) % 0xffff) };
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

// {page, offset} of a listing line's label "[PP:OOOO]", or null.
export function parseLabel(text) {
    const m = /^\[([0-9A-F]{2,}):([0-9A-F]{4})\]/.exec(text);
    return m ? { page: parseInt(m[1], 16), offset: parseInt(m[2], 16) } : null;
}

// The file offset of the byte a label stands for: 16 + PP x $FFFF + OOOO - $8000.
export function fileOffset(label) {
    return 16 + label.page * 0xffff + label.offset - 0x8000;
}

// What the user typed to jump to: a label, "[PP:OOOO]", "PP:OOOO" or
// "OOOO", or an address the CPU sees, "$OOOO" or "cpu OOOO", as {cpu}. A
// bare offset is on page 00 from 8000 up, and on page 01 below it, where
// offsets under 8000 first appear. Null when it is none of these.
export function parseAddress(text) {
    const t = text.trim().toUpperCase();
    let m = /^(?:\$|CPU\s*\$?)([0-9A-F]{1,4})$/.exec(t);
    if (m) return { cpu: parseInt(m[1], 16) };
    m = /^\[?([0-9A-F]{1,8}):([0-9A-F]{1,4})\]?$/.exec(t);
    if (m) return { page: parseInt(m[1], 16), offset: parseInt(m[2], 16) };
    m = /^([0-9A-F]{1,4})$/.exec(t);
    if (m) {
        const offset = parseInt(m[1], 16);
        return { page: offset >= 0x8000 ? 0 : 1, offset };
    }
    return null;
}
