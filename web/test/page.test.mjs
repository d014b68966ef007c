// kovrel's web page in a real browser (Debian's chromium, headless): what a
// user would notice. The listing is compared, byte for byte, with what the
// command-line program built beside it prints for the same ROM.
//
// usage: KOVREL=path/to/kovrel KOVREL_WEB=path/to/built/page node --test web/test/
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { bytesOfListing, launch, nativeListing, openRom, rom, scratch, serve } from "./support.mjs";

const root = path.resolve(fileURLToPath(import.meta.url), "../../..");
const webRoot = path.resolve(process.env.KOVREL_WEB);
const dir = scratch();
const write = (name, bytes) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    return file;
};

let browser;
let page;
let origin;
let server;
const requests = [];

// The page, freshly loaded.
async function openPage() {
    const opened = await browser.newPage();
    opened.on("request", (request) => requests.push(request.url()));
    opened.on("pageerror", (error) => { throw error; });
    await opened.setViewport({ width: 1280, height: 900 });
    await opened.goto(`${origin}/`);
    return opened;
}

before(async () => {
    ({ server, origin } = await serve(webRoot));
    browser = await launch();
    // Set through a session of the browser's own, which lasts as long as it:
    // the setting goes with the session that made it.
    const session = await browser.target().createCDPSession();
    await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir, eventsEnabled: true });
    page = await openPage();
});

after(async () => {
    await browser?.close();
    server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
});

// Clicks Download and returns the file's bytes once it is complete.
async function download(name, on = page) {
    const file = path.join(dir, name);
    fs.rmSync(file, { force: true });
    await on.click("#download");
    for (let i = 0; i < 200; ++i) {
        if (fs.existsSync(file) && !fs.existsSync(`${file}.crdownload`)) return fs.readFileSync(file);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error(`${name} was not downloaded; the folder holds ${fs.readdirSync(dir).filter((f) => f.endsWith(".asm") || f.includes("download")).join(", ")}`);
}

// The lines on screen, as the page shows them.
const rowsShown = () => page.$$eval("#listing .line", (rows) => rows.map((row) => row.textContent));
const selectedRows = () => page.$$eval('#listing .line[aria-selected="true"]', (rows) => rows.map((r) => r.textContent));

const everyOpcode = bytesOfListing(fs.readFileSync(path.join(root, "tests/fixtures/every_opcode.lst"), "utf8"));
const nops = (count) => new Array(count).fill(0xea);

describe("the listing is the command-line program's, byte for byte", () => {
    const cases = [
        ["every_opcode", rom(everyOpcode)],
        ["bad_opcode", rom([0x78, 0xd8, 0xa9, 0x10, 0x8d, 0x00, 0x20, 0xd0, 0xfb, 0x02, 0xea])],
        ["cut_off", rom([0xad, 0x01, 0x02, 0x8d, 0x05])],
        // 32,770 NOPs: the last two are on page 01, labelled 0001 and 0002.
        ["page_wrap", rom([...nops(32770), 0x20, 0x34, 0x12])],
        ["no_chr", rom([0xea, 0xea], 1, 0)],
        ["header_only", rom([])],
        ["short_header", Uint8Array.from([0x4e, 0x45, 0x53, 0x1a, 3])],
    ];
    for (const [name, bytes] of cases) {
        for (const skipHeader of [false, true]) {
            test(`${name}${skipHeader ? " with -s" : ""}`, async () => {
                // A page of its own: after many downloads, a browser may hold
                // back more from the same page.
                const own = await openPage();
                const file = write(`${name}.nes`, bytes);
                await openRom(own, file, skipHeader);
                const downloaded = await download(`${name}.asm`, own);
                await own.close();
                const expected = nativeListing(file, skipHeader);
                assert.equal(downloaded.length, expected.length);
                assert.ok(downloaded.equals(expected), "the downloaded listing differs from the program's");
            });
        }
    }

    test("a ROM dropped on the page is listed as one opened", async () => {
        const bytes = rom([0x78, 0xd8, 0xa2, 0xff, 0x9a, 0x02]);
        const file = write("dropped.nes", bytes);
        await page.evaluate((content) => {
            window.kovrelTimes = {};
            const files = new DataTransfer();
            files.items.add(new File([Uint8Array.from(content)], "dropped.nes"));
            for (const type of ["dragenter", "dragover", "drop"]) {
                document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: files }));
            }
        }, [...bytes]);
        await page.waitForFunction(() => document.body.dataset.state === "ready" && window.kovrelTimes.ready);
        assert.equal(await page.$eval("#drop-zone", (zone) => zone.hidden), true);
        const downloaded = await download("dropped.asm");
        assert.ok(downloaded.equals(nativeListing(file, await page.$eval("#skip-header", (box) => box.checked))));
    });

    test("the exit status is given in words", async () => {
        await openRom(page, write("bad.nes", rom([0xea, 0x02])));
        assert.match(await page.$eval("#summary", (e) => e.textContent), /undocumented opcode.*exit status 1/);
        await openRom(page, write("end.nes", rom([0xea])));
        assert.match(await page.$eval("#summary", (e) => e.textContent), /end of the file.*exit status 0/);
    });
});

