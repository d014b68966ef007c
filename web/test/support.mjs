// What the page's tests and benchmark share: a static server for the built
// page, Debian's chromium or firefox-esr through puppeteer-core, downloads
// into a folder, ROMs made here, and the native program's listing of the
// same ROM to compare with.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

const types = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript",
    ".css": "text/css",
    ".wasm": "application/wasm",
    ".png": "image/png",
};

// Serves `root` on 127.0.0.1, as any static server would.
export async function serve(root) {
    const server = http.createServer((request, response) => {
        const name = new URL(request.url, "http://localhost").pathname;
        const file = path.join(root, name === "/" ? "index.html" : path.normalize(name));
        if (!file.startsWith(root)) {
            response.writeHead(403).end();
            return;
        }
        fs.readFile(file, (error, data) => {
            if (error) {
                response.writeHead(404).end();
                return;
            }
            response.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
            response.end(data);
        });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// The page to test, as KOVREL_PAGE says: "served", the built folder from a
// server on this machine; "file", the page in one file, copied alone into
// a folder of its own and opened from disk.
export async function pageUnderTest(webRoot, kind = process.env.KOVREL_PAGE ?? "served") {
    if (kind === "file") {
        const alone = scratch();
        fs.copyFileSync(path.join(webRoot, "kovrel.html"), path.join(alone, "kovrel.html"));
        const url = pathToFileURL(path.join(alone, "kovrel.html")).href;
        return { url, own: (request) => request === url, close() { fs.rmSync(alone, { recursive: true, force: true }); } };
    }
    const { server, origin } = await serve(webRoot);
    return { url: `${origin}/`, own: (request) => request.startsWith(`${origin}/`), origin, close() { server.close(); } };
}

export const browserName = process.env.KOVREL_BROWSER ?? "chromium";

function executable(name) {
    if (name === "firefox") return process.env.FIREFOX ?? "/usr/bin/firefox-esr";
    return process.env.CHROMIUM ?? "/usr/bin/chromium";
}

// Debian's chromium or firefox-esr, headless, saving downloads into
// `downloads`, and for firefox in the colour scheme asked for (chromium's
// is set on the page: emulateScheme).
export async function launch({ name = browserName, downloads = scratch(), scheme = "light" } = {}) {
    if (name === "firefox") {
        return puppeteer.launch({
            browser: "firefox",
            executablePath: executable(name),
            headless: true,
            extraPrefsFirefox: {
                "browser.download.dir": downloads,
                "browser.download.folderList": 2,
                "browser.download.useDownloadDir": true,
                "browser.download.always_ask_before_handling_new_types": false,
                // The clipboard read without a prompt, as firefox's own tests do.
                "dom.events.testing.asyncClipboard": true,
                "layout.css.prefers-color-scheme.content-override": scheme === "dark" ? 0 : 1,
            },
        });
    }
    const browser = await puppeteer.launch({
        executablePath: executable(name),
        headless: true,
        // As root (CI), chromium runs only without its sandbox.
        args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-gpu"],
    });
    // Set through a session of the browser's own, which lasts as long as it.
    const session = await browser.target().createCDPSession();
    await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
    return browser;
}

// Sets the page's colour scheme where the browser lets a page be told;
// false where it must be launched in it (firefox).
export async function emulateScheme(page, scheme) {
    if (browserName === "firefox") return false;
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    return true;
}

// Waits for `file` to be downloaded whole, and returns its bytes. While
// they download, chromium writes NAME.crdownload and firefox an empty NAME
// beside NAME.RANDOM.part.
export async function downloaded(file) {
    const folder = path.dirname(file);
    const pending = () => fs.readdirSync(folder).some((name) => /\.(crdownload|part)$/.test(name));
    for (let i = 0; i < 600; ++i) {
        if (fs.existsSync(file) && !pending()) return fs.readFileSync(file);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error(`${path.basename(file)} was not downloaded; ${folder} holds ${fs.readdirSync(folder).join(", ")}`);
}

// A 16-byte iNES header with `prg` and `chr` page counts, then `body`.
export function rom(body, prg = 2, chr = 1) {
    const header = [0x4e, 0x45, 0x53, 0x1a, prg, chr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    const bytes = new Uint8Array(16 + body.length);
    bytes.set(header);
    bytes.set(body, 16);
    return bytes;
}

// The bytes named in the bytes field of each line of a listing fixture.
export function bytesOfListing(text) {
    const bytes = [];
    for (const line of text.split("\n")) {
        for (const pair of line.slice(11, 19).trim().split(/\s+/)) if (pair) bytes.push(parseInt(pair, 16));
    }
    return bytes;
}

export function scratch() {
    return fs.mkdtempSync(path.join(os.tmpdir(), "kovrel-web-"));
}

// What `kovrel [-s] FILE > NAME.asm` writes.
export function nativeListing(file, skipHeader) {
    const args = skipHeader ? ["-s", file] : [file];
    try {
        return execFileSync(process.env.KOVREL, args, { maxBuffer: 1 << 30 });
    } catch (error) {
        if (error.status === 1) return error.stdout;  // a bad opcode, the usual end
        throw error;
    }
}

// Chooses `file` in the page's file input, with Skip iNES header as
// `skipHeader`, set without a change event, which would list the ROM open
// before. The input is emptied first: choosing the same file again is
// otherwise no change.
export async function choose(page, file, skipHeader) {
    await page.evaluate((skip) => {
        if (skip !== undefined) document.getElementById("skip-header").checked = skip;
        document.getElementById("rom-file").value = "";
        window.kovrelTimes = {};
        window.lastChoice = performance.now();
    }, skipHeader);
    const input = await page.$("#rom-file");
    await input.uploadFile(file);
}

// The page has a whole listing, of the file named `name` where given.
export async function whenListed(page, name) {
    // The run of the latest choice: each run times itself from its own start.
    await page.waitForFunction((wanted) => document.body.dataset.state === "ready" &&
        window.kovrelTimes.ready !== undefined && window.kovrelTimes.chosen >= (window.lastChoice ?? 0) &&
        (wanted === undefined || document.querySelector("#summary strong")?.textContent === wanted),
    { timeout: 120_000 }, name);
}

// The page is listing the file named `name`, and shows its first lines.
export async function whileListing(page, name) {
    await page.waitForFunction((wanted) => document.body.dataset.state === "listing" &&
        document.querySelector("#summary strong")?.textContent === wanted &&
        document.querySelectorAll("#listing .line").length > 0, { timeout: 60_000 }, name);
}

// Opens `file` in the page and waits for the whole listing.
export async function openRom(page, file, skipHeader = false) {
    await choose(page, file, skipHeader);
    await whenListed(page, path.basename(file));
}
