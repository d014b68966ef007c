// The header as the page has it: read by the core (the same reading as
// kovrel-map's), in node, and every answer the page gives about a place
// from it: where the CPU's $C123 and $8123 lie, the label the listing gives
// that place, and where the CHR pages start. The offsets are worked out by
// hand from the iNES layout.
//
// usage: KOVREL_WEB=path/to/built/page node --test web/test/header.test.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";

import { chrLayout } from "../chr.js";
import { cartridgeOf, placesOf } from "../flow.js";
import { Listing } from "../listing.js";

const built = path.resolve(process.env.KOVREL_WEB);
const createKovrel = createRequire(import.meta.url)(path.join(built, "kovrel-core.js"));
// Given as the page in one file gives it: nothing is fetched.
const wasmBinary = fs.readFileSync(path.join(built, "kovrel-core.wasm"));

// The header the core reads from `bytes`, as the worker hands it to the page.
async function headerOf(bytes) {
    let header = null;
    const core = await createKovrel({ wasmBinary, onHeader: (h) => { header = h; }, onListing() {}, onMessage() {},
        onProgress() {} });
    core.HEAPU8.set(bytes, core._kovrel_rom(bytes.length));
    core._kovrel_header();
    core._kovrel_release();
    return header;
}

// An iNES header: PRG and CHR in 16 and 8 KiB banks, flags 6 and 7, and
// the rest of its 16 bytes.
const ines = (prg, chr, six, seven = 0, rest = []) =>
    Uint8Array.from([0x4e, 0x45, 0x53, 0x1a, prg, chr, six, seven, ...rest, ...new Array(8 - rest.length).fill(0)]);

const label = (offset) => {
    const { page, offset: at } = new Listing().labelOf(offset);
    return `[${page.toString(16).toUpperCase().padStart(2, "0")}:${at.toString(16).toUpperCase().padStart(4, "0")}]`;
};

test("the core's header places PRG and CHR for the page, trainer or not, by mapper", async () => {
    const t = 512;
    const cases = [
        // name, header; mapper, $C123's offset, $8123's offsets, $C123's label, CHR start
        ["NROM-128", ines(1, 1, 0x00), 0, 16 + 0x123, [16 + 0x123], "[00:8123]", 16 + 0x4000],
        ["NROM-128, trainer", ines(1, 1, 0x04), 0, 16 + t + 0x123, [16 + t + 0x123], "[00:8323]", 16 + t + 0x4000],
        ["NROM-256", ines(2, 1, 0x00), 0, 16 + 0x4123, [16 + 0x123], "[00:C123]", 16 + 0x8000],
        ["NROM-256, trainer", ines(2, 1, 0x04), 0, 16 + t + 0x4123, [16 + t + 0x123], "[00:C323]", 16 + t + 0x8000],
        ["UxROM", ines(4, 0, 0x20), 2, 16 + 0xc123, [0, 1, 2, 3].map((b) => 16 + b * 0x4000 + 0x123), "[01:4124]",
            16 + 0x10000],
        ["UxROM, trainer", ines(4, 0, 0x24), 2, 16 + t + 0xc123, [0, 1, 2, 3].map((b) => 16 + t + b * 0x4000 + 0x123),
            "[01:4324]", 16 + t + 0x10000],
        ["CNROM", ines(2, 4, 0x30), 3, 16 + 0x4123, [16 + 0x123], "[00:C123]", 16 + 0x8000],
        ["CNROM, trainer", ines(2, 4, 0x34), 3, 16 + t + 0x4123, [16 + t + 0x123], "[00:C323]", 16 + t + 0x8000],
        // Text in bytes 7 to 15: byte 7 is not read, so the mapper is 0, not 64.
        ["an old header with text", ines(1, 1, 0x00, 0x44, [0x69, 0x73, 0x6b, 0x44, 0x75, 0x64, 0x65, 0x21]), 0,
            16 + 0x123, [16 + 0x123], "[00:8123]", 16 + 0x4000],
    ];
    for (const [name, bytes, mapper, c123, x8123, c123Label, chrStart] of cases) {
        const header = await headerOf(bytes);
        assert.equal(header.mapper, mapper, `${name}: mapper`);
        const cartridge = cartridgeOf(header);
        const high = placesOf(cartridge, 0xc123);
        assert.equal(high.banked, false, `${name}: $C123 is fixed`);
        assert.deepEqual(high.offsets.map((p) => p.offset), [c123], `${name}: $C123`);
        assert.deepEqual(placesOf(cartridge, 0x8123).offsets.map((p) => p.offset), x8123, `${name}: $8123`);
        assert.equal(label(c123), c123Label, `${name}: the label of $C123's place`);
        assert.equal(chrLayout(header, 1 << 20).start, chrStart, `${name}: CHR`);
    }
});

test("NES 2.0 sizes and mappers past 255 are the core's", async () => {
    // Byte 9's low nibble adds 256s to the PRG banks: 260 banks, not 4.
    // Byte 8's low nibble adds 256s to the mapper: 256, not 0.
    const header = await headerOf(Uint8Array.from([0x4e, 0x45, 0x53, 0x1a, 4, 0, 0x00, 0x08, 0x01, 0x01, 0, 0, 0, 0, 0, 0]));
    assert.equal(header.nes2, true);
    assert.equal(header.mapper, 256);
    assert.equal(cartridgeOf(header).banks, 260);
});
