// The find: text looked for through a listing a slice at a time, so that
// the page goes on answering while it looks.

// Looks for text in a listing without holding the page up: a slice of the
// listing at a time, between which the page handles its events. Case is
// ignored for the letters A to Z, the only ones a listing holds.
//
// Where the text holds a byte that is rare in the listing (as sampled), only
// the places where that byte stands are compared. They are found either by
// the browser's own indexOf or by testing four bytes at a time; which is
// faster differs between browsers by three times either way, so a find
// times each on a slice of its own and keeps the faster. Text made only of
// common bytes is compared at every place its first byte stands.
import { pause } from "./pause.js";

export class Finder {
    // `query` is the text to look for; `listing` the lines to look in;
    // `way`, where given, the one way to find the rare byte ("indexOf" or
    // "words"), else the faster.
    constructor(listing, query, way = null) {
        this.listing = listing;
        this.needle = new TextEncoder().encode(query.toLowerCase());
        this.cancelled = false;
        this.anchor = this.rarest();
        this.fixedWay = way;
    }

    // The place in the needle of its rarest byte in a sample of the
    // listing, or -1 where every byte of it is common.
    rarest() {
        const counts = new Uint32Array(256);
        let sampled = 0;
        const chunks = this.listing.chunks;
        const step = Math.max(1, Math.floor(chunks.length / 16));
        for (let i = 0; i < chunks.length; i += step) {
            const sample = chunks[i].bytes.subarray(0, 1 << 16);
            for (const b of sample) ++counts[lower[b]];
            sampled += sample.length;
        }
        let best = -1;
        for (let k = 0; k < this.needle.length; ++k) {
            if (best === -1 || counts[this.needle[k]] < counts[this.needle[best]]) best = k;
        }
        // Common: more than once in 16 bytes.
        return best === -1 || counts[this.needle[best]] * 16 > sampled ? -1 : best;
    }

    // The next line after `from` (or before it, going `backwards`) that
    // holds the text, going round the listing's end and coming back to
    // `from` last; -1 if no line does, null if cancelled. `progress` is
    // called with the share looked through.
    async find(from, backwards, progress = () => {}) {
        const last = this.listing.lineCount - 1;
        return this.within(backwards ? [[0, from - 1], [from, last]] : [[from + 1, last], [0, from]], backwards, progress);
    }

