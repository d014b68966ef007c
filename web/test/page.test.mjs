// kovrel's web page in a real browser, headless: what a user would notice.
// KOVREL_BROWSER picks Debian's chromium or firefox-esr, KOVREL_PAGE the
// page served from its folder or the page in one file opened from disk.
// Listings are compared, byte for byte, with what the command-line program
// built beside it prints for the same ROM.
//
// usage: KOVREL=path/to/kovrel KOVREL_WEB=path/to/built/page \
//        [KOVREL_BROWSER=chromium|firefox] [KOVREL_PAGE=served|file] node --test web/test/
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { execFileSync, spawnSync } from "node:child_process";
import { fileURLToPath, pathToFileURL } from "node:url";
import zlib from "node:zlib";

import {
    browserName, bytesOfListing, choose, downloaded, emulateScheme, launch, nativeListing, openRom, pageUnderTest,
    rom, scratch, whenListed, whileListing,
} from "./support.mjs";

const root = path.resolve(fileURLToPath(import.meta.url), "../../..");
const webRoot = path.resolve(process.env.KOVREL_WEB);
const pageKind = process.env.KOVREL_PAGE ?? "served";
const dir = scratch();
const downloads = scratch();
const write = (name, bytes) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    return file;
};

let browser;
let page;
let target;
const requests = [];
const errors = [];

// The page, freshly loaded; it notes what the page's policy refused.
async function openPage(on = browser) {
    const opened = await on.newPage();
    opened.on("request", (request) => requests.push(request.url()));
    opened.on("pageerror", (error) => errors.push(error.message ?? String(error)));
    await opened.evaluateOnNewDocument(() => {
        window.refused = [];
        document.addEventListener("securitypolicyviolation", (event) => {
            window.refused.push(`${event.violatedDirective} ${event.blockedURI}`);
        });
    });
    await opened.setViewport({ width: 1280, height: 900 });
    await opened.goto(target.url);
    return opened;
}

// Closes a page of a test's own; the keys go to the shared page again.
async function closePage(opened) {
    await opened.close();
    await page.bringToFront();
}

before(async () => {
    target = await pageUnderTest(webRoot, pageKind);
    browser = await launch({ downloads });
    page = await openPage();
});

after(async () => {
    await browser?.close();
    target?.close();
    for (const folder of [dir, downloads]) fs.rmSync(folder, { recursive: true, force: true });
});

// Clicks Download and returns the file's bytes once it is complete.
async function download(name, on = page) {
    const file = path.join(downloads, name);
    fs.rmSync(file, { force: true });
    // A browser holds back downloads from a tab in the background.
    await on.bringToFront();
    await on.click("#download");
    return downloaded(file);
}

// The listing the page ends with, as saved, is the program's for `file`;
// made with -s, it is saved as NAME-s.asm, so that the two never meet.
async function assertListing(file, skipHeader, on = page) {
    const name = path.basename(file).replace(/\.nes$/, "") + (skipHeader ? "-s" : "");
    assert.equal(await on.$eval("#summary strong", (e) => e.textContent), path.basename(file));
    const saved = await download(`${name}.asm`, on);
    const expected = nativeListing(file, skipHeader);
    assert.equal(saved.length, expected.length, `${name}.asm: ${saved.length} bytes, not ${expected.length}`);
    assert.ok(saved.equals(expected), `${name}.asm differs from the program's listing`);
}

// The lines on screen, as the page shows them.
const rowsShown = (on = page) => on.$$eval("#listing .line", (rows) => rows.map((row) => row.textContent));
// What is drawn beside each row (its aside), null where nothing is.
const asidesShown = (on = page) => on.$$eval("#listing .line", (rows) => rows.map((row) => row.dataset.aside ?? null));
const selectedRows = (on = page) => on.$$eval('#listing .line[aria-selected="true"]', (rows) => rows.map((r) => r.textContent));
const textOf = (selector, on = page) => on.$eval(selector, (e) => e.textContent);
// Whether an element is drawn: in the layout, visible, and of some size.
const drawn = (selector, on = page) => on.$eval(selector, (e) => {
    const box = e.getBoundingClientRect();
    return e.checkVisibility({ visibilityProperty: true, opacityProperty: true }) && box.width > 0 && box.height > 0;
});
// Clicks a find button and waits for the find's answer.
async function findWith(button, on = page) {
    await on.$eval("#status", (status) => { status.textContent = ""; });
    await on.click(button);
    await on.waitForFunction(() => !document.body.dataset.finding && document.getElementById("status").textContent !== "" &&
        !document.getElementById("status").textContent.startsWith("Finding"));
}

async function jump(to, on = page) {
    await on.$eval("#jump", (input, value) => { input.value = value; }, to);
    await on.click("#jump-form button");
}

// Runs a command line the page shows, as pasted into sh, in a folder of its
// own that holds only `file`, with kovrel the program under test; returns
// the folder.
function runInShell(command, file) {
    const shell = fs.mkdtempSync(path.join(dir, "shell-"));
    fs.copyFileSync(file, path.join(shell, path.basename(file)));
    execFileSync("sh", ["-c", `kovrel() { "$KOVREL" "$@"; }; ${command}; true`], { cwd: shell });
    return shell;
}

const everyOpcode = bytesOfListing(fs.readFileSync(path.join(root, "tests/fixtures/every_opcode.lst"), "utf8"));
const nops = (count) => new Array(count).fill(0xea);
// A ROM body of `size` bytes of documented instructions.
function pattern(size) {
    const body = new Uint8Array(size);
    const bytes = [0xa9, 0x10, 0x8d, 0x00, 0x20, 0xea, 0x4c, 0x00, 0x80, 0xb5, 0x0a];
    for (let i = 0; i < size; ++i) body[i] = bytes[i % bytes.length];
    return body;
}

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
                await assertListing(file, skipHeader, own);
                await closePage(own);
            });
        }
    }

    test("a ROM dropped on the page is listed as one opened", async () => {
        const bytes = rom([0x78, 0xd8, 0xa2, 0xff, 0x9a, 0x02]);
        const file = write("dropped.nes", bytes);
        await page.evaluate((content) => {
            window.kovrelTimes = {};
            window.lastChoice = performance.now();
            const files = new DataTransfer();
            files.items.add(new File([Uint8Array.from(content)], "dropped.nes"));
            for (const type of ["dragenter", "dragover", "drop"]) {
                document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: files }));
            }
        }, [...bytes]);
        await whenListed(page, "dropped.nes");
        assert.equal(await drawn("#drop-zone"), false);
        await assertListing(file, await page.$eval("#skip-header", (box) => box.checked));
    });

    test("the exit status is given in words", async () => {
        await openRom(page, write("bad.nes", rom([0xea, 0x02])));
        assert.match(await textOf("#summary"), /undocumented opcode.*exit status 1/);
        await openRom(page, write("end.nes", rom([0xea])));
        assert.match(await textOf("#summary"), /end of the file.*exit status 0/);
    });
});

describe("the page ends with the listing of what was chosen last", () => {
    // Long enough that every choice below comes while the first run is
    // still listing; each case checks that it did.
    const big = write("big.nes", rom(pattern(8 << 20)));
    const small = write("small.nes", rom([0x78, 0xd8, 0xa9, 0x10, 0x8d, 0x00, 0x20, 0xea, 0x02]));

    // Whether the page is still listing the big ROM as the next choice comes.
    const listingNow = async () => {
        await whileListing(page, "big.nes");
        return page.evaluate(() => document.body.dataset.state === "listing");
    };
    const clickSkip = (times) => page.evaluate((n) => {
        for (let i = 0; i < n; ++i) document.getElementById("skip-header").click();
    }, times);

    const sequences = [
        ["a second ROM opened while the first is listed", async () => {
            await choose(page, big, false);
            assert.ok(await listingNow());
            await choose(page, small);
            return [small, false];
        }],
        ["Skip iNES header flipped while listing", async () => {
            await choose(page, big, false);
            assert.ok(await listingNow());
            await clickSkip(1);
            return [big, true];
        }],
        ["Skip iNES header flipped three times while listing", async () => {
            await choose(page, big, true);
            assert.ok(await listingNow());
            await clickSkip(3);
            return [big, false];
        }],
        ["the same ROM chosen twice while listing", async () => {
            await choose(page, big, true);
            assert.ok(await listingNow());
            await choose(page, big);
            return [big, true];
        }],
        ["a second ROM dropped while the first is still being read", async () => {
            // Both in one go: the larger file is read last, and must not win.
            await page.evaluate(async (small, name) => {
                window.kovrelTimes = {};
            window.lastChoice = performance.now();
                const drop = (file) => {
                    const files = new DataTransfer();
                    files.items.add(file);
                    document.body.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: files }));
                };
                drop(new File([new Uint8Array(16 << 20).fill(0xea)], "larger.nes"));
                drop(new File([Uint8Array.from(small)], name));
            }, [...fs.readFileSync(small)], path.basename(small));
            return [small, await page.$eval("#skip-header", (box) => box.checked)];
        }],
    ];
    for (const [name, steps] of sequences) {
        test(name, async () => {
            const [file, skipHeader] = await steps();
            await whenListed(page, path.basename(file));
            assert.equal(await page.$eval("#skip-header", (box) => box.checked), skipHeader);
            await assertListing(file, skipHeader);
        });
    }

    test("a folder, or a file that cannot be read, says so and leaves the page as it was", async (t) => {
        // firefox's file input will not be given a folder at all.
        if (browserName === "firefox") return t.skip("firefox's file input takes no folder");
        await openRom(page, small, false);
        const folder = fs.mkdtempSync(path.join(dir, "a-folder-"));
        await choose(page, folder);
        await page.waitForFunction(() => /could not be read/.test(document.getElementById("status").textContent));
        assert.match(await textOf("#status"), new RegExp(`${path.basename(folder)} could not be read.*as it was`));
        await assertListing(small, false);
        // The next run lists the ROM that is open, under its own name.
        await page.click("#skip-header");
        await whenListed(page, "small.nes");
        await assertListing(small, true);
    });
});

