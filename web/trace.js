// The ROM's code as the core traced it from the vectors: what each PRG byte
// is (code, data or unknown), the instructions and who reaches them, and the
// traced code as `kovrel-map --listing` lists it, in regions, each the code
// one way in reaches, after a comment line that says how. Facts only: the
// page reads them here and shows them elsewhere.

// The bits of a PRG byte's mark, as a code/data log has them.
const codeBit = 0x01;
const dataBit = 0x02;

// The core's numbers for the kinds of address table an RTS goes through.
const rtsKinds = new Set([1, 4, 5]);

// How a reference reaches its place, by the core's number for it.
export const referenceKinds = ["vector", "call", "jump", "branch", "table", "logged", "run", "hinted"];

export class Trace {
    // `facts`: {prgStart, marks, instructions, references, entries, tables,
    // dispatches, reads, registers, notes} from the
    // worker. The files come after: until then there are no regions.
    constructor(facts) {
        this.prgStart = facts.prgStart;
        this.marks = facts.marks;
        this.instructions = facts.instructions;  // offset, address, bank, length
        this.references = facts.references;  // from, to, address reached, kind; by to, then from
        this.entries = facts.entries;
        this.tables = facts.tables;  // offset, address, size, kind; by offset
        this.dispatches = facts.dispatches;  // the JMP or RTS, the table it goes through; by the first
        this.reads = facts.reads;  // the instruction, the byte of ROM it reads as data, its address; by the byte
        this.registers = new Map(facts.registers.map((r) => [r.address, r]));  // {name, what} of $2000-$2007, $4000-$4017
        // What -v says of places: probably code, or a transfer not followed.
        this.notes = new Map();
        for (const note of facts.notes ?? []) this.notes.set(note.offset, [...(this.notes.get(note.offset) ?? []), note]);
        this.files = null;
        this.regions = [];
        this.counted = null;
        this.shared = new Map();
    }

    // kovrel-map's {listing, info, cdl, mlb, nl}, each {bytes, files, status,
    // message}, and the regions of its listing, each {how, bytes, lineEnds,
    // start, end}: the comment line that says how its code is reached and its
    // lines, and the file offsets of its first byte and just past its last.
    takeFiles(files) {
        this.files = files;
        this.regions = files.regions;
        this.names = new Map((files.names ?? []).map((n) => [n.offset, n.name]));
    }

    // The name the reader gave the place at file offset `offset`, or "".
    nameAt(offset) {
        return this.names?.get(offset) ?? "";
    }

    // The files made again with the reader's names, from the same trace:
    // the regions are as they were, with the source beside their lines new.
    takeNamedFiles(files) {
        const regions = this.regions;
        files.regions.forEach((region, i) => {
            if (!regions[i]) return;
            regions[i].source = region.source;
            regions[i].listing?.setAsides(region.source);
        });
        this.takeFiles({ ...files, regions });
    }

    get prgEnd() {
        return this.prgStart + this.marks.length;
    }

    // "code", "data" or "unknown" for the byte at file offset `offset`, or
    // null outside the PRG the file holds.
    kindAt(offset) {
        if (offset < this.prgStart || offset >= this.prgEnd) return null;
        const mark = this.marks[offset - this.prgStart];
        if (mark & codeBit) return "code";
        if (mark & dataBit) return "data";
        return "unknown";
    }

    // {offset, address, bank, length} of the traced instruction that starts
    // at file offset `offset`, or null.
    instructionAt(offset) {
        const i = this.firstAtOrAfter(this.instructions, 4, 0, offset);
        if (i * 4 >= this.instructions.length || this.instructions[i * 4] !== offset) return null;
        const w = this.instructions.subarray(i * 4, i * 4 + 4);
        return { offset: w[0], address: w[1], bank: w[2], length: w[3] };
    }

    // Every reference that reaches the instruction at file offset `offset`,
    // as {from, to, address, kind}, in the order of the places they come from.
    referencesTo(offset) {
        const found = [];
        for (let i = this.firstAtOrAfter(this.references, 4, 1, offset); i * 4 < this.references.length; ++i) {
            const w = this.references.subarray(i * 4, i * 4 + 4);
            if (w[1] !== offset) break;
            found.push({ from: w[0], to: w[1], address: w[2], kind: referenceKinds[w[3]] });
        }
        return found;
    }

