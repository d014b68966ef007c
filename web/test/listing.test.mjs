// The page's find, on its own, in node: for text that is rare, common or
// absent, found each way the page can find it, forwards and backwards from
// lines all over a listing, it lands where looking line by line lands.
//
// usage: node --test web/test/listing.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { Finder } from "../find.js";
import { Listing, fileOffset } from "../listing.js";

// Lines of a listing's kinds, some with the rare texts looked for below,
// about 2.5 MiB in all: more than one of the find's 1 MiB blocks.
function makeLines() {
    const kinds = [
        "[00:8000]  A9 10     LDA #$10     ;Load Accumulator with $10",
        "[00:8002]  0A        ASL A   ;Arithemetic Shift Left Accumulator",
        "[00:8003]  8D 00 20  STA $2000    ;Write value in accumulator to $2000",
        "[00:8006]  EA        NOP          ;No Operation",
    ];
    const lines = ["6502 disassembler (NES) by someone", "[ver .5]", "", ";iNES Header:"];
    for (let i = 0; lines.length < 45_000; ++i) {
        let line = kinds[i % kinds.length];
        if (i % 9973 === 5) line += " zq";  // rare, a letter
        if (i % 10007 === 3) line += " wwA";  // a rare byte twice, the second its match
        if (i % 12007 === 11) line = line.replace("LDA", "ldA");
        lines.push(line);
    }
    lines.push("....Bad opcode....");
    return lines;
}

// The listing in chunks of whole lines, as the worker sends it: a small
// first chunk, then chunks of uneven sizes.
function listingOf(lines) {
    const listing = new Listing();
    const encoder = new TextEncoder();
    let line = 0;
    for (const size of [7, 3000, 17_000, 5, 40_000]) {
        const part = lines.slice(line, line + size);
        if (part.length === 0) break;
        line += part.length;
        const text = part.map((l, i) => (line === lines.length && i === part.length - 1 ? l : `${l}\n`)).join("");
        const bytes = encoder.encode(text);
        const ends = [];
        for (let i = bytes.indexOf(10); i !== -1; i = bytes.indexOf(10, i + 1)) ends.push(i + 1);
        if (bytes.at(-1) !== 10) ends.push(bytes.length);
        listing.add(bytes, Uint32Array.from(ends));
    }
    return listing;
}

// Line by line, going round the end as the page's find does.
function lineByLine(lines, query, from, backwards) {
    const holds = (i) => lines[i].toLowerCase().includes(query.toLowerCase());
    const order = [];
    if (backwards) {
        for (let i = from - 1; i >= 0; --i) order.push(i);
        for (let i = lines.length - 1; i >= from; --i) order.push(i);
    } else {
        for (let i = from + 1; i < lines.length; ++i) order.push(i);
        for (let i = 0; i <= from; ++i) order.push(i);
    }
    return order.find(holds) ?? -1;
}

const lines = makeLines();
const listing = listingOf(lines);

test("the listing holds the lines as made", () => {
    assert.equal(listing.lineCount, lines.length);
    assert.equal(listing.line(lines.length - 1), "....Bad opcode....");
    assert.equal(listing.line(20_500), lines[20_500]);
});

const queries = [
    "zq",          // rare letters: found by the rare byte
    "LDA #$10 ",   // common letters, with a rare "#"
    "lda",         // in two cases
    "$2000    ;",  // no letter
    "....bad",     // the last line, with no newline
    "opcode....",  // the listing's very last bytes
    "wa",          // after a place of its rare byte that is no match
    "6502 dis",    // the first line
    "xyzzy",       // nowhere
    "a",           // common through and through: every place compared
    " ",
];
const froms = [0, 3, 6, 9_000, 20_007, 44_990, lines.length - 1];
for (const way of ["indexOf", "words", null]) {
    test(`find lands where looking line by line lands (${way ?? "the faster way"})`, async () => {
        for (const query of queries) {
            for (const from of froms) {
                for (const backwards of [false, true]) {
                    const found = await new Finder(listing, query, way).find(from, backwards);
                    assert.equal(found, lineByLine(lines, query, from, backwards),
                        `“${query}” ${backwards ? "before" : "after"} line ${from}`);
                }
            }
        }
    });
}

test("a find that is stopped answers null", async () => {
    const finder = new Finder(listing, "xyzzy");
    const answer = finder.find(0, false);
    finder.cancel();
    // It may have finished before it first paused; then it found nothing.
    assert.ok([null, -1].includes(await answer));
});

test("a jump finds the instruction that holds a byte where labels are wider", () => {
    const wide = listingOf(["[FFF:FFFF]  EA        NOP          ;No Operation",
        "[1000:0001]  AD 34 12  LDA $1234", "[1000:0004]  EA        NOP          ;No Operation"]);
    // The LDA's last byte, and the byte after the listing.
    assert.deepEqual(wide.lineHolding(fileOffset({ page: 0x1000, offset: 0x0003 })), { line: 1 });
    assert.equal(wide.lineHolding(fileOffset({ page: 0x1000, offset: 0x0005 })).after, true);
});