describe("what the page shows belongs to the ROM that is open", () => {
    const prg = new Array(16384).fill(0xea);
    const tiles = write("tiles.nes", rom([...prg, ...new Array(8192).fill(0x5a)], 1, 1));

    test("tiles, pager and the selected line are the open ROM's", async () => {
        await openRom(page, write("two_pages.nes", rom([...prg, ...new Array(16384).fill(0x3c)], 1, 2)));
        assert.equal(await drawn("#chr"), true);
        assert.equal(await drawn("#chr-pager"), true);
        await page.click('#listing .line[data-line="9"]');
        assert.match(await textOf("#selection-text"), /^Line 10 of /);

        await openRom(page, write("no_tiles.nes", rom(prg, 1, 0)));
        assert.match(await textOf("#chr-text"), /0 CHR pages/);
        assert.equal(await drawn("#chr"), false, "the last ROM's tiles are still drawn");
        assert.equal(await drawn("#chr-pager"), false);
        assert.match(await textOf("#selection-text"), /^Click a line/);
        // Tab never stops on a control that is not drawn.
        const stops = [];
        await page.focus("#rom-file");
        for (let i = 0; i < 20; ++i) {
            await page.keyboard.press("Tab");
            stops.push(await page.evaluate(() => document.activeElement.id));
        }
        assert.ok(!stops.includes("chr-previous") && !stops.includes("chr-next"), stops.join(" "));

        await openRom(page, tiles);
        assert.equal(await drawn("#chr"), true);
        assert.equal(await drawn("#chr-pager"), false, "one page needs no pager");
    });

    test("what was typed to jump to or find in one ROM is gone when another opens", async () => {
        await openRom(page, write("typed.nes", rom(prg, 1, 0)));
        await page.type("#jump", "$C123");
        await page.type("#find", "STA $2007");
        await openRom(page, tiles);
        assert.deepEqual(await page.evaluate(() => [document.getElementById("jump").value,
            document.getElementById("find").value]), ["", ""]);
    });

    test("a CHR page the file does not hold says so instead of drawing", async () => {
        await openRom(page, write("chr_cut.nes", rom([...prg, ...new Array(8192).fill(0x11)], 1, 2)));
        assert.match(await textOf("#chr-text"), /promises 16,384 bytes of CHR, the file holds 8,192: 8,192 bytes are missing/);
        await page.click("#chr-next");
        assert.equal(await drawn("#chr"), false);
        assert.equal(await textOf("#chr-missing"), "Page 2 is not in the file: its 8,192 bytes are missing.");
        await page.click("#chr-previous");
        assert.equal(await drawn("#chr"), true);
    });

    test("End pressed while listing gives the whole listing's count once it is done", async () => {
        const file = write("long_end.nes", rom(pattern(8 << 20)));
        await choose(page, file, true);
        await whileListing(page, "long_end.nes");
        await page.focus("#listing");
        await page.keyboard.press("End");
        await whenListed(page, "long_end.nes");
        const listing = nativeListing(file, true);
        let lines = listing.at(-1) === 10 ? 0 : 1;
        for (let i = listing.indexOf(10); i !== -1; i = listing.indexOf(10, i + 1)) ++lines;
        assert.match(await textOf("#selection-text"), new RegExp(`of ${lines.toLocaleString("en")}\\n`));
    });

    test("a file too large is refused in exact sizes, with a command line safe to paste", async () => {
        // Refused while another ROM is still listed.
        const open = write("listed_on.nes", rom(pattern(4 << 20)));
        await choose(page, open, false);
        await whileListing(page, "listed_on.nes");
        const name = "$(touch PWNED) it's.nes";
        const huge = new Uint8Array(16 * 1024 * 1024 + 1);
        huge.set(rom([0x02]));
        const file = write(name, huge);
        await choose(page, file);
        await page.waitForFunction(() => /command-line program/.test(document.getElementById("status").textContent));
        // The page is as it was: the open ROM's listing, under its own name,
        // and the refusal still says why once that listing is done.
        await page.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 60_000 });
        const said = await textOf("#status");
        assert.match(said, /is 16,777,217 bytes: the page lists files of up to 16,777,216 bytes \(16 MiB\)/);
        await assertListing(open, false);
        // The command, pasted into a shell, lists the file and runs nothing else.
        const command = said.slice(said.lastIndexOf(": kovrel ") + 2);
        const shell = runInShell(command, file);
        assert.deepEqual(fs.readdirSync(shell).sort(), [name, "$(touch PWNED) it's.asm"].sort());
        assert.ok(fs.readFileSync(path.join(shell, "$(touch PWNED) it's.asm")).equals(nativeListing(file, false)));
    });

    test("a jump no line covers says where the listing ends and what labels are", async () => {
        await openRom(page, write("sixteen.nes", rom([0xa9, 0x01, 0x20, 0xb1, 0xc9, 0x02], 1, 0)));
        await page.click('#listing .line[data-line="9"]');
        const before = await selectedRows();
        await jump("C9B1");
        assert.equal(await textOf("#status"),
            "No line covers [00:C9B1]: the listing ends with the instruction at [00:8002], file offset 18. " +
            "Labels count the bytes after the header from [00:8000]; they are not the addresses the CPU sees. " +
            "With 16 KiB of PRG, as here, the CPU sees that PRG at $8000 and again at $C000, so $C9B1 is listed at [00:89B1].");
        assert.deepEqual(await selectedRows(), before);
        // Written as the CPU's address, it is placed as the CPU sees it.
        await jump("$C9B1");
        assert.equal(await textOf("#status"), "$C9B1 is not in the file: it holds less PRG than the header says.");
        await jump("$C002");
        assert.deepEqual(await selectedRows(), ["[00:8002]  20 B1 C9  JSR $C9B1    ;Jump to subroutine @ $C9B1"]);
        await jump("[05:0001]");
        assert.match(await textOf("#status"), /^No line covers \[05:0001\]: the listing ends with/);
        await jump("00:7FFF");
        assert.equal(await textOf("#status"),
            "No line covers [00:7FFF]: the listing starts at [00:8000], the first byte after the header.");
        await jump("8001");  // inside the instruction at 8000
        assert.deepEqual(await selectedRows(), ["[00:8000]  A9 01     LDA #$01     ;Load Accumulator with $1"]);
    });

    test("small words: one byte, two files dropped, a long name", async () => {
        const name = `${"x".repeat(236)}.nes`;
        await page.evaluate((name) => {
            window.kovrelTimes = {};
            window.lastChoice = performance.now();
            const files = new DataTransfer();
            files.items.add(new File([new Uint8Array([0x4e])], name));
            files.items.add(new File([new Uint8Array(20)], "second.nes"));
            document.body.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: files }));
        }, name);
        await whenListed(page, name);
        assert.match(await textOf("#summary"), / · 1 byte · /);
        assert.equal(await textOf("#status"), `Only the first of the 2 files dropped is listed: ${name}.`);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `the page is ${overflow} px too wide`);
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
            ["C0A3", 0, 0xc0a3],
            ["01:0009", 1, 0x0009],
            ["4", 1, 0x0004],  // offsets under 8000 are on page 01
        ]) {
            const label = labelCovering(page_, offset);
            await jump(typed);
            const selected = await selectedRows();
            assert.equal(selected.length, 1, typed);
            assert.ok(selected[0].startsWith(label), `${typed}: ${selected[0]}, not ${label}`);
            const at = 16 + parseInt(label.slice(1, 3), 16) * 0xffff + parseInt(label.slice(4, 8), 16) - 0x8000;
            assert.match(await textOf("#selection-text"), new RegExp(`File offset ${at.toLocaleString("en")} `));
        }
        assert.equal(labelCovering(0, 0x8006), "[00:8006]");
    });

    test("find next and previous land on the lines that hold the text", async () => {
        await jump("[00:8000]");
        const at = expected.findIndex((line) => line.startsWith("[00:8000]"));
        const after = expected.findIndex((line, i) => i > at && /write value in accumulator/i.test(line));
        const findNext = () => findWith("#find-next");
        const findPrevious = () => findWith("#find-previous");
        await page.$eval("#find", (input) => { input.value = "WRITE VALUE in accumulator"; });
        await findNext();
        assert.deepEqual(await selectedRows(), [expected[after]]);
        await findNext();
        const next = expected.findIndex((line, i) => i > after && /write value in accumulator/i.test(line));
        assert.deepEqual(await selectedRows(), [expected[next]]);
        await findPrevious();
        assert.deepEqual(await selectedRows(), [expected[after]]);
        // Backwards from the first match, round the end to the last one.
        await findPrevious();
        const last = expected.findLastIndex((line) => /write value in accumulator/i.test(line));
        assert.deepEqual(await selectedRows(), [expected[last]]);
        await page.$eval("#find", (input) => { input.value = "LDX"; });
        await findNext();
        assert.equal(await textOf("#status"), "No line holds “LDX”.");
        assert.deepEqual(await selectedRows(), [expected[last]]);
    });

    test("a selected range is copied as the lines the program wrote", async () => {
        await jump("8001");
        await page.focus("#listing");
        await page.keyboard.down("Shift");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.up("Shift");
        if (browserName === "chromium") {
            const origin = target.origin ?? "file://";
            await browser.defaultBrowserContext().overridePermissions(origin,
                ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
        }
        await page.click("#copy");
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        // 8001 is inside the instruction at 8000.
        const first = expected.findIndex((line) => line.startsWith("[00:8000]"));
        assert.equal(copied, expected.slice(first, first + 3).map((line) => `${line}\n`).join(""));
    });
});

describe("long listings stay usable", () => {
    test("past 400,000 lines the selected line is whole in view after every key", async () => {
        // 500,000 lines: more than the scroll bar can give a pixel row each.
        await openRom(page, write("half_million.nes", rom(nops(500_000))), true);
        await page.focus("#listing");
        const keys = ["ArrowDown", "ArrowDown", "PageDown", "PageDown", "ArrowUp", "PageUp", "End", "ArrowUp",
            "ArrowUp", "ArrowUp", "PageUp", "PageUp", "PageDown", "ArrowDown", "Home", "ArrowDown", "PageDown"];
        for (let round = 0; round < 4; ++round) keys.push(...keys.slice(0, 14));
        for (const [i, key] of keys.entries()) {
            await page.keyboard.press(key);
            const where = await page.evaluate(() => {
                const listing = document.getElementById("listing");
                const row = listing.querySelector('.line[aria-selected="true"]');
                if (!row) return "not drawn";
                const box = row.getBoundingClientRect();
                const view = listing.getBoundingClientRect();
                const top = view.top + listing.clientTop;
                // Less than a pixel is the layout's rounding, not a row cut.
                return box.top > top - 1 && box.bottom < top + listing.clientHeight + 1
                    ? "whole" : `${box.top}-${box.bottom} in ${top}-${top + listing.clientHeight}`;
            });
            assert.equal(where, "whole", `after key ${i + 1}, ${key}`);
        }
    });

    test("a find over millions of lines says what it looks for, and stops at Escape", async () => {
        // 4 Mi lines of ASL A: far more than one slice of a find looks through.
        await openRom(page, write("asl.nes", rom(new Uint8Array(4 << 20).fill(0x0a))), true);
        await page.$eval("#find", (input) => { input.value = "lda"; });
        await findWith("#find-next");
        assert.equal(await textOf("#status"), "No line holds “lda”.");
        assert.equal(await drawn("#progress"), false);
        // Escape while it looks: started and stopped in one go, so that the
        // find cannot have ended first.
        const said = await page.evaluate(() => {
            document.getElementById("find-next").click();
            const looking = document.getElementById("status").textContent;
            document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
            return [looking, document.getElementById("status").textContent];
        });
        assert.deepEqual(said, ["Finding “lda”… (Escape stops it)", "Stopped looking for “lda”."]);
        assert.equal(await drawn("#progress"), false);
        assert.deepEqual(await selectedRows(), []);
    });
});

describe("step mode", () => {
    test("shows one more line per key, from the selected line, and the rest on leaving", async () => {
        await openRom(page, write("steps.nes", rom(nops(20))), true);
        const all = (await rowsShown()).length;
        await page.click('#listing .line[data-line="5"]');
        await page.click("#step");
        assert.equal((await rowsShown()).length, 6);
        for (const key of ["k", "Enter", "ArrowDown", " "]) await page.keyboard.press(key);
        const shown = await rowsShown();
        assert.equal(shown.length, 10);
        assert.equal(shown.at(-1), "[00:8006]  EA        NOP          ;No Operation");
        await page.keyboard.press("Shift");  // a modifier alone is no key press
        assert.equal((await rowsShown()).length, 10);
        await page.keyboard.press("Escape");
        assert.equal((await rowsShown()).length, all);
        assert.equal(await page.$eval("#step", (b) => b.getAttribute("aria-pressed")), "false");
    });

    test("is reached, left and moved out of from the keyboard alone", async () => {
        // A page of its own, which has the focus as a user's window has.
        const own = await openPage();
        await openRom(own, write("keys.nes", rom(nops(20))), true);
        await own.focus("#step");
        await own.keyboard.press("Enter");
        assert.equal(await own.$eval("#step", (b) => b.getAttribute("aria-pressed")), "true");
        assert.equal(await own.evaluate(() => document.activeElement.id), "listing");
        const shown = (await rowsShown(own)).length;
        // Tab and Shift-Tab move the focus, and show no line.
        await own.keyboard.press("Tab");
        assert.notEqual(await own.evaluate(() => document.activeElement.id), "listing");
        await own.keyboard.down("Shift");
        await own.keyboard.press("Tab");
        await own.keyboard.up("Shift");
        assert.equal(await own.evaluate(() => document.activeElement.id), "listing");
        assert.equal((await rowsShown(own)).length, shown);
        await own.keyboard.press("x");
        await own.keyboard.press("Escape");
        assert.equal(await own.$eval("#step", (b) => b.getAttribute("aria-pressed")), "false");
        await closePage(own);
    });
});

// The pixels of a PNG of 8-bit RGB or RGBA, as browsers write them.
function readPng(bytes) {
    assert.equal(bytes.subarray(0, 8).toString("latin1"), "\x89PNG\r\n\x1a\n");
    let width = 0;
    let height = 0;
    let channels = 0;
    const data = [];
    for (let at = 8; at < bytes.length; ) {
        const length = bytes.readUInt32BE(at);
        const type = bytes.subarray(at + 4, at + 8).toString("latin1");
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (type === "IHDR") {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            assert.equal(body[8], 8, "8 bits a sample");
            assert.equal(body[12], 0, "not interlaced");
            channels = { 2: 3, 6: 4 }[body[9]];
            assert.ok(channels, `colour type ${body[9]}`);
        } else if (type === "IDAT") {
            data.push(body);
        }
        at += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const pixels = Buffer.alloc(stride * height);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        for (let x = 0; x < stride; ++x) {
            const byte = raw[y * (stride + 1) + 1 + x];
            const left = x >= channels ? pixels[y * stride + x - channels] : 0;
            const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
            const corner = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
            const paeth = () => {
                const p = left + up - corner;
                const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
                return a <= b && a <= c ? left : b <= c ? up : corner;
            };
            const predicted = [0, left, up, (left + up) >> 1, filter === 4 ? paeth() : 0][filter];
            pixels[y * stride + x] = (byte + predicted) & 0xff;
        }
    }
    return {
        width,
        height,
        pixel(x, y) {
            const at = (y * width + x) * channels;
            return [pixels[at], pixels[at + 1], pixels[at + 2], channels === 4 ? pixels[at + 3] : 255];
        },
    };
}

