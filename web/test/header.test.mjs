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
import { addressOf, bankSize, branchPlaces, factParts, placesOf, transferOf } from "../flow.js";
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
    const at = core._kovrel_rom(bytes.length);  // before HEAPU8, which growing memory replaces
    core.HEAPU8.set(bytes, at);
    core._kovrel_header();
    core._kovrel_release();
    return header;
}

// An iNES header: PRG and CHR in 16 and 8 KiB banks, flags 6 and 7, and
// the rest of its 16 bytes.
const ines = (prg, chr, six, seven = 0, rest = []) =>
    Uint8Array.from([0x4e, 0x45, 0x53, 0x1a, prg, chr, six, seven, ...rest, ...new Array(8 - rest.length).fill(0)]);

// The header with room for all the PRG and CHR it promises (and a
// trainer), zeros: the core places only the PRG the file holds.
const whole = (h) => {
    const bytes = new Uint8Array(16 + 512 + (h[4] + ((h[9] & 0x0f) << 8)) * 0x4000 + h[5] * 0x2000);
    bytes.set(h);
    return bytes;
};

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
        const header = await headerOf(whole(bytes));
        assert.equal(header.mapper, mapper, `${name}: mapper`);
        const high = placesOf(header, 0xc123);
        assert.equal(high.banked, false, `${name}: $C123 is fixed`);
        assert.deepEqual(high.offsets.map((p) => p.offset), [c123], `${name}: $C123`);
        assert.deepEqual(placesOf(header, 0x8123).offsets.map((p) => p.offset), x8123, `${name}: $8123`);
        assert.equal(label(c123), c123Label, `${name}: the label of $C123's place`);
        assert.equal(chrLayout(header, 1 << 20).start, chrStart, `${name}: CHR`);
    }
});

test("a fixed window whose bank the file lacks is no place in it", async () => {
    // Headers that say 32 KiB of PRG over files that hold 16 KiB: NROM-256
    // sees the missing half at $C000, UxROM its missing last bank.
    for (const [name, h] of [["NROM-256", ines(2, 0, 0x00)], ["UxROM", ines(2, 0, 0x20)]]) {
        const bytes = new Uint8Array(16 + 0x4000);
        bytes.set(h);
        const header = await headerOf(bytes);
        assert.equal(header.layout.prgHeld, 0x4000, name);
        assert.deepEqual(placesOf(header, 0xc123), { offsets: [], banked: false }, `${name}: $C123`);
        assert.deepEqual(placesOf(header, 0x8123).offsets.map((p) => p.offset), [16 + 0x123], `${name}: $8123`);
    }
});

// Each line's facts as the core hands them with the listing of `bytes`
// (listed with -s), and where it stopped.
async function factsOf(bytes) {
    const facts = [];
    let stop = null;
    const core = await createKovrel({ wasmBinary, onHeader() {}, onMessage() {}, onProgress() {},
        onListing(pointer, size, endsAt, factsAt, count) {
            facts.push(...this.HEAPU32.subarray(factsAt >> 2, (factsAt >> 2) + count));
        },
        onStop(offset) { stop = offset; } });
    const at = core._kovrel_rom(bytes.length);
    core.HEAPU8.set(bytes, at);
    core._kovrel_list(1);
    core._kovrel_release();
    return { facts, stop };
}

test("the core hands each line's flow, operand and access, and where the listing stopped", async () => {
    const code = [0xd0, 0xfe, 0x4c, 0x23, 0xc1, 0x20, 0x00, 0x80, 0x6c, 0xfc, 0xff, 0xad, 0x23, 0xc1, 0x8d, 0x00, 0x20,
        0x60, 0x02];
    const { facts, stop } = await factsOf(Uint8Array.from([...ines(1, 0, 0x00), ...code]));
    // The banner's three lines, the instructions, and ....Bad opcode.... (its
    // fact comes with the last text, which has no newline: the worker adds it).
    assert.equal(facts.length, 3 + 7);
    assert.deepEqual(facts.slice(0, 3), [0, 0, 0]);
    assert.deepEqual(facts.slice(3).map(transferOf), [{ branch: -2 }, { mnemonic: "JMP", jump: 0xc123 },
        { mnemonic: "JSR", jump: 0x8000 }, { mnemonic: "JMP", indirect: 0xfffc }, null, null, null]);
    // LDA $C123 reads, STA $2000 writes; RTS names no memory.
    assert.deepEqual(facts.slice(7).map((f) => [factParts(f).access, factParts(f).operand, factParts(f).length]),
        [[1, 0xc123, 3], [2, 0x2000, 3], [0, 0, 1]]);
    assert.equal(stop, 16 + code.length - 1, "the 02 stopped it");

    // A JMP cut off by the file's end goes nowhere known, and nothing stopped the listing.
    const cut = await factsOf(Uint8Array.from([...ines(1, 0, 0x00), 0xea, 0x4c, 0x23]));
    const last = factParts(cut.facts.at(-1) ?? 0) ? cut.facts.at(-1) : cut.facts.at(-2);
    assert.deepEqual([factParts(last).length, factParts(last).held, transferOf(last)], [3, 2, null]);
    assert.equal(cut.stop, -1);
});

test("NES 2.0 sizes and mappers past 255 are the core's", async () => {
    // Byte 9's low nibble adds 256s to the PRG banks: 260 banks, not 4.
    // Byte 8's low nibble adds 256s to the mapper: 256, not 0.
    const header = await headerOf(whole(Uint8Array.from([0x4e, 0x45, 0x53, 0x1a, 4, 0, 0x00, 0x08, 0x01, 0x01, 0, 0, 0, 0, 0, 0])));
    assert.equal(header.nes2, true);
    assert.equal(header.mapper, 256);
    assert.equal(header.prgBytes, 260 * 0x4000);
    // A mapper the page does not know: its last 16 KiB at $C000, the rest any of 260 banks.
    assert.deepEqual(placesOf(header, 0xc123).offsets.map((p) => p.offset), [16 + 259 * 0x4000 + 0x123]);
    assert.equal(placesOf(header, 0x8123).offsets.length, 260);
});

