// What the page's tests and benchmark share: a static server for the built
// page, Debian's chromium through puppeteer-core, ROMs made here, and the
// native program's listing of the same ROM to compare with.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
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

export function chromiumPath() {
    return process.env.CHROMIUM ?? "/usr/bin/chromium";
}

export async function launch() {
    return puppeteer.launch({
        executablePath: chromiumPath(),
        headless: true,
        // As root (CI), chromium runs only without its sandbox.
        args: ["--no-sandbox", "--disable-gpu"],
    });
}

// A 16-byte iNES header with `prg` and `chr` page counts, then `body`.
export function rom(body, prg = 2, chr = 1) {
    const header = [0x4e, 0x45, 0x53, 0x1a, prg, chr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    return Uint8Array.from([...header, ...body]);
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

// Opens `file` in the page and waits for the whole listing.
export async function openRom(page, file, skipHeader = false) {
    // Set without a change event, which would list the ROM open before.
    // The file input is emptied first: choosing the same file again is
    // otherwise no change.
    await page.evaluate((skip) => {
        document.getElementById("skip-header").checked = skip;
        document.getElementById("rom-file").value = "";
        window.kovrelTimes = {};
    }, skipHeader);
    const input = await page.$("#rom-file");
    await input.uploadFile(file);
    await page.waitForFunction(() => document.body.dataset.state === "ready" && window.kovrelTimes.ready !== undefined,
        { timeout: 60_000 });
}