    // The first line (the last, going `backwards`) of the line ranges
    // `ranges` ([first, final] each, in the order looked through) that holds
    // the text; -1 if none does, null if cancelled.
    async within(ranges, backwards, progress = () => {}) {
        const listing = this.listing;
        if (this.needle.length === 0 || this.needle.includes(10) || listing.lineCount === 0) return -1;
        const total = listing.byteCount || 1;
        let done = 0;
        let slice = performance.now();
        let sliceStart = 0;
        // Bytes a millisecond for each way of finding the rare byte: each is
        // timed on two slices (the first may run before the engine has
        // compiled it), then the faster kept.
        const speed = { indexOf: 0, words: 0 };
        let timed = 0;
        const way = () => this.fixedWay ?? (timed < 4 ? ["indexOf", "words"][timed % 2]
            : speed.words > speed.indexOf ? "words" : "indexOf");
        this.way = way();
        for (const [first, final] of ranges) {
            if (first > final) continue;
            const pieces = [...listing.pieces(first, final)];
            if (backwards) pieces.reverse();
            for (const { c, start, end } of pieces) {
                // Blocks of 1 MiB, and a pause for the page every 25 ms.
                for (let block = 0; block < end - start; block += blockSize) {
                    const low = backwards ? Math.max(start, end - block - blockSize) : start + block;
                    const high = backwards ? end - block : Math.min(end, low + blockSize);
                    const at = this.search(c.bytes, low, high, end, backwards);
                    if (at !== -1) return listing.lineAt(c, at);
                    done += high - low;
                    const now = performance.now();
                    if (now - slice > 25) {
                        speed[this.way] = Math.max(speed[this.way], (done - sliceStart) / (now - slice));
                        ++timed;
                        this.way = way();
                        sliceStart = done;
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

    // The first (or last) match that starts in bytes[low, high) and ends
    // by `end`, or -1.
    search(bytes, low, high, end, backwards) {
        const m = this.needle.length;
        const stop = Math.min(high, end - m + 1);  // starts run from low to stop - 1
        if (stop <= low) return -1;
        if (this.anchor === -1) return this.everyIn(bytes, low, stop, backwards);
        if (this.way === "words" && bytes.byteOffset % 4 === 0) return this.byWords(bytes, low, stop, backwards);
        // The anchor byte's places in a view of just this block.
        const a = this.anchor;
        const view = bytes.subarray(low + a, stop + a);
        const small = this.needle[a];
        const large = upper(small);
        const next = backwards
            ? (b, from) => (from < 0 ? -1 : view.lastIndexOf(b, from))
            : (b, from) => view.indexOf(b, from);
        let p = next(small, backwards ? view.length - 1 : 0);
        let q = large === small ? -1 : next(large, backwards ? view.length - 1 : 0);
        for (;;) {
            const at = p === -1 ? q : q === -1 ? p : backwards ? Math.max(p, q) : Math.min(p, q);
            if (at === -1) return -1;
            if (this.matches(bytes, low + at)) return low + at;
            const step = backwards ? at - 1 : at + 1;
            if (at === p) p = next(small, step);
            else q = next(large, step);
        }
    }

    // As search() does, finding the anchor byte four bytes at a time: a
    // word holds it where the word, folded to lower case and with the
    // anchor's bytes taken away, has a byte of zero.
    byWords(bytes, low, stop, backwards) {
        const a = this.anchor;
        const from = low + a;
        const to = stop + a;  // the anchor's places run from `from` to `to` - 1
        const b = this.needle[a];
        const letter = b >= 0x61 && b <= 0x7a;
        const fold = letter ? 0x20202020 : 0;
        const repeated = Math.imul(b, 0x01010101);
        const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength >> 2);
        const at = (i) => (((bytes[i] | (fold & 0x20)) === b && this.matches(bytes, i - a)) ? i - a : -1);
        const holds = (w) => {
            const t = (words[w] | fold) ^ repeated;
            return ((t - 0x01010101) & ~t & 0x80808080) !== 0;
        };
        const bytewise = ([first, end]) => {
            for (let k = 0; k < end - first; ++k) {
                const found = at(backwards ? end - 1 - k : first + k);
                if (found !== -1) return found;
            }
            return -1;
        };
        const firstWord = (from + 3) >> 2;
        const lastWord = to >> 2;  // whole words from firstWord to lastWord - 1
        if (firstWord >= lastWord) return bytewise([from, to]);
        const head = [from, firstWord * 4];
        const tail = [lastWord * 4, to];
        let found = bytewise(backwards ? tail : head);
        if (found !== -1) return found;
        for (let k = 0; k < lastWord - firstWord; ++k) {
            const w = backwards ? lastWord - 1 - k : firstWord + k;
            if (holds(w) && (found = bytewise([w * 4, w * 4 + 4])) !== -1) return found;
        }
        return bytewise(backwards ? head : tail);
    }

    matches(bytes, at) {
        const needle = this.needle;
        for (let k = 0; k < needle.length; ++k) if (lower[bytes[at + k]] !== needle[k]) return false;
        return true;
    }

    // Every start from low to stop - 1, in turn (from the last, backwards).
    everyIn(bytes, low, stop, backwards) {
        const needle = this.needle;
        const n = needle[0];
        const u = upper(n);
        const m = needle.length;
        const step = backwards ? -1 : 1;
        for (let i = backwards ? stop - 1 : low; i >= low && i < stop; i += step) {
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