test("mappers that switch 32 KiB, and MMC3's 8 KiB banks with its last two fixed", async () => {
    const k = 1024;
    const cases = [
        // name, header, bank size; $C123's offsets, $8123's, $E123's
        ["AxROM (7), 128 KiB", ines(8, 0, 0x70), 32 * k, [0, 1, 2, 3].map((b) => 16 + b * 32 * k + 0x4123),
            [0, 1, 2, 3].map((b) => 16 + b * 32 * k + 0x123), [0, 1, 2, 3].map((b) => 16 + b * 32 * k + 0x6123)],
        ["GxROM (66), 64 KiB", ines(4, 2, 0x20, 0x40), 32 * k, [0, 1].map((b) => 16 + b * 32 * k + 0x4123),
            [0, 1].map((b) => 16 + b * 32 * k + 0x123), [0, 1].map((b) => 16 + b * 32 * k + 0x6123)],
        // 64 KiB: eight 8 KiB banks, odd and even, at $8000; the second-last
        // at $C000 and the last at $E000, fixed.
        ["MMC3 (4), 64 KiB", ines(4, 2, 0x40), 8 * k, [16 + 6 * 8 * k + 0x123],
            [0, 1, 2, 3, 4, 5, 6, 7].map((b) => 16 + b * 8 * k + 0x123), [16 + 7 * 8 * k + 0x123]],
    ];
    for (const [name, bytes, size, c123, x8123, e123] of cases) {
        const header = await headerOf(whole(bytes));
        assert.equal(bankSize(header), size, `${name}: bank size`);
        assert.deepEqual(placesOf(header, 0xc123).offsets.map((p) => p.offset), c123, `${name}: $C123`);
        assert.deepEqual(placesOf(header, 0x8123).offsets.map((p) => p.offset), x8123, `${name}: $8123`);
        assert.deepEqual(placesOf(header, 0xe123).offsets.map((p) => p.offset), e123, `${name}: $E123`);
    }
});

test("a branch goes where the CPU goes: through a mirror, round past $FFFF, and within its own bank", async () => {
    const nrom128 = await headerOf(whole(ines(1, 1, 0x00)));
    // The same, with its reset vector at $8000: it runs at the first mirror.
    const low = whole(ines(1, 1, 0x00));
    low.set([0x00, 0x80], 16 + 0x3ffc);
    const nrom128Low = await headerOf(low);
    const nrom256 = await headerOf(whole(ines(2, 1, 0x00)));
    const uxrom = await headerOf(whole(ines(4, 0, 0x20)));
    const at = (label) => 16 + label - 0x8000;  // the file offset of a label on page 00
    const cases = [
        // name, header, file offset of the branch, its offset byte; the CPU address reached, its offsets
        // 16 KiB whose reset vector names $8000: [00:BFFC] BNE $10 runs at
        // $BFFC and goes to $C00E, the mirror of $800E.
        ["NROM-128 at $8000, [00:BFFC]", nrom128Low, at(0xbffc), 0x10, 0xc00e, [16 + 0x0e]],
        // 16 KiB run at $C000, as most are: [00:8004] BNE back $10 runs at
        // $C004 and goes to $BFF6, the mirror of $FFF6; [00:BFFC] BNE $10 runs
        // at $FFFC and goes round to $000E, RAM.
        ["NROM-128 at $C000, [00:8004]", nrom128, at(0x8004), -0x10, 0xbff6, [16 + 0x3ff6]],
        ["NROM-128 at $C000, [00:BFFC]", nrom128, at(0xbffc), 0x10, 0x000e, null],
        // [00:FFFC] on 32 KiB is $FFFC: $10 on goes round to $000E, RAM.
        ["NROM-256 at [00:FFFC]", nrom256, at(0xfffc), 0x10, 0x000e, null],
        // In bank 1, switched in at $8000: its own bank, not the bytes after it in the file.
        ["UxROM, bank 1, back", uxrom, 16 + 0x4000 + 0x100, -0x10, 0x80f2, [16 + 0x4000 + 0xf2]],
        // Out of bank 1 past $BFFF: the fixed last bank, whatever is switched in.
        ["UxROM, bank 1, on past its end", uxrom, 16 + 0x4000 + 0x3ff0, 0x20, 0xc012, [16 + 3 * 0x4000 + 0x12]],
        // Back out of the fixed bank into the switched window: any bank.
        ["UxROM, fixed bank, back past $C000", uxrom, 16 + 3 * 0x4000 + 0x04, -0x10, 0xbff6,
            [0, 1, 2, 3].map((b) => 16 + b * 0x4000 + 0x3ff6)],
    ];
    for (const [name, header, offset, step, address, offsets] of cases) {
        const taken = branchPlaces(header, offset, step);
        assert.equal(taken.address, address, `${name}: the CPU address`);
        if (offsets === null) assert.deepEqual(taken.places, { below: true }, `${name}: not PRG`);
        else assert.deepEqual(taken.places.offsets.map((p) => p.offset), offsets, `${name}: where in the file`);
    }
    // A JMP to where the UxROM branch back went is any of the four banks:
    // only the branch knows its bank.
    assert.equal(placesOf(uxrom, 0x80f2).offsets.length, 4);
    assert.equal(addressOf(nrom128, 16 + 0x4000), null, "CHR is not where the CPU runs code");
});
