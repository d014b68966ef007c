// Follow, Jump to and Back on their own, in node: a session holding a
// listing written out by hand, over headers written out by hand, and what
// the page would be told to say, select and offer.
//
// usage: node --test web/test/navigate.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { Listing } from "../listing.js";
import { Navigator } from "../navigate.js";
import { Session } from "../session.js";

// A line's facts as the core packs them (web_main.cpp's fact_at()): the
// flow (1 branch, 2 JMP, 4 JSR), the operand and the length.
const fact = (flow, operand, length) => ((1 << 31) | (length << 28) | (length << 26) | (flow << 16) | operand) >>> 0;

// A listing of `lines` ([text, fact]), as the worker hands it over.
function listingOf(lines, shift = 0) {
    const listing = new Listing(shift);
    const bytes = new TextEncoder().encode(lines.map(([text]) => text).join("\n"));
    const ends = [];
    for (let i = bytes.indexOf(10); i !== -1; i = bytes.indexOf(10, i + 1)) ends.push(i + 1);
    ends.push(bytes.length);
    listing.add(bytes, Uint32Array.from(ends), Uint32Array.from(lines.map(([, f]) => f)));
    return listing;
}

// 16 KiB of NROM PRG, seen at $8000 and again at $C000.
const nrom = { mapper: 0, prgBytes: 0x4000, prgStart: 16, layout: { fixed: [0, 1, 0, 1], prgHeld: 0x4000, unitWindows: 2 } };
// UxROM with 64 KiB: 16 KiB banks switched at $8000, the last fixed at $C000.
const uxrom = { mapper: 2, prgBytes: 0x10000, prgStart: 16, layout: { fixed: [-1, -1, 6, 7], prgHeld: 0x10000, unitWindows: 2 } };

const lines = [
    ["[00:8000]  4C 05 C0  JMP $C005", fact(2, 0xc005, 3)],
    ["[00:8003]  D0 FE     BNE $FE", fact(1, 0xfe, 2)],
    ["[00:8005]  A9 10     LDA #$10     ;Load Accumulator with $10", fact(0, 0x10, 2)],
    ["[00:8007]  20 00 90  JSR $9000    ;Jump to SubRoutine", fact(4, 0x9000, 3)],
    ["[00:800A]  60        RTS          ;Return from SubRoutine", fact(5, 0, 1)],
    ["....Bad opcode....", 0],
];

// A session with `lines` listed whole from the first byte after the
// header, in a file of `size` bytes, and a navigator whose words, selected
// lines and offered choices are kept.
function opened(header, size = 16 + header.prgBytes) {
    const session = new Session({});
    session.rom = { name: "game.nes", bytes: new Uint8Array(size), header, trace: null };
    session.parts = [{ start: 16, listing: listingOf(lines), end: { status: 1, message: "", stop: 27 } }];
    const seen = { said: [], selected: [], choices: [], focused: 0, cursor: -1 };
    const navigator = new Navigator(session, {
        say: (text) => seen.said.push(text),
        selectLine: (line) => { seen.selected.push(line); seen.cursor = line; },
        showChoices: (choices) => seen.choices.push(choices),
        focusListing: () => { seen.focused += 1; },
        cursor: () => seen.cursor,
    });
    return { session, navigator, seen };
}

test("Jump to says why a label or an address leads nowhere", () => {
    const cases = [
        // header, typed, the words
        [nrom, "zz", "“zz” is no label or address: write a label as [PP:OOOO], PP:OOOO or OOOO, or an address the CPU " +
            "sees as $OOOO or cpu OOOO, in hexadecimal."],
        [nrom, "$1234", "$1234 is not in the PRG ROM: below $8000 the CPU sees its RAM, the PPU's and APU's registers " +
            "and the cartridge's own RAM."],
        [nrom, "[01:0000]", "No line has the label [01:0000]: each page after page 00 runs from 0001 to FFFF."],
        [nrom, "8004", "[00:8004] is inside the instruction at [00:8003]."],
        [nrom, "8010", "No line covers [00:8010]: the listing ends with the instruction at [00:800A], file offset 26."],
        [nrom, "$C009", "$C009 is file offset 25, inside the instruction at [00:8007] (file offset 23): the listing " +
            "decoded through data there, so no line starts at it."],
        [{ ...nrom, prgBytes: 0 }, "$C000", "$C000 is not in the PRG ROM: the header gives this ROM no PRG at all."],
    ];
    for (const [header, typed, words] of cases) {
        const { navigator, seen } = opened(header);
        navigator.jump(typed);
        assert.equal(seen.said.at(-1).replace(/ Labels count.*/, ""), words, typed);
    }
});

test("Follow goes to a JMP's target at its CPU address, and Back returns", () => {
    const { session, navigator, seen } = opened(nrom);
    seen.cursor = 0;
    navigator.follow();
    assert.deepEqual(seen.selected, [2]);
    assert.equal(seen.said.at(-1), "JMP's target, $C005: line 3. Back returns.");
    navigator.follow();
    assert.equal(seen.said.at(-1), "Follow goes where a branch, JMP $hhhh or JSR $hhhh sends the CPU: select such a line.");
    seen.cursor = 1;
    navigator.follow();
    assert.equal(seen.said.at(-1), "The branch's target, [00:8003]: line 2. Back returns.");
    navigator.back();
    assert.equal(seen.said.at(-1), "Back: 1 more to go back.");
    navigator.back();
    assert.deepEqual(seen.selected, [2, 1, 1, 0]);
    assert.equal(seen.said.at(-1), "Back where the first Follow started.");
    assert.equal(session.history.length, 0);
});

test("where banks switch, each bank with a line at the place is offered, and a choice goes there", () => {
    const { navigator, seen } = opened(uxrom);
    // $8005 is file offset 21 in bank 0 (a line starts there) and 21 + 16 KiB
    // in each other bank, which no line listed so far reaches.
    navigator.jump("$8005");
    assert.equal(seen.said.at(-1), "$8005 in bank 0, the one bank with a line starting at its place: line 3.");
    assert.deepEqual(seen.selected, [2]);

    // Two listings at once: the part shown, and a part listed on from the
    // start of bank 1, whose labels count from there.
    const two = opened(uxrom);
    two.session.parts.push({ start: 16 + 0x4000, listing: listingOf(lines, 0x4000),
        end: { status: 1, message: "", stop: 27 + 0x4000 } });
    assert.equal(two.session.findOffset(16 + 0x4000 + 5)?.part, 1, "the second part holds bank 1's $8005");
    two.navigator.jump("$8005");
    assert.match(two.seen.said.at(-1), / 2 banks have a line starting at its place: choose\.$/);
    const offered = two.seen.choices.at(-1);
    assert.deepEqual(offered.map((c) => c.text), ["Bank 0: [00:8005], file offset 21",
        "Bank 1: [00:8005] in part 2, file offset 16,405"]);
    offered[1].choose();
    assert.equal(two.seen.said.at(-1), "$8005 in bank 1: line 3 of part 2.");
    assert.equal(two.seen.focused, 1);
    assert.equal(two.session.part, 1);
});