describe("the CHR pages", () => {
    // Tile 0: low plane F0, high plane CC on every row, so each row reads
    // 3 3 1 1 2 2 0 0; tile 1: low 0F, high FF, so 2 2 2 2 3 3 3 3.
    const tiles = [...new Array(8).fill(0xf0), ...new Array(8).fill(0xcc), ...new Array(8).fill(0x0f),
        ...new Array(8).fill(0xff)];
    const grey = [0, 85, 170, 255];
    const prg = new Array(16384).fill(0xea);

    test("Save tiles as PNG saves the page shown, its pixels the tiles of the ROM's bytes", async () => {
        // Two pages of bytes that differ everywhere, so that a tile out of
        // place or a plane swapped shows.
        const chr = Array.from({ length: 16384 }, (_, i) => (i * 73 + (i >> 5) * 29) & 0xff);
        await openRom(page, write("save_tiles.nes", rom([...prg, ...chr], 1, 2)), true);
        await page.click("#chr-next");
        const file = path.join(downloads, "save_tiles-chr-2.png");
        fs.rmSync(file, { force: true });
        await page.bringToFront();
        await page.click("#chr-save");
        const png = readPng(await downloaded(file));
        assert.equal(png.width, 128);
        assert.equal(png.height, 256);
        // The tiles, as written down for the page: 16 bytes each, the low
        // plane's eight rows, then the high plane's; the leftmost pixel the
        // highest bit; 16 tiles a row.
        const page2 = chr.slice(8192);
        for (let y = 0; y < 256; ++y) {
            for (let x = 0; x < 128; ++x) {
                const tile = (y >> 3) * 16 + (x >> 3);
                const low = page2[tile * 16 + (y & 7)];
                const high = page2[tile * 16 + 8 + (y & 7)];
                const bit = 7 - (x & 7);
                const value = ((low >> bit) & 1) | (((high >> bit) & 1) << 1);
                const [r, g, b, a] = png.pixel(x, y);
                assert.deepEqual([r, g, b, a], [grey[value], grey[value], grey[value], 255], `pixel ${x},${y}`);
            }
        }
        assert.equal(await textOf("#status"), "Saved CHR page 2 as save_tiles-chr-2.png.");
    });

    test("a known tile pattern is drawn in four greys, 16 tiles a row", async () => {
        const chr = [...tiles, ...new Array(8192 - tiles.length).fill(0)];
        await openRom(page, write("tiles_known.nes", rom([...prg, ...chr], 1, 1)), true);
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
});

describe("reading a ROM: list on, follow a jump, go back", () => {
    // 16 KiB of PRG, mapper 0: the CPU sees it at $8000 and at $C000. Bad
    // bytes stop the listing at file offsets 38 (02), 43 (12) and 44 (FF).
    const nrom16 = [0x20, 0x06, 0xc0, 0x4c, 0x0a, 0x80, 0xd0, 0xfe, 0xf0, 0xf6, 0x4c, 0x01, 0xc0, 0x20, 0x00, 0x70,
        0x6c, 0x00, 0x80, 0x4c, 0x1d, 0xc0, 0x02, 0xea, 0x4c, 0x03, 0xc0, 0x12, 0xff, 0xa9, 0x05];
    const line = {
        jsr: "[00:8000]  20 06 C0  JSR $C006    ;Jump to subroutine @ $C006",
        jmp: "[00:8003]  4C 0A 80  JMP $800A    ;Jump to $800A",
        bne: "[00:8006]  D0 FE     BNE $FE      ;Branch on result not zero to $00FE",
        beq: "[00:8008]  F0 F6     BEQ $F6",
        nop2: "[00:8000]  EA        NOP          ;No Operation",
        jmp2: "[00:8001]  4C 03 C0  JMP $C003    ;Jump to $C003",
    };
    // Follow, and the page's answer: pressed in the page, since a pointer's
    // click is placed by a layout that the trace's panel, filling in beside
    // the listing, may still be changing.
    const follow = async () => {
        await page.$eval("#status", (status) => { status.textContent = ""; });
        await page.$eval("#follow", (button) => button.click());
        await page.waitForFunction(() => document.getElementById("status").textContent !== "");
    };
    const partShown = () => page.evaluate(() => (document.getElementById("part").hidden ? "" : document.getElementById("part").textContent));

    // What the command line the page shows for a part prints, run in sh.
    function recipe(command, file) {
        const shell = runInShell(command, file);
        const made = fs.readdirSync(shell).filter((name) => name.endsWith(".asm"));
        assert.equal(made.length, 1, made.join(", "));
        return [made[0], fs.readFileSync(path.join(shell, made[0]))];
    }

    test("List on lists each part as the command it shows, to the end of the file, and P steps back", async () => {
        const file = write("nrom16.nes", rom(nrom16, 1, 0));
        await openRom(page, file);
        assert.equal(await partShown(), "");
        assert.equal(await page.$eval("#part-before", (b) => b.disabled), true);
        const parts = [[39, 40, [line.nop2, line.jmp2, "....Bad opcode...."]], [44, 45, ["....Bad opcode...."]],
            [45, 46, ["[00:8000]  A9 05     LDA #$05     ;Load Accumulator with $5"]]];
        await page.focus("#listing");
        for (const [index, [start, n, lines]] of parts.entries()) {
            // Alternately the button and the key.
            if (index % 2 === 0) {
                await page.click("#list-on");
            } else {
                await page.focus("#listing");
                await page.keyboard.press("n");
            }
            await page.waitForFunction((want) => document.body.dataset.state === "ready" &&
                document.getElementById("part").textContent.includes(`Part ${want}`), {}, index + 2);
            const command = `{ head -c 16 nrom16.nes; tail -c +${n} nrom16.nes; } | kovrel -s /dev/stdin > nrom16-from-${n}.asm`;
            assert.equal(await partShown(), `Part ${index + 2}, listed on from file offset ${start} (counted from 0, as ` +
                `the page counts; tail -c counts from 1, so +${start + 1} below), the byte after the ` +
                `one that stopped part ${index + 1}. Its labels count from there, as this command prints them: ${command}`);
            assert.deepEqual((await rowsShown()).slice(3), lines);
            const [name, printed] = recipe(command, file);
            assert.equal(name, `nrom16-from-${n}.asm`);
            assert.ok((await download(name)).equals(printed), `${name} differs from what its command prints`);
        }
        // The last part ends with the file: nothing to list on.
        assert.match(await textOf("#summary"), /Listed to the end of the file \(exit status 0\)/);
        assert.equal(await page.$eval("#list-on", (b) => b.disabled), true);
        // Each line's file offset is its own, in every part.
        await page.click('#listing .line[data-line="3"]');
        assert.match(await textOf("#selection-text"), /\nFile offset 45 \(\$2D\)$/);
        await page.focus("#listing");
        await page.keyboard.press("p");
        await page.keyboard.press("P");
        assert.match(await partShown(), /^Part 2, listed on from file offset 39 \(/);
        await page.click('#listing .line[data-line="4"]');
        assert.match(await textOf("#selection-text"), /\nFile offset 40 \(\$28\)$/);
        await page.click("#part-before");
        assert.equal(await partShown(), "");
        await assertListing(file, false);
        // List on from part 1 again shows the part already listed.
        await page.click("#list-on");
        assert.match(await partShown(), /^Part 2,/);
    });

    test("Follow goes where a branch, JMP or JSR goes, or says why it cannot; Back returns", async () => {
        await openRom(page, write("nrom16_follow.nes", rom(nrom16, 1, 0)));
        const cases = [
            // [from, status, selected after]
            ["[00:8000]", "JSR's target, $C006: line 12. Back returns.", line.bne],
            ["[00:8003]", "JMP's target, $800A: line 14. Back returns.", "[00:800A]  4C 01 C0  JMP $C001    ;Jump to $C001"],
            ["[00:8006]", "The branch's target, [00:8006]: line 12. Back returns.", line.bne],
            ["[00:8008]", "The branch's target, [00:8000]: line 10. Back returns.", line.jsr],
            ["[00:800A]", "JMP's target, $C001 is file offset 17, inside the instruction at [00:8000] (file offset 16): " +
                "the listing decoded through data there, so no line starts at it.", null],
            ["[00:800D]", "JSR's target, $7000 is not in the PRG ROM: below $8000 the CPU sees its RAM, the PPU's and " +
                "APU's registers and the cartridge's own RAM.", null],
            ["[00:8010]", "JMP ($8000) goes where the two bytes at $8000 point, which the program sets as it runs: " +
                "it cannot be followed here.", null],
            ["[00:8013]", "JMP's target, $C01D is file offset 45, past the end of the listing, which ends with the " +
                "instruction at [00:8013], file offset 35. List on lists on from the byte after the one that stopped it.", null],
        ];
        let forward = 0;
        for (const [from, said, selected] of cases) {
            await jump(from);
            const before = await selectedRows();
            await follow();
            assert.equal(await textOf("#status"), said, from);
            assert.deepEqual(await selectedRows(), selected ? [selected] : before, from);
            if (selected) forward += 1;
        }
        // A line that sends the CPU nowhere: Follow is off.
        await jump("[00:8008]");
        assert.equal(await page.$eval("#follow", (b) => b.disabled), false);
        await page.click('#listing .line[data-line="7"]');  // ;CHR: ...
        assert.equal(await page.$eval("#follow", (b) => b.disabled), true);
        // As many times back as forward, to where each Follow started.
        const starts = ["[00:8008]", "[00:8006]", "[00:8003]", "[00:8000]"];
        for (const start of starts) {
            await page.click("#back");
            assert.ok((await selectedRows())[0].startsWith(start), `back to ${start}`);
        }
        assert.equal(forward, starts.length);
        assert.equal(await page.$eval("#back", (b) => b.disabled), true);
    });

    test("Follow into another part, by keys alone, and back", async () => {
        await openRom(page, write("nrom16_keys.nes", rom(nrom16, 1, 0)));
        await page.focus("#listing");
        await page.keyboard.press("n");
        await page.waitForFunction(() => document.body.dataset.state === "ready" && !document.getElementById("part").hidden);
        await page.keyboard.press("Home");
        for (let i = 0; i < 4; ++i) await page.keyboard.press("ArrowDown");
        assert.deepEqual(await selectedRows(), [line.jmp2]);
        await page.keyboard.press("Enter");
        assert.equal(await textOf("#status"), "JMP's target, $C003: line 11 of part 1. Back returns.");
        assert.equal(await partShown(), "");
        assert.deepEqual(await selectedRows(), [line.jmp]);
        assert.match(await textOf("#selection-text"), /\nFile offset 19 \(\$13\)$/);
        await page.keyboard.press("Backspace");
        assert.match(await partShown(), /^Part 2,/);
        assert.deepEqual(await selectedRows(), [line.jmp2]);
        assert.equal(await page.evaluate(() => document.activeElement.id), "listing");
    });

    test("a branch back across a page of labels, and 32 KiB of PRG seen whole at $8000", async () => {
        // [00:FFFC] LDA #$00, [00:FFFE] NOP, [00:FFFF] NOP, then the labels'
        // page turns: [01:0001] BNE back 6, [01:0003] JMP $FFFE, [01:0006]
        // JSR $8000.
        const body = [...nops(0x7ffc), 0xa9, 0x00, 0xea, 0xea, 0xd0, 0xfa, 0x4c, 0xfe, 0xff, 0x20, 0x00, 0x80];
        await openRom(page, write("nrom32.nes", rom(body, 2, 0)), true);
        await jump("[01:0001]");
        assert.deepEqual(await selectedRows(), ["[01:0001]  D0 FA     BNE $FA      ;Branch on result not zero to $00FA"]);
        await follow();
        assert.deepEqual(await selectedRows(), ["[00:FFFC]  A9 00     LDA #$00     ;Load Accumulator with $0"]);
        assert.match(await textOf("#status"), /^The branch's target, \[00:FFFC\]: line /);
        await jump("[01:0003]");
        await follow();
        assert.deepEqual(await selectedRows(), ["[00:FFFE]  EA        NOP          ;No Operation"]);
        await jump("[01:0006]");
        await follow();
        assert.deepEqual(await selectedRows(), ["[00:8000]  EA        NOP          ;No Operation"]);
        // Jump to takes the CPU's addresses too, in either form.
        await jump("$FFFF");
        assert.deepEqual(await selectedRows(), ["[00:FFFF]  EA        NOP          ;No Operation"]);
        // Three lines of banner, then one line a byte up to $FFFC.
        assert.equal(await textOf("#status"), "$FFFF: line 32,770.");
        await jump("cpu fffd");
        assert.equal(await textOf("#status"), "$FFFD is file offset 32,781, inside the instruction at [00:FFFC] " +
            "(file offset 32,780): the listing decoded through data there, so no line starts at it.");
        await page.click("#back");
        await page.click("#back");
        await page.click("#back");
        assert.deepEqual(await selectedRows(), ["[01:0001]  D0 FA     BNE $FA      ;Branch on result not zero to $00FA"]);
    });

    test("mappers that switch only CHR place PRG as mapper 0; UxROM keeps its last bank at $C000", async () => {
        const cnrom = rom([0x4c, 0x05, 0xc0, ...nops(0x7ffd)], 2, 1);
        cnrom[6] = 0x30;  // mapper 3
        await openRom(page, write("cnrom.nes", cnrom), true);
        await jump("[00:8000]");
        await follow();
        assert.equal(await textOf("#status"), "JMP's target, $C005: line 16,391. Back returns.");
        assert.deepEqual(await selectedRows(), ["[00:C005]  EA        NOP          ;No Operation"]);
        const uxrom = rom([0x20, 0x10, 0xc0, 0x20, 0x10, 0x80, ...nops(0xfffa)], 4, 0);
        uxrom[6] = 0x20;  // mapper 2
        await openRom(page, write("uxrom.nes", uxrom), true);
        await jump("[00:8000]");
        await follow();
        assert.deepEqual(await selectedRows(), ["[01:4011]  EA        NOP          ;No Operation"]);
        assert.match(await textOf("#selection-text"), /\nFile offset 49,184 /);
        await jump("[00:8003]");
        await follow();
        assert.match(await textOf("#status"), /^With mapper 2, which switches 16 KiB banks of its 64 KiB of PRG there, the bank in place .* 4 banks have a line/);
        assert.equal((await page.$$("#choices button")).length, 4);
    });

    test("a branch goes where the CPU goes: through the mirror of 16 KiB its reset vector names, and round past $FFFF to RAM", async () => {
        // [00:BFFA] BNE $10 on 16 KiB whose reset vector names $8000 runs at
        // $BFFA and goes to $C00C, the mirror of $800C; counted in the file,
        // $10 on is CHR.
        const small = rom(nops(0x4000), 1, 1);
        small.set([0xd0, 0x10, 0x00, 0x80], 16 + 0x3ffa);
        // Each jump is submitted as the form, with no pointer that a panel
        // filling in beside it could move, and is waited for before Follow.
        const jumpTo = async (label) => {
            await page.$eval("#jump", (input, value) => { input.value = value; input.form.requestSubmit(); }, label);
            await page.waitForFunction((wanted) =>
                document.querySelector('#listing .line[aria-selected="true"]')?.textContent.startsWith(wanted), {}, label);
        };
        await openRom(page, write("mirror.nes", small), true);
        await jumpTo("[00:BFFA]");
        await follow();
        assert.equal(await textOf("#status"), "The branch's target, [00:800C]: line 16. Back returns.");
        assert.deepEqual(await selectedRows(), ["[00:800C]  EA        NOP          ;No Operation"]);
        // Run at $C000, as its reset vector ($EAEA) says: [00:8004] BNE back
        // $10 runs at $C004 and goes to $BFF6, the mirror of $FFF6.
        const high = rom(nops(0x4000), 1, 1);
        high.set([0xd0, 0xf0], 16 + 4);
        await openRom(page, write("mirror_high.nes", high), true);
        await jumpTo("[00:8004]");
        await follow();
        assert.equal(await textOf("#status"), "The branch's target, [00:BFF6]: line 16,377. Back returns.");
        // [00:FFFC] on 32 KiB is $FFFC: $10 on goes round to $000E.
        const large = rom(nops(0x8000), 2, 1);
        large.set([0xd0, 0x10], 16 + 0x7ffc);
        await openRom(page, write("wrap.nes", large), true);
        await jumpTo("[00:FFFC]");
        await follow();
        assert.equal(await textOf("#status"), "The branch's target, $000E is not in the PRG ROM: below $8000 the CPU " +
            "sees its RAM, the PPU's and APU's registers and the cartridge's own RAM.");
    });

    test("with a mapper that switches banks, the banks holding a line at the place are offered", async () => {
        // Mapper 1, four banks of 16 KiB, the last fixed at $C000. JSR $8010:
        // its place is $0010 of a bank; bank 2 has an LDA $xxxx over it, so
        // no line starts there.
        const body = nops(0x10000);
        body.splice(0, 3, 0x20, 0x10, 0x80);
        body.splice(0x800f, 3, 0xad, 0x00, 0x00);
        const bytes = rom(body, 4, 0);
        bytes[6] = 0x10;
        // A tab of its own: firefox acts on Enter on a button only in a
        // window that has the focus, which the downloads before took.
        const tab = await openPage();
        await openRom(tab, write("mmc1.nes", bytes), true);
        await jump("[00:8000]", tab);
        await tab.click("#follow");
        assert.equal(await textOf("#status", tab), "With mapper 1, which switches 16 KiB banks of its 64 KiB of PRG " +
            "there, the bank in place as the program runs decides where JSR's target, $8010 is. 3 banks have a line " +
            "starting at its place: choose.");
        const choices = await tab.$$eval("#choices button", (buttons) => buttons.map((b) => b.textContent));
        assert.deepEqual(choices, ["Bank 0: [00:8010], file offset 32", "Bank 1: [00:C010], file offset 16,416",
            "Bank 3: [01:4011], file offset 49,184"]);
        // The first choice has the focus; Tab and Enter choose the last.
        assert.equal(await tab.evaluate(() => document.activeElement.textContent), choices[0]);
        await tab.keyboard.press("Tab");
        await tab.keyboard.press("Tab");
        await tab.keyboard.press("Enter");
        // Firefox activates a button on Enter in a task of its own.
        await tab.waitForFunction(() => document.getElementById("choices").hidden);
        assert.deepEqual(await selectedRows(tab), ["[01:4011]  EA        NOP          ;No Operation"]);
        assert.match(await textOf("#selection-text", tab), /\nFile offset 49,184 /);
        assert.equal(await drawn("#choices", tab), false);
        await tab.click("#back");
        assert.ok((await selectedRows(tab))[0].startsWith("[00:8000]"));
        await jump("$8010", tab);
        assert.equal((await tab.$$("#choices button")).length, 3);
        await closePage(tab);
    });
});

describe("what a hostile tester and a newcomer hit", () => {
    const status = () => textOf("#status");
    const selectedLine = () => page.evaluate(() => document.querySelector('#listing .line[aria-selected="true"]')?.textContent ?? null);

    test("a file that is no ROM, or holds less than its header says, gets the command line's warnings", async () => {
        const said = (program, args) => spawnSync(program, args, { cwd: dir, encoding: "utf8" }).stderr.split("\n")
            .filter((line) => line.includes(": warning: "));
        write("notes.txt", Buffer.from("These are notes, not a ROM.\n"));
        await openRom(page, path.join(dir, "notes.txt"));
        const warned = said(process.env.KOVREL, ["notes.txt"]);
        assert.deepEqual(warned, ["kovrel: warning: notes.txt is no iNES file (it does not start with NES and $1A): " +
            "listed all the same"]);
        assert.ok((await textOf("#summary")).includes(`${warned[0]} Stopped at the first undocumented opcode`),
            await textOf("#summary"));

        // 84 bytes of a 16 KiB PRG: no vector to offer, and kovrel-map's
        // warnings where the trace is described.
        const cut = write("cut.nes", rom(nops(84), 1, 0).subarray(0, 100));
        await openRom(page, cut);
        await page.waitForFunction(() => document.getElementById("trace-text").textContent.includes("warning"));
        const map = path.join(path.dirname(process.env.KOVREL), "kovrel-map");
        const mapWarned = said(map, ["--listing", "cut.nes"]);
        assert.equal(mapWarned.length, 2);
        assert.ok((await textOf("#trace-text")).endsWith(` ${mapWarned.join(" ")}`), await textOf("#trace-text"));
        assert.deepEqual(await page.$$eval("#vectors button", (buttons) => buttons.map((b) => [b.textContent, b.disabled,
            b.title])), ["Reset", "NMI", "IRQ"].map((name) => [name, true, `The ${name} vector is not in the PRG the file holds`]));
    });

    test("the trainer moves PRG for the hint as it does for the CPU's jumps", async () => {
        // 16 KiB of PRG after a 512-byte trainer: $C300 is file offset
        // 528 + $300, which the listing labels [00:8500].
        const bytes = rom(nops(512 + 0x4000), 1, 0);
        bytes[6] = 0x04;
        await openRom(page, write("trainer.nes", bytes));
        await jump("C300");
        assert.match(await status(), /so \$C300 is listed at \[00:8500\]\.$/);
        await jump("cpu C300");
        assert.equal(await selectedLine(), "[00:8500]  EA        NOP          ;No Operation");
    });

    test("labels no line has, and a label inside an instruction, are said", async () => {
        await openRom(page, write("labels.nes", rom([0xa9, 0x01, 0xea, 0xea], 1, 0)));
        await page.click('#listing .line[data-line="9"]');
        const before = await selectedLine();
        for (const typed of ["[01:0000]", "0000"]) {
            await jump(typed);
            assert.equal(await status(), "No line has the label [01:0000]: each page after page 00 runs from 0001 to FFFF.");
            assert.equal(await selectedLine(), before);
        }
        await jump("8001");
        assert.equal(await status(), "[00:8001] is inside the instruction at [00:8000].");
        assert.equal(await selectedLine(), "[00:8000]  A9 01     LDA #$01     ;Load Accumulator with $1");
    });

    test("with nothing selected, the first Down arrow selects the first line in view", async () => {
        await openRom(page, write("down.nes", rom([0xea, 0xea], 1, 0)));
        await page.focus("#listing");
        await page.keyboard.press("ArrowDown");
        assert.deepEqual(await page.$$eval('#listing .line[aria-selected="true"]', (rows) => rows.map((r) => r.dataset.line)), ["0"]);
    });

    test("a find is disowned by Follow", async () => {
        // 4 MiB: a find for absent text looks through every line, in many slices.
        const body = pattern(4 << 20);
        await openRom(page, write("findfollow.nes", rom(body)), true);
        await page.$eval("#find", (input) => { input.value = "xyzzy"; });
        await page.click('#listing .line[data-line="6"]');  // [00:8006] JMP $8000, after the banner
        const [looking, followed] = await page.evaluate(() => {
            document.getElementById("find-next").click();
            const said = document.getElementById("status").textContent;
            document.getElementById("follow").click();
            return [said, document.body.dataset.finding ?? "no"];
        });
        assert.equal(looking, "Finding “xyzzy”… (Escape stops it)");
        assert.equal(followed, "no", "the find ended with the Follow");
        assert.match(await status(), /^JMP's target, \$8000: line 4\. Back returns\.$/);
        assert.equal(await selectedLine(), "[00:8000]  A9 10     LDA #$10     ;Load Accumulator with $10");
    });

    test("Escape in the find field while it looks stops the find and keeps the text", async () => {
        // 16 Mi lines of ASL A: a find for absent text takes long enough for
        // a key pressed after it starts, in either browser; and the listing
        // takes long enough for a progress bar.
        await page.evaluate(() => {
            window.progressShown = false;
            new MutationObserver(() => {
                if (!document.getElementById("progress").hidden) window.progressShown = true;
            }).observe(document.getElementById("progress"), { attributes: true });
        });
        await openRom(page, write("escape.nes", rom(new Uint8Array((16 << 20) - 16).fill(0x0a))), true);
        assert.equal(await page.evaluate(() => window.progressShown), true, "no progress bar while it took long");
        assert.equal(await drawn("#progress"), false);
        await page.$eval("#find", (input) => { input.value = "xyzzy"; });
        await page.focus("#find");
        await page.evaluate(() => document.getElementById("find-next").click());
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => !document.body.dataset.finding);
        assert.equal(await status(), "Stopped looking for “xyzzy”.");
        assert.equal(await page.$eval("#find", (input) => input.value), "xyzzy");
        // The whole of it is more than the clipboard is given: that is said.
        await page.focus("#listing");
        await page.keyboard.press("Home");
        await page.keyboard.down("Shift");
        await page.keyboard.press("End");
        await page.keyboard.up("Shift");
        await page.click("#copy");
        // The program's own listing, counted by wc: too large to hold here.
        const [lines, size] = execFileSync("sh", ["-c", '"$KOVREL" -s "$1" | wc -lc', "sh", path.join(dir, "escape.nes")],
            { encoding: "utf8" }).trim().split(/\s+/).map(Number);
        assert.equal(await status(), `The ${lines.toLocaleString("en")} lines selected are ` +
            `${size.toLocaleString("en")} bytes of text, more than the page puts on the clipboard (16 MiB): ` +
            "Download .asm saves the whole listing, or select fewer lines.");
    });

    test("a listing of 500 MiB or more is saved through the file system, in order and whole", async (t) => {
        // Only chromium has the save-file picker, and the page served has a
        // private file system the test can read back. The picker's dialog
        // is the one part put aside: it hands over a file of that system.
        if (browserName !== "chromium" || pageKind !== "served") {
            return t.skip("the save-file picker is chromium's, read back from the served page's own file system");
        }
        const file = write("huge.nes", rom(new Uint8Array((16 << 20) - 16).fill(0x0a)));
        await openRom(page, file, true);
        await page.evaluate(() => {
            window.showSaveFilePicker = async ({ suggestedName }) => {
                window.suggestedName = suggestedName;
                return (await navigator.storage.getDirectory()).getFileHandle("saved.asm", { create: true });
            };
        });
        await page.click("#download");
        await page.waitForFunction(() => /^Saved /.test(document.getElementById("status").textContent),
            { timeout: 120_000 });
        const native = path.join(dir, "huge-s.asm");
        execFileSync("sh", ["-c", '"$KOVREL" -s "$1" > "$2"', "sh", file, native]);
        const size = fs.statSync(native).size;
        assert.equal(await textOf("#status"), `Saved huge-s.asm, ${size.toLocaleString("en")} bytes.`);
        assert.equal(await page.evaluate(() => window.suggestedName), "huge-s.asm");
        // Its size, and pieces at its start and end and across the worker's
        // chunks of about 8 MiB, each with its line's own label.
        const at = [0, ...[1, 2, 3, 64, 100].map((n) => n * (8 << 20) - 2000), size - 4096];
        const saved = await page.evaluate(async (at) => {
            const folder = await navigator.storage.getDirectory();
            const got = await (await folder.getFileHandle("saved.asm")).getFile();
            const pieces = [];
            for (const from of at) pieces.push(await got.slice(from, from + 4096).text());
            await folder.removeEntry("saved.asm");
            return { size: got.size, pieces };
        }, at);
        assert.equal(saved.size, size);
        const descriptor = fs.openSync(native, "r");
        for (const [i, from] of at.entries()) {
            const piece = Buffer.alloc(4096);
            fs.readSync(descriptor, piece, 0, 4096, from);
            assert.equal(saved.pieces[i], piece.toString("latin1"), `at byte ${from}`);
        }
        fs.closeSync(descriptor);
        fs.rmSync(native);
    });

    test("banks offered for a line are withdrawn when the cursor moves, and the controls stay put", async () => {
        const body = nops(0x10000);
        body.splice(0, 3, 0x20, 0x10, 0x80);  // JSR $8010, switched by mapper 1
        const bytes = rom(body, 4, 0);
        bytes[6] = 0x10;  // mapper 1
        await openRom(page, write("withdrawn.nes", bytes), true);
        await jump("[00:8000]");
        await page.click("#follow");
        assert.equal((await page.$$("#choices button")).length, 4);
        const top = () => page.$eval("#follow", (b) => b.getBoundingClientRect().top);
        const before = await top();
        await page.focus("#listing");
        await page.keyboard.press("ArrowDown");
        assert.equal(await drawn("#choices"), false);
        assert.equal(await top(), before, "the controls do not move up under the pointer at once");
        await page.waitForFunction(() => document.getElementById("choices").hidden);
        assert.equal(await page.$eval("#back", (b) => b.disabled), true, "no Follow was taken");
    });

    test("one bank with a line at the place is gone to at once", async () => {
        // Mapper 1, 32 KiB: $8010 is $0010 of bank 0 or 1; in bank 0 an
        // LDA $0000 covers it.
        const body = nops(0x8000);
        body.splice(0, 3, 0x20, 0x10, 0x80);
        body.splice(0x0f, 3, 0xad, 0x00, 0x00);
        const bytes = rom(body, 2, 0);
        bytes[6] = 0x10;
        await openRom(page, write("onebank.nes", bytes), true);
        await jump("[00:8000]");
        await page.click("#follow");
        assert.equal(await drawn("#choices"), false);
        assert.match(await status(), /^JSR's target, \$8010 in bank 1, the one bank with a line starting at its place: line [\d,]+\. Back returns\.$/);
        assert.equal(await selectedLine(), "[00:C010]  EA        NOP          ;No Operation");
    });

    test("a control that disables itself from the keyboard leaves the focus on the listing", async () => {
        // A bad byte at file offset 17: List on makes part 2.
        await openRom(page, write("focus.nes", rom([0xea, 0x02, 0xea, 0xea], 1, 0)));
        await page.focus("#list-on");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.body.dataset.state === "ready" && !document.getElementById("part").hidden);
        await page.focus("#part-before");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.getElementById("part").hidden);
        assert.equal(await page.evaluate(() => document.activeElement.id), "listing");
        await page.keyboard.press("ArrowDown");
        assert.equal((await page.$$('#listing .line[aria-selected="true"]')).length, 1, "the keys still work");
    });

    test("flipping -s while a part lists says the listing starts again", async () => {
        await openRom(page, write("flip.nes", rom([0xea, 0x02, ...nops(1000)], 1, 0)));
        const said = await page.evaluate(() => {
            document.getElementById("list-on").click();
            document.getElementById("skip-header").click();
            return document.getElementById("status").textContent;
        });
        assert.equal(said, "Listing again without the header summary, as kovrel -s does.");
        await page.waitForFunction(() => document.body.dataset.state === "ready");
        assert.equal(await partShownNow(), "");
        await page.click("#skip-header");
        await page.waitForFunction(() => document.body.dataset.state === "ready");
    });

    test("Follow names its target in the part that holds it, before the file, and with no PRG", async () => {
        // Part 1: two NOPs and a bad byte at file offset 18; part 2 from 19:
        // BNE -5, back to file offset 16, the first line of part 1.
        await openRom(page, write("across.nes", rom([0xea, 0xea, 0x02, 0xd0, 0xfb], 1, 0)));
        await page.click("#list-on");
        await page.waitForFunction(() => document.body.dataset.state === "ready" && !document.getElementById("part").hidden);
        await jump("[00:8000]");
        await page.click("#follow");
        assert.equal(await status(), "The branch's target, [00:8000]: line 10 of part 1. Back returns.");
        assert.equal(await selectedLine(), "[00:8000]  EA        NOP          ;No Operation");
        // BNE -128 from the first line, which runs at $8000 where the reset
        // vector says so: to $7F82, no ROM.
        const before = rom([0xd0, 0x80, ...nops(0x3ffa), 0x00, 0x80, 0x00, 0x80], 1, 0);
        await openRom(page, write("before.nes", before), true);
        await jump("[00:8000]");
        await page.click("#follow");
        assert.equal(await status(), "The branch's target, $7F82 is not in the PRG ROM: below $8000 the CPU sees its " +
            "RAM, the PPU's and APU's registers and the cartridge's own RAM.");
        // A header that gives no PRG.
        await openRom(page, write("noprg.nes", rom([0x4c, 0x00, 0xc0], 0, 0)), true);
        await jump("[00:8000]");
        await page.click("#follow");
        assert.equal(await status(), "JMP's target, $C000 is not in the PRG ROM: the header gives this ROM no PRG at all.");
    });

    test("the command for a name with a newline keeps it when copied from the page, and runs in sh", async () => {
        // Beside it, a file whose name has a blank where the newline is: the
        // command must name the one listed.
        const file = write("a\nb.nes", rom([0xea, 0x02, 0xea], 1, 0));
        write("a b.nes", rom([0xea], 1, 0));
        await openRom(page, file);
        await page.click("#list-on");
        await page.waitForFunction(() => document.body.dataset.state === "ready" && !document.getElementById("part").hidden);
        const command = await page.$eval("#part code", (code) => code.textContent);
        assert.equal(command, `{ head -c 16 "$(printf 'a\\nb.nes')"; tail -c +19 "$(printf 'a\\nb.nes')"; } | ` +
            `kovrel -s /dev/stdin > "$(printf 'a\\nb-from-19.asm')"`);
        // Pasted into bash, or into sh, it lists that file's part.
        for (const sh of ["bash", "sh"]) {
            const shell = fs.mkdtempSync(path.join(dir, "shell-"));
            fs.copyFileSync(file, path.join(shell, "a\nb.nes"));
            fs.copyFileSync(path.join(dir, "a b.nes"), path.join(shell, "a b.nes"));
            execFileSync(sh, ["-c", `kovrel() { "$KOVREL" "$@"; }; ${command}`], { cwd: shell });
            const made = fs.readFileSync(path.join(shell, "a\nb-from-19.asm"), "latin1");
            assert.match(made, /\[00:8000\]  EA        NOP/, sh);
        }
    });

    test("a drop with no file says so, and the page is as it was", async () => {
        await openRom(page, write("kept.nes", rom([0xea], 1, 0)));
        await page.evaluate(() => {
            const data = new DataTransfer();
            data.setData("text/plain", "not a file");
            document.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
        });
        assert.equal(await status(), "What was dropped holds no file: drop a ROM file (.nes).");
        assert.equal(await page.$eval("#summary strong", (e) => e.textContent), "kept.nes");
    });
});

const partShownNow = () => page.evaluate(() => (document.getElementById("part").hidden ? "" : document.getElementById("part").textContent));

// NROM-128, seen at $C000: 16 bytes of 02 (no opcode) first, so the
// straight listing stops at once; reset at $C010 calls $C020, whose RTS is
// followed by the NMI's RTI at $C026; the IRQ's RTI at $C028. 8 KiB of CHR.
function vectorsRom() {
    const prg = new Uint8Array(0x4000).fill(0x02);
    prg.set([0xa2, 0xff, 0x9a, 0x20, 0x20, 0xc0, 0x4c, 0x16, 0xc0], 0x10);
    prg.set([0xa9, 0x80, 0x8d, 0x00, 0x20, 0x60, 0x40, 0x02, 0x40], 0x20);
    prg.set([0x26, 0xc0, 0x10, 0xc0, 0x28, 0xc0], 0x3ffa);
    const body = new Uint8Array(0x6000);
    body.set(prg);
    return rom(body, 1, 1);
}

// UxROM, four banks: the reset, in the last bank at $C000, switches bank 1
// in at $8000 and calls $8000 there, an RTS.
function bankCallRom() {
    const prg = new Uint8Array(0x10000).fill(0x02);
    prg[0x4000] = 0x60;
    prg.set([0xa9, 0x01, 0x8d, 0x00, 0xc0, 0x20, 0x00, 0x80, 0x4c, 0x08, 0xc0, 0x40], 0xc000);
    prg.set([0x0b, 0xc0, 0x00, 0xc0, 0x0b, 0xc0], 0xfffa);
    const uxrom = rom(prg, 4, 0);
    uxrom[6] = 0x20;
    return uxrom;
}

// Reset: LDX #0, the two halves of entry X of the table at $C080 put at
// $10, JMP ($0010). The entries: $C100, which reads the table's first byte
// too, and $C110, where IRQ points. NMI at $C020 pushes entry X of the
// table at $C090 (addresses less one) and goes there with RTS: $C111. NOPs
// elsewhere.
function jumpTableRom() {
    const prg = new Uint8Array(0x4000).fill(0xea);
    prg.set([0xa2, 0x00, 0xbd, 0x80, 0xc0, 0x85, 0x10, 0xbd, 0x81, 0xc0, 0x85, 0x11, 0x6c, 0x10, 0x00], 0);
    prg.set([0xa2, 0x00, 0xbd, 0x91, 0xc0, 0x48, 0xbd, 0x90, 0xc0, 0x48, 0x60], 0x20);
    prg.set([0x00, 0xc1, 0x10, 0xc1, 0x00, 0x00], 0x80);
    prg.set([0x10, 0xc1, 0x00, 0x00], 0x90);
    prg.set([0xad, 0x80, 0xc0, 0x40], 0x100);
    prg.set([0x40, 0x40], 0x110);
    prg.set([0x20, 0xc0, 0x00, 0xc0, 0x10, 0xc1], 0x3ffa);
    return rom(prg, 1, 0);
}

describe("the code traced from the vectors", () => {
    const reset = [
        "; $C010: reset",
        "[00:8010]  A2 FF     LDX #$FF     ;Load X with immediate value $FF",
        "[00:8012]  9A        TXS    ;Transfer X to stack pointer",
        "[00:8013]  20 20 C0  JSR $C020    ;Jump to subroutine @ $C020",
        "[00:8016]  4C 16 C0  JMP $C016    ;Jump to $C016",
    ];
    const called = [
        "; $C020: called from [00:8013]",
        "[00:8020]  A9 80     LDA #$80     ;Load Accumulator with $80",
        "[00:8022]  8D 00 20  STA $2000    ;Write value in accumulator to $2000",
        "[00:8025]  60        RTS          ;Return from subroutine",
        "[00:8026]  40        RTI          ;Return from Interrupt",
    ];
    const status = () => textOf("#status");
    const selectedLine = () => page.evaluate(() => document.querySelector('#listing .line[aria-selected="true"]')?.textContent ?? null);
    const references = () => page.$$eval("#references-list li", (items) => items.map((item) => item.textContent));
    const kovrelMap = path.join(path.dirname(process.env.KOVREL), "kovrel-map");

    test("a vector whose code is not trusted says why, as kovrel-map -v does", async () => {
        // Reset at $C000 waits in a loop, with no NMI enabled, so the run
        // never reaches the NMI's code at $C010: LDA #$00, then 02, no opcode.
        const prg = nops(0x4000);
        prg.splice(0, 3, 0x4c, 0x00, 0xc0);
        prg.splice(0x10, 3, 0xa9, 0x00, 0x02);
        prg.splice(0x3ffa, 6, 0x10, 0xc0, 0x00, 0xc0, 0x00, 0xc0);
        write("untrusted.nes", rom(prg, 1, 0));
        const verbose = spawnSync(path.join(path.dirname(process.env.KOVREL), "kovrel-map"), ["-v", "untrusted.nes"],
            { cwd: dir, encoding: "utf8" });
        const why = /nmi: \$C010, not trusted as code: (.*)$/m.exec(verbose.stderr)?.[1];
        assert.equal(why, "runs into an undocumented opcode at [00:8012]");
        await openRom(page, path.join(dir, "untrusted.nes"));
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        assert.equal(await page.$eval("#vector-nmi", (button) => button.title),
            `The NMI vector at $FFFA points to $C010, not trusted as code: ${why}`);
        await page.click("#vector-nmi");
        assert.equal(await textOf("#status"), `The NMI vector at $FFFA points to $C010, file offset 32: not trusted as ` +
            `code: ${why}.`);
    });

    test("a line says what kovrel-map -v says of it: a transfer not followed, a place that is probably code", async () => {
        // Reset: LDA #$20, LDX #$C0 (the address $C020 passed in A and X),
        // JSR $C010 (an RTS), JMP ($0010) through a pointer no code sets.
        // At $C020, LDA #$01 and RTS.
        const prg = nops(0x4000);
        prg.splice(0, 10, 0xa9, 0x20, 0xa2, 0xc0, 0x20, 0x10, 0xc0, 0x6c, 0x10, 0x00);
        prg.splice(0x10, 1, 0x60);
        prg.splice(0x20, 3, 0xa9, 0x01, 0x60);
        prg.splice(0x3ffa, 6, 0x00, 0xc0, 0x00, 0xc0, 0x00, 0xc0);
        const file = write("notes.nes", rom(prg, 1, 0));
        const verbose = spawnSync(path.join(path.dirname(process.env.KOVREL), "kovrel-map"), ["-v", "notes.nes"],
            { cwd: dir, encoding: "utf8" }).stderr;
        assert.match(verbose, /^ {4}\[00:8007\] jump through \(\$0010\): the pointer is not known$/m);
        assert.match(verbose, /^ {4}\$C020 \[00:8020\], passed at \[00:8004\]$/m);
        await openRom(page, file);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        const lastWords = async () => (await textOf("#selection-text")).split("\n").at(-1);
        await jump("8007");
        assert.equal(await lastWords(), "The trace could not follow it: jump through ($0010): the pointer is not known.");
        await jump("8020");
        assert.equal(await lastWords(), "Probably code, not marked as code: passed as an address, $C020, at [00:8004].");
    });

    test("the data a traced load reads is shown on the map where no listed line starts there", async () => {
        // 02 first, so the straight listing stops at once; reset at $C010:
        // LDA $C080, then a JMP to itself. The byte at $C080 is data.
        const prg = nops(0x4000);
        prg.splice(0, 1, 0x02);
        prg.splice(0x10, 6, 0xad, 0x80, 0xc0, 0x4c, 0x13, 0xc0);
        prg.splice(0x3ffa, 6, 0x10, 0xc0, 0x10, 0xc0, 0x10, 0xc0);
        await openRom(page, write("data_read.nes", rom(prg, 1, 0)), true);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        await page.click("#vector-reset");
        assert.equal(await selectedLine(), "[00:8010]  AD 80 C0  LDA $C080");
        await page.$eval("#reads-list li:nth-child(1) button", (button) => button.click());
        assert.equal(await textOf("#status"), "The data at $C080 is file offset 144, [00:8080]: no line listed so far " +
            "starts there, as the straight listing decodes data as it comes. The map marks its place.");
        assert.match(await textOf("#map-text"), /Map place \d+ of \d+: file offsets [\d,]+ to [\d,]+, .*data/);
    });

    test("Find looks through the listing, every part and all the traced code, and says where each hit is", async () => {
        await openRom(page, write("find_traced.nes", vectorsRom()), true);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        await page.click("#vector-irq");
        assert.match(await textOf("#status"), /line 2 of the code traced from \$C028: irq\. Back returns\.$/);
        // Nothing shown holds it: the code traced from $C020 does.
        await page.$eval("#find", (input) => { input.value = "sta $2000"; });
        await findWith("#find-next");
        assert.equal(await textOf("#status"), "Line 3 of the code traced from $C020: called from [00:8013] holds " +
            "“sta $2000”. Back returns.");
        assert.equal(await selectedLine(), "[00:8022]  8D 00 20  STA $2000    ;Write value in accumulator to $2000");
        // On round everything else, and back to the one hit.
        await findWith("#find-next");
        assert.equal(await textOf("#status"), "Line 3 of the code traced from $C020: called from [00:8013] holds " +
            "“sta $2000”.");
        await page.click("#back");
        assert.match(await textOf("#part"), /^The code traced from \$C028: irq/);
        await page.$eval("#find", (input) => { input.value = "LDY"; });
        await findWith("#find-next");
        assert.equal(await textOf("#status"), "No line holds “LDY”.");
    });

    test("the map marks where the part listed on, or listed again with -s, lies", async () => {
        // A NOP, the 02 that stops the listing, and NOPs to the end.
        await openRom(page, write("marked.nes", rom([0xea, 0x02, ...nops(0x4000 - 2)], 1, 0)));
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        const words = () => page.$eval("#prg-map", (map) => [map.getAttribute("aria-label"),
            document.getElementById("map-text").textContent]);
        await page.click("#list-on");
        await page.waitForFunction(() => document.body.dataset.state === "ready" && !document.getElementById("part").hidden);
        for (const said of await words()) assert.match(said, /The listing shown covers file offsets 18 to 16,399\./);
        await page.click("#skip-header");
        await page.waitForFunction(() => document.body.dataset.state === "ready");
        for (const said of await words()) assert.match(said, /The listing shown covers file offsets 16 to 16\./);
    });

    test("List on past data goes, with Shift, to where the traced code goes on", async () => {
        // $C000: JSR $C020; LDA $C010,X; JMP $C000; then 02s (no opcode),
        // the table at $C010 among them, up to the RTS at $C020.
        const prg = new Uint8Array(0x4000).fill(0x02);
        prg.set([0x20, 0x20, 0xc0, 0xbd, 0x10, 0xc0, 0x4c, 0x00, 0xc0], 0);
        prg[0x20] = 0x60;
        prg.set([0x20, 0xc0, 0x00, 0xc0, 0x20, 0xc0], 0x3ffa);
        const file = write("tocode.nes", rom(prg, 1, 0));
        await openRom(page, file, true);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        const listed = () => page.waitForFunction(() => document.body.dataset.state === "ready" &&
            !document.getElementById("part").hidden);
        // The byte after the one that stopped the listing, 26, is reached by no path.
        await page.click("#list-on");
        await listed();
        assert.equal(await status(), "Listing on from file offset 26, the byte after the one that stopped part 1. " +
            "The trace has no code there: Shift+N lists on from where it goes on, file offset 48.");
        await page.keyboard.down("Shift");
        await page.click("#list-on");
        await page.keyboard.up("Shift");
        await page.waitForFunction(() => /^Part 3/.test(document.getElementById("part").textContent));
        await listed();
        assert.equal(await status(), "Listing on from file offset 48, where the traced code goes on: the 21 bytes " +
            "after the one that stopped part 2 are data or reached by no path.");
        const command = "{ head -c 16 tocode.nes; tail -c +49 tocode.nes; } | kovrel -s /dev/stdin > tocode-from-49.asm";
        assert.equal(await partShownNow(), "Part 3, listed on from file offset 48 (counted from 0, as the page counts; " +
            "tail -c counts from 1, so +49 below), where the traced code goes on after the byte that stopped part 2. " +
            `Its labels count from there, as this command prints them: ${command}`);
        // The part is what that command prints.
        const printed = spawnSync("bash", ["-c", `kovrel() { "$KOVREL" "$@"; }; ${command.replace(/ > .*$/, "")}`],
            { cwd: path.dirname(file) }).stdout.toString("latin1").replace(/\n$/, "").split("\n");
        assert.deepEqual(await rowsShown(), printed.slice(0, (await rowsShown()).length));
        assert.ok(printed.includes("[00:8000]  60        RTS          ;Return from subroutine"), printed.join("\n"));
        // From the keyboard, where no traced code lies past the stop.
        await page.focus("#listing");
        await page.keyboard.press("N");
        assert.equal(await status(), "No traced code lies past file offset 50: N lists on from the byte after the one " +
            "that stopped part 3.");
    });

    test("where the listing stops at once, the code from Reset is offered, and shown only when asked for", async () => {
        await openRom(page, write("offer.nes", vectorsRom()), true);
        await page.waitForFunction(() => !document.getElementById("offer").hidden);
        assert.equal(await textOf("#offer"), "The listing stops at its first byte, an undocumented opcode; the code " +
            "from Reset starts at $C010: Show it");
        assert.equal(await partShownNow(), "", "the straight listing is still shown");
        await page.click("#offer-show");
        assert.equal(await textOf("#status"), "The Reset vector at $FFFC points to $C010, [00:8010]: line 2 of the code " +
            "traced from $C010: reset. Back returns.");
        assert.equal(await page.$eval("#offer", (offer) => offer.hidden), true);
        await page.click("#part-before");
        assert.equal(await page.$eval("#offer", (offer) => offer.hidden), false);
        // A listing that runs to the end of the file is offered nothing.
        await openRom(page, write("whole.nes", rom(nops(0x4000), 1, 0)));
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        assert.equal(await page.$eval("#offer", (offer) => offer.hidden), true);
    });

    test("each vector shows the code it points to, as kovrel-map lists it, with who reaches it", async () => {
        const file = write("vectors.nes", vectorsRom());
        await openRom(page, file, true);
        assert.match(await textOf("#summary"), /Stopped at the first undocumented opcode/);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        assert.equal(await textOf("#trace-text"),
            "16,384 bytes of PRG: 17 code (0%), 6 data (0%), 16,361 unknown (100%), as kovrel-map traces it.");
        assert.deepEqual(await page.$$eval("#vectors button", (buttons) => buttons.map((b) => b.textContent)),
            ["Reset $C010", "NMI $C026", "IRQ $C028"]);
        await page.click("#vector-reset");
        assert.deepEqual(await rowsShown(), reset);
        assert.equal(await selectedLine(), reset[1]);
        assert.equal(await status(), "The Reset vector at $FFFC points to $C010, [00:8010]: line 2 of the code traced " +
            "from $C010: reset. Back returns.");
        assert.match(await textOf("#part"), /kovrel-map --listing vectors\.nes > vectors-traced\.asm$/);
        assert.equal(await textOf("#references-text"), "1 place reaches this instruction.");
        assert.deepEqual(await references(), ["the Reset vector at file offset 16,396"]);
        // Follow the JSR into code the straight listing never reached.
        await page.focus("#listing");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");
        await page.click("#follow");
        assert.deepEqual(await rowsShown(), called);
        assert.equal(await selectedLine(), called[1]);
        assert.equal(await textOf("#references-text"), "A routine called from 1 place.");
        assert.deepEqual(await references(), ["[00:8013] (JSR)"]);
        // The reference is a link to the call, taken from the keyboard too,
        // and the focus goes with it to the line; Back returns.
        await page.focus("#references-list button");
        await page.keyboard.press("Enter");
        assert.equal(await selectedLine(), reset[3]);
        assert.equal(await page.evaluate(() => document.activeElement.id), "listing");
        await page.click("#back");
        assert.equal(await selectedLine(), called[1]);
        // NMI's code follows the RTS: it is in the same stretch, which is
        // headed by the vector shown.
        await page.click("#vector-nmi");
        assert.equal(await selectedLine(), called[4]);
        assert.match(await textOf("#part"), /^The code from the NMI vector, \$C026, in the code traced from \$C020: called from \[00:8013\]: 4 instructions,/);
        assert.deepEqual(await references(), ["the NMI vector at file offset 16,394"]);
        // The PPU register written, named by the core, and the bits the LDA before it sets.
        await page.click('#listing .line[data-line="2"]');
        assert.equal((await textOf("#selection-text")).split("\n").at(-1), "STA $2000 writes PPUCTRL: PPU control: NMI, " +
            "sprite size, pattern tables, increment, nametable. The LDA before it sets it to $80: NMI at each vertical " +
            "blank on; sprites 8×8; background tiles at $0000; sprite tiles at $0000; VRAM address +1 (across) per " +
            "PPUDATA access; nametable $2000.");
        // Part before leaves the traced code for the listing it was shown over.
        await page.click("#part-before");
        assert.deepEqual(await rowsShown(), nativeListing(file, true).toString("latin1").trimEnd().split("\n"));
    });

    test("a trainer moves the traced code, and a call into a switched bank goes to the bank the trace saw", async () => {
        // The vectors ROM after a 512-byte trainer: its reset is [00:8210].
        const plain = vectorsRom();
        const trained = new Uint8Array(plain.length + 512);
        trained.set(plain.subarray(0, 16));
        trained[6] = 0x04;
        trained.set(plain.subarray(16), 16 + 512);
        const file = write("trainer_trace.nes", trained);
        await openRom(page, file, true);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        await page.click("#vector-reset");
        const listed = execFileSync(kovrelMap, ["--listing", file]).toString("latin1").split("\n");
        const from = listed.indexOf("; $C010: reset");
        assert.deepEqual(await rowsShown(), listed.slice(from, from + 5));
        assert.equal(await selectedLine(), "[00:8210]  A2 FF     LDX #$FF     ;Load X with immediate value $FF");
        await openRom(page, write("uxrom_trace.nes", bankCallRom()), true);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        await page.click("#vector-reset");
        assert.deepEqual(await rowsShown(), [
            "; $C000: reset",
            "[01:4001]  A9 01     LDA #$01     ;Load Accumulator with $1",
            "[01:4003]  8D 00 C0  STA $C000    ;Write value in accumulator to $C000",
            "[01:4006]  20 00 80  JSR $8000    ;Jump to subroutine @ $8000",
            "[01:4009]  4C 08 C0  JMP $C008    ;Jump to $C008",
            "[01:400C]  40        RTI          ;Return from Interrupt",
        ]);
        // Beside each line: its CPU address, its label and the instruction as
        // source, with the names kovrel-map's files give.
        assert.deepEqual(await asidesShown(), [
            "",
            "$C000  reset: LDA #$01",
            "$C002  STA $C000",
            "$C005  JSR sub_8000_b01",
            "$C008  loc_C008: JMP loc_C008",
            "$C00B  nmi: RTI",
        ]);
        await page.click('#listing .line[data-line="3"]');
        await page.click("#follow");
        assert.equal(await status(), "JSR's target, $8000: line 2 of the code traced from $8000 in bank 01: called " +
            "from [01:4006]. Back returns.");
        assert.deepEqual(await rowsShown(), ["; $8000 in bank 01: called from [01:4006]",
            "[00:C000]  60        RTS          ;Return from subroutine"]);
        assert.deepEqual(await asidesShown(), ["", "$8000  sub_8000_b01: RTS"]);
        assert.equal(await drawn("#choices"), false, "no banks offered: the trace knows which");
    });

    test("R names a line of traced code and ; comments it: kept for the ROM, saved and opened as hints, in every file", async () => {
        const file = write("named.nes", bankCallRom());
        const showReset = async (on = page) => {
            await on.waitForFunction(() => !document.getElementById("vectors").hidden);
            await on.click("#vector-reset");
        };
        const answered = (start, on = page) => on.waitForFunction((words) =>
            document.getElementById("status").textContent.startsWith(words), {}, start);
        await openRom(page, file, true);
        await showReset();
        // By keys alone: R on the selected line asks for its name, Enter keeps it.
        await page.click('#listing .line[data-line="1"]');
        await page.keyboard.press("r");
        assert.equal(await textOf("#name-title"), "Name for $C000");
        assert.equal(await page.$eval("#name-input", (input) => input.value), "reset");
        await page.keyboard.type("9lives");
        await page.keyboard.press("Enter");
        assert.match(await textOf("#name-help"), /^"9lives" is not a name/);
        await page.$eval("#name-input", (input) => { input.value = ""; });
        await page.keyboard.type("start_here");
        await page.keyboard.press("Enter");
        await answered("Named $C000 start_here.");
        await page.click('#listing .line[data-line="3"]');
        await page.keyboard.press(";");
        assert.equal(await textOf("#name-title"), "Comment on $C005");
        await page.keyboard.type("calls bank 1");
        await page.keyboard.press("Enter");
        await answered("Comment on $C005 kept.");
        assert.deepEqual(await asidesShown(), [
            "",
            "$C000  start_here: LDA #$01",
            "$C002  STA $C000",
            "$C005  JSR sub_8000_b01",
            "$C008  loc_C008: JMP loc_C008",
            "$C00B  nmi: RTI",
        ]);
        // Escape leaves a name as it was.
        await page.keyboard.press("r");
        await page.keyboard.press("Escape");
        assert.equal(await page.$eval("#name-dialog", (dialog) => dialog.open), false);
        // Saved as the hints file kovrel-map reads, and each file the page
        // offers is what kovrel-map writes with it.
        const hintsFile = path.join(downloads, "named.hints");
        fs.rmSync(hintsFile, { force: true });
        await page.$eval("#save-hints", (control) => control.click());
        const hints = (await downloaded(hintsFile)).toString("utf8");
        assert.equal(hints, "label   $C000     start_here\ncomment $C005     calls bank 1\n");
        for (const [button, name, options] of [["#save-info", "named.info", []], ["#save-mlb", "named.mlb", ["--mlb"]],
            ["#save-traced", "named-traced.asm", ["--listing"]]]) {
            const saved = path.join(downloads, name);
            fs.rmSync(saved, { force: true });
            await page.$eval(button, (control) => control.click());
            const bytes = await downloaded(saved);
            const expected = execFileSync(kovrelMap, ["--hints", hintsFile, ...options, "named.nes"], { cwd: dir });
            assert.ok(bytes.equals(expected), `${name} differs from kovrel-map --hints's`);
        }
        // Mesen's labels opened add to them.
        const mlb = write("more.mlb", "P:4000:bank_one:the RTS\nR:0010:counter\n");
        await (await page.$("#hints-file")).uploadFile(mlb);
        await answered("The hints in more.mlb added.");
        assert.deepEqual((await asidesShown()).slice(3, 4), ["$C005  JSR bank_one"]);
        fs.rmSync(hintsFile, { force: true });
        await page.$eval("#save-hints", (control) => control.click());
        // One file, by place in the ROM.
        assert.equal((await downloaded(hintsFile)).toString("utf8"), "label   01:$8000  bank_one\ncomment 01:$8000  the RTS\n" +
            "label   $C000     start_here\ncomment $C005     calls bank 1\n");
        // Find looks through the names beside the traced code.
        await page.$eval("#find", (input) => { input.value = "bank_one"; });
        await findWith("#find-next");
        assert.equal(await status(), "Line 2 of the code traced from $8000 in bank 01: called from [01:4006] holds " +
            "“bank_one”. Back returns.");
        assert.deepEqual(await asidesShown(), ["", "$8000  bank_one: RTS"]);
        // The references and Follow say it too.
        assert.equal(await textOf("#references-text"), "bank_one: A routine called from 1 place.");
        await page.click("#back");
        await page.click('#listing .line[data-line="3"]');
        await page.click("#follow");
        assert.equal(await status(), "JSR's target, $8000 (bank_one): line 2 of the code traced from $8000 in bank 01: " +
            "called from [01:4006]. Back returns.");
        // The source as one .zip: unzipped beside the ROM, it rebuilds it,
        // and its files are kovrel-map's, names and all.
        const zipFile = path.join(downloads, "named-src.zip");
        fs.rmSync(zipFile, { force: true });
        await page.$eval("#save-source", (control) => control.click());
        await downloaded(zipFile);
        await answered("Saved named-src.zip");
        const unzipped = fs.mkdtempSync(path.join(dir, "zip-"));
        fs.copyFileSync(file, path.join(unzipped, "named.nes"));
        execFileSync("python3", ["-m", "zipfile", "-e", zipFile, unzipped]);
        const source = path.join(unzipped, "named-src");
        const theirs = fs.mkdtempSync(path.join(dir, "source-"));
        fs.rmSync(hintsFile, { force: true });
        await page.$eval("#save-hints", (control) => control.click());
        await downloaded(hintsFile);
        execFileSync(kovrelMap, ["--hints", hintsFile, "--source", theirs, file], { stdio: "ignore" });
        assert.deepEqual(fs.readdirSync(source).sort(), fs.readdirSync(theirs).sort());
        for (const name of fs.readdirSync(theirs).filter((n) => n !== "build.sh" && n !== "Makefile"))
            assert.ok(fs.readFileSync(path.join(source, name)).equals(fs.readFileSync(path.join(theirs, name))), name);
        assert.match(fs.readFileSync(path.join(source, "bank03.s"), "utf8"), /^start_here:\n/m);
        if (spawnSync("sh", ["-c", "command -v ca65 && command -v ld65"]).status === 0) {
            assert.equal(execFileSync("sh", [path.join(source, "build.sh")], { encoding: "utf8" }),
                "rebuilt.nes is ../named.nes, byte for byte\n");
        }
        // Another visit: the browser kept them for this ROM.
        const fresh = await openPage();
        try {
            await openRom(fresh, file, true);
            await showReset(fresh);
            assert.deepEqual((await asidesShown(fresh)).slice(1, 4),
                ["$C000  start_here: LDA #$01", "$C002  STA $C000", "$C005  JSR bank_one"]);
        } finally {
            await closePage(fresh);
        }
    });

    test("R names a byte of data where the code that reads it says its address", async () => {
        // Reset at $C000: LDX #$00; LDA $C100,X; JMP $C005. NOPs elsewhere.
        const prg = new Uint8Array(0x4000).fill(0xea);
        prg.set([0xa2, 0x00, 0xbd, 0x00, 0xc1, 0x4c, 0x05, 0xc0], 0);
        prg.set([0x00, 0xc0, 0x00, 0xc0, 0x00, 0xc0], 0x3ffa);
        await openRom(page, write("named_data.nes", rom(prg, 1, 0)), true);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        await jump("8100");
        assert.equal(await selectedLine(), "[00:8100]  EA        NOP          ;No Operation");
        await page.focus("#listing");
        await page.keyboard.press("r");
        assert.equal(await textOf("#name-title"), "Name for $C100");
        await page.keyboard.type("table");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Named"));
        assert.equal(await status(), "Named $C100 table.");
        await page.click("#vector-reset");
        assert.deepEqual((await asidesShown()).slice(1, 4), ["$C000  reset: LDX #$00", "$C002  LDA table,X",
            "$C005  loc_C005: JMP loc_C005"]);
    });

    test("a vector shows its traced code, cut where it ends, also where the listing has those lines", async () => {
        // Reset at $C000: LDA #$00, JMP $C000, then NOPs the listing goes on through.
        const prg = new Uint8Array(0x4000).fill(0xea);
        prg.set([0xa9, 0x00, 0x4c, 0x00, 0xc0], 0);
        prg.set([0x00, 0xc0, 0x00, 0xc0, 0x00, 0xc0], 0x3ffa);
        await openRom(page, write("listed_reset.nes", rom(prg, 1, 0)), true);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        await page.click("#vector-reset");
        assert.deepEqual(await rowsShown(), [
            "; $C000: reset, nmi, irq; jumped to from [00:8002]",
            "[00:8000]  A9 00     LDA #$00     ;Load Accumulator with $0",
            "[00:8002]  4C 00 C0  JMP $C000    ;Jump to $C000",
        ]);
        assert.equal(await status(), "The Reset vector at $FFFC points to $C000, [00:8000]: line 2 of the code traced " +
            "from $C000: reset, nmi, irq; jumped to from [00:8002]. Back returns.");
        // The vectors are a table: selected in the listing, its entries are offered.
        await page.click("#part-before");
        await page.$eval("#jump", (input) => { input.value = "BFFA"; input.form.requestSubmit(); });
        await page.waitForFunction(() => document.querySelector('#listing .line[aria-selected="true"]')
            ?.textContent.startsWith("[00:BFFA]"));
        assert.equal(await textOf("#references-text"),
            "Inside an address table at $FFFA (6 bytes), as the trace read it: 3 entries go to traced code.");
        assert.deepEqual(await references(), ["$C000, [00:8000] (entry at [00:BFFA])",
            "$C000, [00:8000] (entry at [00:BFFC])", "$C000, [00:8000] (entry at [00:BFFE])"]);
        await page.click("#references-list button");
        assert.equal(await selectedLine(), "[00:8000]  A9 00     LDA #$00     ;Load Accumulator with $0");
    });

    test("Follow on a JMP through a jump table offers its entries, and the data a load reads names its readers", async () => {
        await openRom(page, write("jump_table.nes", jumpTableRom()), true);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        await page.click("#vector-reset");
        await page.click('#listing .line[data-line="6"]');
        assert.equal(await selectedLine(), "[00:800C]  6C 10 00  JMP ($0010)");
        assert.equal(await textOf("#references-text"), "Traced code, reached from the code just before it; nothing " +
            "else calls, jumps or branches here. It goes where the table of addresses at $C080 sends it: Follow offers " +
            "the 2 entries.");
        await page.click("#follow");
        assert.equal(await status(), "This indirect JMP goes where the address table at $C080 sends it, as the trace " +
            "read it: 2 entries to choose from.");
        assert.deepEqual(await page.$$eval("#choices button", (buttons) => buttons.map((b) => b.textContent)), [
            "Entry 1 of the table at $C080, $C100: [00:8100]", "Entry 2 of the table at $C080, $C110: [00:8110]"]);
        await page.click("#choices button");
        assert.equal(await selectedLine(), "[00:8100]  AD 80 C0  LDA $C080");
        // The straight listing has it, NOPs before it and all: it is shown there.
        assert.equal(await status(), "Entry 1 of the table at $C080, $C100: line 243. Back returns.");
        assert.deepEqual(await references(), ["[00:8080] (table entry)"]);
        // What the LDA reads, and the one other instruction that reads there.
        const reads = () => page.$$eval("#reads-list li", (items) => items.map((item) => item.textContent));
        assert.equal(await textOf("#reads-text"), "It reads ROM as data at $C080; 1 other traced instruction reads there.");
        assert.deepEqual(await reads(), ["$C080, [00:8080] (the data)", "[00:8002] (reads $C080)"]);
        // Pressed in the page: firefox may place a pointer's click by the layout before the list's last change.
        const press = (selector) => page.$eval(selector, (button) => button.click());
        await press("#reads-list li:nth-child(2) button");
        assert.equal(await selectedLine(), "[00:8002]  BD 80 C0  LDA $C080, X");
        await page.click("#back");
        assert.equal(await selectedLine(), "[00:8100]  AD 80 C0  LDA $C080");
        // The data itself, in the straight listing: the table's entries, and both readers.
        await press("#reads-list li:nth-child(1) button");
        assert.equal(await selectedLine(), "[00:8080]  00        BRK           ;Force Break");
        assert.equal(await textOf("#references-text"),
            "Inside an address table at $C080 (4 bytes), as the trace read it: 2 entries go to traced code.");
        assert.equal(await textOf("#reads-text"), "2 traced instructions read this line's bytes as data.");
        assert.deepEqual(await reads(), ["[00:8002] (reads $C080)", "[00:8100] (reads $C080)"]);
        // A line that nothing reads, and that reads nothing, has no such list.
        await page.focus("#listing");
        await page.keyboard.press("ArrowUp");
        assert.equal(await selectedLine(), "[00:807F]  EA        NOP          ;No Operation");
        assert.equal(await drawn("#reads"), false);
        await page.click("#back");
        await page.click("#back");
        assert.equal(await selectedLine(), "[00:800C]  6C 10 00  JMP ($0010)");
        // An RTS that goes through a table of one entry goes there at once.
        await page.click("#vector-nmi");
        await page.click('#listing .line[data-line="6"]');
        assert.equal(await selectedLine(), "[00:802A]  60        RTS          ;Return from subroutine");
        await page.click("#follow");
        assert.equal(await selectedLine(), "[00:8111]  40        RTI          ;Return from Interrupt");
        assert.match(await status(), /^Entry 1 of the table at \$C090, \$C111: line \d+\. Back returns\.$/);
    });

    test("the map moves between code and what no path reached, and says what a place is", async () => {
        // Pressed in the page: the panel moves down as the selection panel
        // fills, and a pointer's click placed before that lands elsewhere.
        const press = (button) => page.$eval(button, (control) => control.click());
        const file = write("vectors.nes", vectorsRom());
        await openRom(page, file, true);
        await page.waitForFunction(() => !document.getElementById("vectors").hidden);
        await page.click("#vector-reset");
        await press("#next-code");
        assert.equal(await selectedLine(), called[1]);
        assert.equal(await status(), "Next traced code: file offset 48, [00:8020], 7 bytes: line 2 of the code traced " +
            "from $C020: called from [00:8013]. Back returns.");
        await press("#previous-code");
        assert.equal(await selectedLine(), reset[1]);
        await press("#next-unknown");
        assert.equal(await status(), "Next unknown bytes: file offset 41, [00:8019], 7 bytes no traced path reached; " +
            "no line listed so far starts there. The map marks its place.");
        assert.match(await textOf("#map-text"), /Map place \d+ of \d+: file offsets [\d,]+ to [\d,]+, .*unknown/);
        // A label past the end of the straight listing, in traced code.
        await page.click("#part-before");
        await page.$eval("#jump", (input) => { input.value = "8022"; });
        await page.click("#jump-form button");
        await page.waitForFunction((wanted) => document.querySelector('#listing .line[aria-selected="true"]')
            ?.textContent === wanted, {}, called[2]);
        assert.equal(await status(), "[00:8022]: line 3 of the code traced from $C020: called from [00:8013].");
        // The last byte of the last instruction of a region is still that region's.
        await page.$eval("#jump", (input) => { input.value = "8018"; input.form.requestSubmit(); });
        await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("[00:8018]"));
        assert.equal(await status(), "[00:8018] is file offset 40, inside the instruction at [00:8016] (file offset 38) " +
            "of the code traced from $C010: reset, so no line starts at it.");
        // From the keyboard: the map's last place holds the vectors.
        await page.focus("#prg-map");
        await page.keyboard.press("End");
        assert.match(await textOf("#map-text"), /Map place 256 of 256: file offsets 16,336 to 16,399, unknown and data; Enter shows it\.$/);
        await page.keyboard.press("Home");
        await page.keyboard.press("Enter");
        assert.equal(await status(), "File offset 16 ([00:8000]) is unknown: no traced path reached it.");
    });

    test("the files for other tools are kovrel-map's, byte for byte", async () => {
        const file = write("vectors.nes", vectorsRom());
        await openRom(page, file, true);
        await page.waitForFunction(() => !document.getElementById("map-files").hidden);
        await page.bringToFront();
        for (const [button, name, options] of [["#save-info", "vectors.info", []], ["#save-cdl", "vectors.cdl", ["--cdl"]],
            ["#save-mlb", "vectors.mlb", ["--mlb"]], ["#save-traced", "vectors-traced.asm", ["--listing"]]]) {
            const saved = path.join(downloads, name);
            fs.rmSync(saved, { force: true });
            // Pressed in the page: a pointer's click is placed by a layout the panel may still be changing.
            await page.$eval(button, (control) => control.click());
            const bytes = await downloaded(saved);
            const expected = execFileSync(kovrelMap, [...options, "vectors.nes"], { cwd: dir });
            assert.ok(bytes.equals(expected), `${name} differs from kovrel-map's`);
            assert.equal(await status(), `Saved ${name}, ${expected.length.toLocaleString("en")} bytes, as kovrel-map writes it.`);
        }
        // FCEUX's name lists: a file each, as kovrel-map --nl writes them into a folder.
        const folder = fs.mkdtempSync(path.join(dir, "nl-"));
        execFileSync(kovrelMap, ["--nl", "-o", folder, "vectors.nes"], { cwd: dir });
        const names = fs.readdirSync(folder).sort();
        await page.click("#save-nl");
        assert.deepEqual((await page.$$eval("#nl-files button", (buttons) => buttons.map((b) => b.textContent))).sort(), names);
        for (const name of names) {
            const saved = path.join(downloads, name);
            fs.rmSync(saved, { force: true });
            await page.evaluate((wanted) => [...document.querySelectorAll("#nl-files button")]
                .find((b) => b.textContent === wanted).click(), name);
            assert.ok((await downloaded(saved)).equals(fs.readFileSync(path.join(folder, name))), `${name} differs`);
        }
    });
});

describe("a 4 MiB ROM", () => {
    test("is listed while the page stays responsive, and all of it can be reached", async () => {
        const file = write("large.nes", rom(pattern(4 << 20)));
        // The longest the page's main thread was busy at a time while it listed.
        await page.evaluate(() => {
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
        assert.equal(await drawn("#progress"), false);
        const expected = nativeListing(file, true);
        const last = expected.toString("latin1").trimEnd().split("\n").at(-1);
        await page.focus("#listing");
        await page.keyboard.press("End");
        assert.deepEqual(await selectedRows(), [last]);
        await assertListing(file, true);
    });
});

describe("a page everyone can use", () => {
    const axeSource = fs.readFileSync(path.join(root, "web/test/node_modules/axe-core/axe.min.js"), "utf8");
    // What axe-core finds on the page as it is, in words.
    async function violations(on = page) {
        await on.evaluate(axeSource);
        const found = await on.evaluate(async () => (await window.axe.run(document)).violations
            .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`));
        return found;
    }

    test("axe-core finds nothing on the empty page, a listing, step mode and a ROM without tiles", async () => {
        const fresh = await openPage();
        assert.deepEqual(await violations(fresh), [], "the empty page");
        await openRom(fresh, write("a11y.nes", rom([0x78, 0xd8, 0xa2, 0xff, 0x9a, 0x02])));
        await fresh.click('#listing .line[data-line="9"]');
        assert.deepEqual(await violations(fresh), [], "a listing");
        await fresh.click("#step");
        assert.deepEqual(await violations(fresh), [], "step mode");
        await fresh.keyboard.press("Escape");
        await openRom(fresh, write("a11y_no_tiles.nes", rom([0xea], 1, 0)));
        assert.deepEqual(await violations(fresh), [], "a ROM without tiles");
        await closePage(fresh);
    });

    test("axe-core finds nothing on a part listed on, nor on the banks offered to choose from or withdrawn", async () => {
        const fresh = await openPage();
        await openRom(fresh, write("a11y_parts.nes", rom([0x20, 0x10, 0xc0, 0x02, 0xea, 0x02, ...nops(0x7ffa)], 2, 0)));
        await fresh.click("#list-on");
        await fresh.waitForFunction(() => document.body.dataset.state === "ready" && !document.getElementById("part").hidden);
        await fresh.click('#listing .line[data-line="3"]');
        assert.deepEqual(await violations(fresh), [], "a part listed on");
        const banked = rom([0x20, 0x10, 0x80, ...nops(0x7ffd)], 2, 0);  // JSR $8010
        banked[6] = 0x10;
        await openRom(fresh, write("a11y_banks.nes", banked));
        await jump("[00:8000]", fresh);
        await fresh.click("#follow");
        assert.equal((await fresh.$$("#choices button")).length, 2);
        assert.deepEqual(await violations(fresh), [], "banks to choose from");
        // The banks withdrawn, their row keeping its room for a moment.
        await fresh.focus("#listing");
        await fresh.keyboard.press("ArrowDown");
        assert.equal(await fresh.$eval("#choices", (row) => row.classList.contains("withdrawn")), true);
        assert.deepEqual(await violations(fresh), [], "banks withdrawn");
        // A label no line has, said in the status line.
        await jump("[01:0000]", fresh);
        assert.deepEqual(await violations(fresh), [], "a label no line has");
        await closePage(fresh);
    });

    test("axe-core finds nothing on the code traced from a vector, its references and the map", async () => {
        const fresh = await openPage();
        await openRom(fresh, write("vectors.nes", vectorsRom()), true);
        await fresh.waitForFunction(() => !document.getElementById("vectors").hidden);
        assert.deepEqual(await violations(fresh), [], "the traced code's panel");
        await fresh.click("#vector-reset");
        assert.deepEqual(await violations(fresh), [], "the code traced from the reset vector, with its references");
        await fresh.focus("#prg-map");
        await fresh.keyboard.press("End");
        assert.deepEqual(await violations(fresh), [], "a place on the map");
        await openRom(fresh, write("jump_table.nes", jumpTableRom()), true);
        await fresh.waitForFunction(() => !document.getElementById("vectors").hidden);
        await fresh.click("#vector-reset");
        await fresh.click('#listing .line[data-line="6"]');
        await fresh.click("#follow");
        assert.deepEqual(await violations(fresh), [], "a jump table's entries offered");
        await fresh.click("#choices button");
        assert.deepEqual(await violations(fresh), [], "the data an instruction reads, and who else reads it");
        await closePage(fresh);
    });

    test("the map tells code, data and unknown apart by lightness, 3:1 or more in either scheme", async () => {
        const luminance = (rgb) => {
            const [r, g, b] = rgb.map((v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ratio = (a, b) => (Math.max(luminance(a), luminance(b)) + 0.05) / (Math.min(luminance(a), luminance(b)) + 0.05);
        for (const scheme of ["light", "dark"]) {
            const on = scheme === "dark" && browserName === "firefox" ? await launch({ scheme: "dark" }) : browser;
            const shown = await openPage(on);
            await emulateScheme(shown, scheme);
            await openRom(shown, write(`map_${scheme}.nes`, vectorsRom()), true);
            await shown.waitForFunction(() => !document.getElementById("vectors").hidden);
            // The bar's colours, above the marker of the part shown.
            const colours = await shown.evaluate(() => {
                const map = document.getElementById("prg-map");
                const { data } = map.getContext("2d").getImageData(0, 0, map.width, map.height - 4);
                const seen = new Set();
                for (let i = 0; i < data.length; i += 4) seen.add(`${data[i]},${data[i + 1]},${data[i + 2]}`);
                return [...seen].map((text) => text.split(",").map(Number));
            });
            assert.equal(colours.length, 3, `${scheme}: ${JSON.stringify(colours)}`);
            for (let i = 0; i < 3; ++i) {
                const [a, b] = [colours[i], colours[(i + 1) % 3]];
                assert.ok(ratio(a, b) >= 3, `${scheme}: ${a} against ${b} is ${ratio(a, b).toFixed(2)}:1`);
            }
            await closePage(shown);
            if (on !== browser) await on.close();
        }
    });

    test("axe-core finds nothing at 360 px in the dark scheme", async () => {
        const dark = browserName === "firefox" ? await launch({ scheme: "dark" }) : browser;
        const narrow = await openPage(dark);
        await emulateScheme(narrow, "dark");
        await narrow.setViewport({ width: 360, height: 740 });
        assert.equal(await narrow.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches), true);
        await openRom(narrow, write("a11y_dark.nes", fs.readFileSync(path.join(root, "examples/hello.nes"))));
        assert.deepEqual(await violations(narrow), []);
        await closePage(narrow);
        if (dark !== browser) await dark.close();
    });

    test("a screen reader is told the current line and where it stands", async () => {
        await openRom(page, write("reader.nes", rom(nops(30))), true);
        await page.focus("#listing");
        await page.keyboard.press("End");
        await page.keyboard.press("ArrowUp");
        await page.keyboard.press("ArrowUp");
        const current = await page.evaluate(() => {
            const listing = document.getElementById("listing");
            const row = document.getElementById(listing.getAttribute("aria-activedescendant"));
            return [row.getAttribute("aria-posinset"), row.getAttribute("aria-setsize"), row.getAttribute("aria-selected"),
                row.textContent];
        });
        // The banner's two lines and a blank one, then the 30 instructions.
        assert.deepEqual(current, ["31", "33", "true", "[00:801B]  EA        NOP          ;No Operation"]);
    });
});

describe("the page keeps to itself", () => {
    test("has started: the notice for a page whose scripts do not run is gone, and Open works", async () => {
        assert.equal(await page.$("#not-started"), null);
        assert.equal(await page.$eval("#rom-file", (input) => input.disabled), false);
    });

    test("opened from disk where its scripts cannot run, it says what to open, and Open looks unusable", async (t) => {
        // chromium runs no module from a file opened from disk; firefox does.
        if (browserName !== "chromium") return t.skip("firefox runs the folder's modules from disk");
        const folderPage = await browser.newPage();
        await folderPage.goto(pathToFileURL(path.join(webRoot, "index.html")).href);
        assert.match(await textOf("#not-started", folderPage), /open kovrel\.html, the page in one file/);
        assert.equal(await folderPage.$eval("#rom-file", (input) => input.disabled), true);
        assert.equal(await folderPage.$eval(".open .button", (label) => getComputedStyle(label).opacity), "0.5");
        await closePage(folderPage);
    });

    test("makes no request but for its own files, and its policy refused nothing", async () => {
        // Served, its own files; from disk, the page itself.
        assert.deepEqual(requests.filter((url) => !target.own(url) && !/^(data|blob):/.test(url)), []);
        assert.deepEqual(await page.evaluate(() => window.refused), []);
        assert.deepEqual(errors, []);
    });

    test("the page in one file lets in only its own inlined code", async () => {
        const html = fs.readFileSync(path.join(webRoot, "kovrel.html"), "utf8");
        const policy = /http-equiv="Content-Security-Policy"\s+content="([^"]*)"/.exec(html)[1];
        assert.doesNotMatch(policy, /'unsafe-inline'|'unsafe-eval'|https?:|\*/);
        assert.match(policy, /script-src 'sha256-[^']+' 'wasm-unsafe-eval'/);
        assert.match(policy, /default-src 'none'/);
        assert.doesNotMatch(html, /<script[^>]+src=|<link[^>]+stylesheet/);
    });
});

describe("the page as a user sees it", () => {
    test("fits a 360 px wide screen and a wide one, in light and dark colours", async () => {
        await openRom(page, write("hello.nes", fs.readFileSync(path.join(root, "examples/hello.nes"))));
        for (const [width, height, scheme] of [[360, 740, "light"], [1440, 900, "dark"], [1280, 800, "light"]]) {
            await page.setViewport({ width, height });
            await emulateScheme(page, scheme);
            const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
            assert.ok(overflow <= 0, `${width} px: the page is ${overflow} px too wide`);
            assert.ok((await rowsShown()).length > 5, `${width} px: the listing shows`);
            // On a phone the listing starts in the first screen's upper part,
            // with most of a screen of lines under it.
            const box = await page.$eval("#listing", (listing) => {
                const { top, height } = listing.getBoundingClientRect();
                return { top, height };
            });
            if (width < 600) {
                assert.ok(box.top < height * 0.6, `${width} px: the listing starts ${Math.round(box.top)} px down`);
                assert.ok(box.height > height * 0.6, `${width} px: the listing is ${Math.round(box.height)} px high`);
            }
        }
        // For the README: the example's program with a CHR page of tiles to look at.
        const shot = process.env.KOVREL_WEB_SCREENSHOT;
        if (shot && browserName === "chromium" && pageKind === "served") {
            const hello = fs.readFileSync(path.join(root, "examples/hello.nes"));
            const chr = hello.subarray(16 + 16384);
            for (let tile = 0; tile < 512; ++tile) {
                for (let row = 0; row < 8; ++row) {
                    chr[tile * 16 + row] = (tile * 37 + row * (tile & 15)) & 0xff;
                    chr[tile * 16 + row + 8] = ((tile >> 2) * 11) ^ (0x81 << (row & 3));
                }
            }
            await openRom(page, write("hello.nes", hello));
            await page.$eval("#find", (input) => { input.value = "Branch"; });
            await jump("8012");
            await page.$eval("aside", (aside) => { aside.scrollTop = 0; });
            await page.screenshot({ path: shot });
            await page.setViewport({ width: 360, height: 740 });
            await emulateScheme(page, "dark");
            await page.screenshot({ path: shot.replace(/\.png$/, "-narrow-dark.png") });
        }
    });
});
