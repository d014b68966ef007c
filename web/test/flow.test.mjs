// Where the page's Follow and Jump place the CPU's addresses, in node: a
// listing line's transfer, and the file offset of an address for the
// header's mapper, with and without a trainer. The headers are as the core
// reads them (prgBytes, prgStart); the offsets are worked out by hand.
//
// usage: node --test web/test/flow.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { cartridgeOf, placesOf, transferOf } from "../flow.js";
import { Listing } from "../listing.js";

test("a line's transfer is read from its text", () => {
    assert.deepEqual(transferOf("[00:8010]  D0 FE     BNE $FE"), { mnemonic: "BNE", branch: -2 });
    assert.deepEqual(transferOf("[00:8010]  10 10     BPL $10"), { mnemonic: "BPL", branch: 16 });
    assert.deepEqual(transferOf("[00:8000]  4C 23 C1  JMP $C123"), { mnemonic: "JMP", jump: 0xc123 });
    assert.deepEqual(transferOf("[00:8000]  20 00 80  JSR $8000    ;Jump to SubRoutine"), { mnemonic: "JSR", jump: 0x8000 });
    assert.deepEqual(transferOf("[00:8000]  6C FC FF  JMP ($FFFC)"), { mnemonic: "JMP", indirect: 0xfffc });
    assert.equal(transferOf("[00:8000]  AD 23 C1  LDA $C123"), null);
    assert.equal(transferOf("[00:8000]  4C 23 ??  JMP $??23"), null);
    assert.equal(transferOf("....Bad opcode...."), null);
});

const header = (mapper, banks, trainer) => ({ mapper, prgBytes: banks * 0x4000, prgStart: trainer ? 16 + 512 : 16 });

// $C123 and $8123: where each lies, and the label the listing gives that
// file offset (labels count from the byte after the header).
const cases = [
    { name: "NROM-128", h: header(0, 1, false), c123: [16 + 0x123], x8123: [16 + 0x123], label: "[00:8123]" },
    { name: "NROM-128 with a trainer", h: header(0, 1, true), c123: [528 + 0x123], x8123: [528 + 0x123],
        label: "[00:8323]" },
    { name: "NROM-256", h: header(0, 2, false), c123: [16 + 0x4123], x8123: [16 + 0x123], label: "[00:C123]" },
    { name: "NROM-256 with a trainer", h: header(0, 2, true), c123: [528 + 0x4123], x8123: [528 + 0x123],
        label: "[00:C323]" },
    { name: "CNROM, 32 KiB", h: header(3, 2, false), c123: [16 + 0x4123], x8123: [16 + 0x123], label: "[00:C123]" },
    { name: "UxROM, 4 banks", h: header(2, 4, false), c123: [16 + 3 * 0x4000 + 0x123],
        x8123: [0, 1, 2, 3].map((bank) => 16 + bank * 0x4000 + 0x123), label: "[01:4124]" },
    { name: "UxROM, 4 banks, a trainer", h: header(2, 4, true), c123: [528 + 3 * 0x4000 + 0x123],
        x8123: [0, 1, 2, 3].map((bank) => 528 + bank * 0x4000 + 0x123), label: "[01:4324]" },
];

test("an address the CPU sees lies where the mapper and the trainer put it", () => {
    const listing = new Listing();
    for (const c of cases) {
        const cartridge = cartridgeOf(c.h);
        const high = placesOf(cartridge, 0xc123);
        const low = placesOf(cartridge, 0x8123);
        assert.deepEqual(high.offsets.map((p) => p.offset), c.c123, `${c.name}: $C123`);
        assert.deepEqual(low.offsets.map((p) => p.offset), c.x8123, `${c.name}: $8123`);
        assert.equal(high.banked, false, `${c.name}: $C123 is fixed`);
        const { page, offset } = listing.labelOf(c.c123[0]);
        const label = `[${page.toString(16).toUpperCase().padStart(2, "0")}:${offset.toString(16).toUpperCase().padStart(4, "0")}]`;
        assert.equal(label, c.label, `${c.name}: the label of $C123's place`);
    }
    assert.deepEqual(placesOf(cartridgeOf(header(0, 1, false)), 0x7fff), { below: true });
    assert.deepEqual(placesOf(cartridgeOf(header(1, 8, false)), 0xc000).offsets.length, 8, "MMC1: every bank");
});