    // The calls, jumps and branches the instruction at file offset `offset`
    // makes, as the trace followed them: {from, to, address, kind} each.
    transfersFrom(offset) {
        if (!this.byFrom) {
            const count = this.references.length / 4;
            this.byFrom = Uint32Array.from({ length: count }, (_, i) => i)
                .sort((a, b) => this.references[a * 4] - this.references[b * 4]);
        }
        const found = [];
        let low = 0;
        let high = this.byFrom.length;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (this.references[this.byFrom[middle] * 4] < offset) low = middle + 1;
            else high = middle;
        }
        for (let i = low; i < this.byFrom.length; ++i) {
            const w = this.references.subarray(this.byFrom[i] * 4, this.byFrom[i] * 4 + 4);
            if (w[0] !== offset) break;
            const kind = referenceKinds[w[3]];
            if (kind === "call" || kind === "jump" || kind === "branch") found.push({ from: w[0], to: w[1], address: w[2], kind });
        }
        return found;
    }

    // The address table that holds the byte at file offset `offset`, as
    // {offset, address, size, rts}, or null; `rts` where its entries are
    // addresses less one, for an RTS.
    tableHolding(offset) {
        for (let i = 0; i < this.tables.length; i += 4) {
            const [at, address, size, kind] = this.tables.subarray(i, i + 4);
            if (offset >= at && offset < at + size) return { offset: at, address, size, rts: rtsKinds.has(kind) };
        }
        return null;
    }

    // Where the entries of `table` send the CPU, as the references from its
    // bytes: {from, to, address, kind} each, by entry.
    targetsOf(table) {
        const found = [];
        for (let i = 0; i < this.references.length; i += 4) {
            const [from, to, address, kind] = this.references.subarray(i, i + 4);
            if (from >= table.offset && from < table.offset + table.size) {
                found.push({ from, to, address, kind: referenceKinds[kind] });
            }
        }
        return found.sort((a, b) => a.from - b.from);
    }

    // Where the indirect JMP or RTS at file offset `offset` goes through the
    // address tables the trace read for it: {table, targets} for each table,
    // `targets` as targetsOf gives them. Empty for any other instruction.
    dispatchesFrom(offset) {
        const found = [];
        for (let i = this.firstAtOrAfter(this.dispatches, 2, 0, offset); i * 2 < this.dispatches.length; ++i) {
            if (this.dispatches[i * 2] !== offset) break;
            const table = this.tableHolding(this.dispatches[i * 2 + 1]);
            if (table) found.push({ table, targets: this.targetsOf(table) });
        }
        return found;
    }

    // The bytes of ROM the instruction at file offset `offset` reads as data:
    // {to, address} each, by the byte's file offset.
    readsFrom(offset) {
        const found = [];
        for (let i = 0; i < this.reads.length; i += 3) {
            if (this.reads[i] === offset) found.push({ to: this.reads[i + 1], address: this.reads[i + 2] });
        }
        return found;
    }

    // The traced instructions that read bytes from file offset `from` up to
    // `to` as data: {from, to, address} each, by byte, then instruction.
    readersOf(from, to = from + 1) {
        const found = [];
        for (let i = this.firstAtOrAfter(this.reads, 3, 1, from); i * 3 < this.reads.length; ++i) {
            const [at, byte, address] = this.reads.subarray(i * 3, i * 3 + 3);
            if (byte >= to) break;
            found.push({ from: at, to: byte, address });
        }
        return found;
    }

    // What -v notes of the instruction or place at file offset `offset`, in
    // words: probably code, or a transfer the trace could not follow.
    notesAt(offset) {
        return (this.notes.get(offset) ?? []).map((note) => (note.kind === "probable"
            ? `Probably code, not marked as code: ${note.words}.`
            : `The trace could not follow it: ${note.words}.`));
    }

    // The register the CPU reaches at `address`, {address, name, what}, the
    // PPU's eight mirrored through $3FFF; null for any other address.
    registerAt(address) {
        if (address >= 0x2000 && address < 0x4000) return this.registers.get(0x2000 + (address & 7)) ?? null;
        return this.registers.get(address) ?? null;
    }

    // The region whose code holds the byte at file offset `offset`, or null.
    regionHolding(offset) {
        let low = 0;
        let high = this.regions.length;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (this.regions[middle].end <= offset) low = middle + 1;
            else high = middle;
        }
        const region = this.regions[low];
        return region && offset >= region.start ? region : null;
    }

    // The first byte at or after file offset `from` (before it, going
    // `backwards`) that begins a stretch of `kind`, or -1 where none does.
    nextStretch(from, kind, backwards = false) {
        const step = backwards ? -1 : 1;
        let at = Math.max(this.prgStart, Math.min(from, this.prgEnd - 1));
        // Off the stretch `from` is in first, then on to the next of the kind.
        const inKind = (o) => this.kindAt(o) === kind;
        if (!backwards) {
            while (at < this.prgEnd && inKind(at)) ++at;
            while (at < this.prgEnd && !inKind(at)) ++at;
            return at < this.prgEnd ? at : -1;
        }
        while (at >= this.prgStart && inKind(at)) at += step;
        while (at >= this.prgStart && !inKind(at)) at += step;
        if (at < this.prgStart) return -1;
        while (at - 1 >= this.prgStart && inKind(at - 1)) --at;
        return at;
    }

    // How many PRG bytes are code, data and unknown.
    counts() {
        if (!this.counted) {
            const shares = this.shares(1);
            this.counted = { code: shares[0], data: shares[1], unknown: this.marks.length - shares[0] - shares[1] };
        }
        return this.counted;
    }

    // How many bytes are code and how many data in each of `count` equal
    // shares of PRG, share `i` from byte floor(i * size / count): code at
    // [2i], data at [2i + 1]. Counted once for each `count`: a large ROM has
    // millions of marks, and the map is drawn at each move.
    shares(count) {
        let found = this.shared.get(count);
        if (!found) {
            found = new Uint32Array(2 * count);
            const size = this.marks.length;
            for (let i = 0; i < count; ++i) {
                const to = Math.floor((i + 1) * size / count);
                for (let at = Math.floor(i * size / count); at < to; ++at) {
                    const mark = this.marks[at];
                    if (mark & codeBit) ++found[2 * i];
                    else if (mark & dataBit) ++found[2 * i + 1];
                }
            }
            this.shared.set(count, found);
        }
        return found;
    }

    // The index of the first record (of `size` words) whose word `field` is
    // at least `value`, in records sorted by it.
    firstAtOrAfter(words, size, field, value) {
        let low = 0;
        let high = words.length / size;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (words[middle * size + field] < value) low = middle + 1;
            else high = middle;
        }
        return low;
    }
}