describe("finding one's way", () => {
    const body = [];
    for (let i = 0; i < 20000; ++i) body.push(0xa9, i & 0xff, 0xea, 0x8d, 0x00, 0x20);
    let expected;

    before(async () => {
        const file = write("long.nes", rom(body));
        await openRom(page, file);
        expected = nativeListing(file, false).toString("latin1").split("\n");
    });

    // The label of the last line labelled at or before page:offset, from
    // the program's own listing.
    function labelCovering(page, offset) {
        let found = null;
        for (const line of expected) {
            const m = /^\[([0-9A-F]{2,}):([0-9A-F]{4})\]/.exec(line);
            if (m && parseInt(m[1], 16) * 0x10000 + parseInt(m[2], 16) <= page * 0x10000 + offset) found = m[0];
        }
        return found;
    }

    test("jump to a label, with or without page and brackets", async () => {
        for (const [typed, page_, offset] of [
            ["[00:8006]", 0, 0x8006],
            ["8007", 0, 0x8007],  // inside the instruction at 8006
            ["$C0A3", 0, 0xc0a3],
            ["01:0009", 1, 0x0009],
            ["4", 1, 0x0004],  // offsets under 8000 are on page 01
        ]) {
            const label = labelCovering(page_, offset);
            await page.$eval("#jump", (input, value) => { input.value = value; }, typed);
            await page.click("#jump-form button");
            const selected = await selectedRows();
            assert.equal(selected.length, 1, typed);
            assert.ok(selected[0].startsWith(label), `${typed}: ${selected[0]}, not ${label}`);
            const at = 16 + parseInt(label.slice(1, 3), 16) * 0xffff + parseInt(label.slice(4, 8), 16) - 0x8000;
            assert.match(await page.$eval("#selection-text", (e) => e.textContent), new RegExp(`File offset ${at} `));
        }
        assert.equal(labelCovering(0, 0x8006), "[00:8006]");
    });

    test("find next and previous land on the lines that hold the text", async () => {
        await page.$eval("#jump", (input) => { input.value = "[00:8000]"; });
        await page.click("#jump-form button");
        const at = expected.findIndex((line) => line.startsWith("[00:8000]"));
        const after = expected.findIndex((line, i) => i > at && /write value in accumulator/i.test(line));
        await page.$eval("#find", (input) => { input.value = "WRITE VALUE in accumulator"; });
        await page.click("#find-next");
        assert.deepEqual(await selectedRows(), [expected[after]]);
        await page.click("#find-next");
        const next = expected.findIndex((line, i) => i > after && /write value in accumulator/i.test(line));
        assert.deepEqual(await selectedRows(), [expected[next]]);
        await page.click("#find-previous");
        assert.deepEqual(await selectedRows(), [expected[after]]);
        // Backwards from the first match, round the end to the last one.
        await page.click("#find-previous");
        const last = expected.findLastIndex((line) => /write value in accumulator/i.test(line));
        assert.deepEqual(await selectedRows(), [expected[last]]);
    });

    test("a selected range is copied as the lines the program wrote", async () => {
        await page.$eval("#jump", (input) => { input.value = "8001"; });
        await page.click("#jump-form button");
        await page.focus("#listing");
        await page.keyboard.down("Shift");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.up("Shift");
        const context = browser.defaultBrowserContext();
        await context.overridePermissions(origin, ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
        await page.click("#copy");
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        // 8001 is inside the instruction at 8000.
        const first = expected.findIndex((line) => line.startsWith("[00:8000]"));
        assert.equal(copied, expected.slice(first, first + 3).map((line) => `${line}\n`).join(""));
    });
});

describe("step mode", () => {
    test("shows one more line per key, from the selected line, and the rest on leaving", async () => {
        await openRom(page, write("steps.nes", rom(nops(20))), true);
        const all = (await rowsShown()).length;
        await page.click('#listing .line[data-line="5"]');
        await page.click("#step");
        assert.equal((await rowsShown()).length, 6);
        for (const key of ["k", "Enter", "ArrowDown", "Space"]) await page.keyboard.press(key);
        const shown = await rowsShown();
        assert.equal(shown.length, 10);
        assert.equal(shown.at(-1), "[00:8006]  EA        NOP          ;No Operation");
        await page.keyboard.press("Shift");  // a modifier alone is no key press
        assert.equal((await rowsShown()).length, 10);
        await page.keyboard.press("Escape");
        assert.equal((await rowsShown()).length, all);
        assert.equal(await page.$eval("#step", (b) => b.getAttribute("aria-pressed")), "false");
    });

    test("is reached and left from the keyboard alone", async () => {
        await page.focus("#step");
        await page.keyboard.press("Enter");
        assert.equal(await page.$eval("#step", (b) => b.getAttribute("aria-pressed")), "true");
        assert.equal(await page.evaluate(() => document.activeElement.id), "listing");
        await page.keyboard.press("x");
        await page.keyboard.press("Escape");
        assert.equal(await page.$eval("#step", (b) => b.getAttribute("aria-pressed")), "false");
    });
});

describe("the CHR pages", () => {
    // Tile 0: low plane F0, high plane CC on every row, so each row reads
    // 3 3 1 1 2 2 0 0; tile 1: low 0F, high FF, so 2 2 2 2 3 3 3 3.
    const tiles = [...new Array(8).fill(0xf0), ...new Array(8).fill(0xcc), ...new Array(8).fill(0x0f),
        ...new Array(8).fill(0xff)];
    const grey = [0, 85, 170, 255];
    const prg = new Array(16384).fill(0xea);

    test("a known tile pattern is drawn in four greys, 16 tiles a row", async () => {
        const chr = [...tiles, ...new Array(8192 - tiles.length).fill(0)];
        await openRom(page, write("tiles.nes", rom([...prg, ...chr], 1, 1)), true);
        const rows = await page.$eval("#chr", (canvas) => {
            const data = canvas.getContext("2d").getImageData(0, 0, 16, 8).data;
            const rows = [];
            for (let y = 0; y < 8; ++y) {
                const row = [];
                for (let x = 0; x < 16; ++x) row.push(data[(y * 16 + x) * 4]);
                rows.push(row);
            }
            return { rows, width: canvas.width, height: canvas.height };
        });
        assert.equal(rows.width, 128);
        assert.equal(rows.height, 256);
        const expected = [3, 3, 1, 1, 2, 2, 0, 0, 2, 2, 2, 2, 3, 3, 3, 3].map((v) => grey[v]);
        for (const row of rows.rows) assert.deepEqual(row, expected);
    });

    test("a header that promises more than the file holds says what is missing", async () => {
        await openRom(page, write("short_chr.nes", rom([...prg, ...tiles, ...new Array(8160).fill(0), 1, 2], 1, 2)));
        const text = await page.$eval("#chr-text", (e) => e.textContent);
        assert.match(text, /promises 16384 bytes of CHR, the file holds 8194: 8190 bytes are missing/);
        assert.equal(await page.$eval("#chr-page", (e) => e.textContent), "1 of 2");
    });

    test("a ROM with no CHR pages says so", async () => {
        await openRom(page, write("no_chr_pages.nes", rom(prg, 1, 0)));
        assert.match(await page.$eval("#chr-text", (e) => e.textContent), /0 CHR pages/);
        assert.equal(await page.$eval("#chr", (c) => c.hidden), true);
    });
});

describe("a 4 MiB ROM", () => {
    test("is listed while the page stays responsive, and all of it can be reached", async () => {
        const body = new Uint8Array(4 << 20);
        const pattern = [0xa9, 0x10, 0x8d, 0x00, 0x20, 0xea, 0x4c, 0x00, 0x80, 0xb5, 0x0a];
        for (let i = 0; i < body.length; ++i) body[i] = pattern[i % pattern.length];
        const file = write("large.nes", rom(body));
        // The longest the page's main thread was busy at a time while it listed.
        await page.evaluate(() => {
            // And whether a progress bar showed while it took long.
            window.progressShown = false;
            new MutationObserver(() => {
                if (!document.getElementById("progress").hidden) window.progressShown = true;
            }).observe(document.getElementById("progress"), { attributes: true });
            window.longestGap = 0;
            let last = performance.now();
            window.gapTimer = setInterval(() => {
                const now = performance.now();
                window.longestGap = Math.max(window.longestGap, now - last);
                last = now;
            }, 20);
        });
        await openRom(page, file, true);
        const gap = await page.evaluate(() => { clearInterval(window.gapTimer); return window.longestGap; });
        assert.ok(gap < 500, `the page was busy for ${gap} ms at a time`);
        assert.equal(await page.evaluate(() => window.progressShown), true, "no progress bar while it took long");
        assert.equal(await page.$eval("#progress", (bar) => bar.hidden), true);
        const expected = nativeListing(file, true);
        const last = expected.toString("latin1").trimEnd().split("\n").at(-1);
        await page.focus("#listing");
        await page.keyboard.press("End");
        assert.deepEqual(await selectedRows(), [last]);
        const downloaded = await download("large.asm");
        assert.ok(downloaded.equals(expected));
    });
});

describe("the page keeps to itself", () => {
    test("has started: the notice for a page opened from disk is gone", async () => {
        assert.equal(await page.$("#not-started"), null);
    });

    test("makes no request outside its own origin", () => {
        const outside = requests.filter((url) => !url.startsWith(`${origin}/`) && !/^(data|blob):/.test(url));
        assert.deepEqual(outside, []);
    });

    test("a file too large for the page is refused with the command-line program's name", async () => {
        const file = write("huge.nes", new Uint8Array(16 * 1024 * 1024 + 1));
        await (await page.$("#rom-file")).uploadFile(file);
        await page.waitForFunction(() => /command-line program/.test(document.getElementById("summary").textContent));
        assert.match(await page.$eval("#summary", (e) => e.textContent), /kovrel huge\.nes > huge\.asm/);
    });
});

describe("the page as a user sees it", () => {
    test("fits a 360 px wide screen and a wide one, in light and dark colours", async () => {
        await openRom(page, write("hello.nes", fs.readFileSync(path.join(root, "examples/hello.nes"))));
        for (const [width, height, scheme] of [[360, 740, "light"], [1440, 900, "dark"], [1280, 800, "light"]]) {
            await page.setViewport({ width, height });
            await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
            const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
            assert.ok(overflow <= 0, `${width} px: the page is ${overflow} px too wide`);
            assert.ok((await rowsShown()).length > 5, `${width} px: the listing shows`);
        }
        // For the README: the example's program with a CHR page of tiles to look at.
        const shot = process.env.KOVREL_WEB_SCREENSHOT;
        if (shot) {
            const hello = fs.readFileSync(path.join(root, "examples/hello.nes"));
            const chr = hello.subarray(16 + 16384);
            for (let tile = 0; tile < 512; ++tile) {
                for (let row = 0; row < 8; ++row) {
                    chr[tile * 16 + row] = (tile * 37 + row * (tile & 15)) & 0xff;
                    chr[tile * 16 + row + 8] = ((tile >> 2) * 11) ^ (0x81 << (row & 3));
                }
            }
            await openRom(page, write("hello.nes", hello));
            await page.$eval("#jump", (input) => { input.value = "8012"; });
            await page.$eval("#find", (input) => { input.value = "Branch"; });
            await page.click("#jump-form button");
            await page.screenshot({ path: shot });
            await page.setViewport({ width: 360, height: 740 });
            await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
            await page.screenshot({ path: shot.replace(/\.png$/, "-narrow-dark.png") });
        }
    });
});
