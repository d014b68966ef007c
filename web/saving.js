// Saving: the listing shown as its .asm, the files kovrel-map writes, and a
// page of CHR tiles as a PNG.
import { baseName, bytes } from "./words.js";

// Saves `blob` as a file named `name`, through a link made for the moment:
// the browser takes hold of the file as the download begins, so the link is
// let go at once, and the copy of the data with it once it is saved.
export function save(blob, name) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    URL.revokeObjectURL(link.href);
}

// A Blob of `pieces` (byte arrays), made `step` bytes at a time with the
// page's other tasks between: a browser copies the bytes in as a Blob is
// made, and hundreds of MiB copied in one go held the page for most of a
// second. A Blob of Blobs copies nothing.
const step = 32 * 1024 * 1024;
export async function blobInSteps(pieces, type) {
    const made = [];
    let group = [];
    let size = 0;
    for (const piece of pieces) {
        group.push(piece);
        size += piece.length;
        if (size >= step) {
            made.push(new Blob(group));
            group = [];
            size = 0;
            await new Promise((resolve) => setTimeout(resolve, 0));
        }
    }
    made.push(new Blob(group));
    return new Blob(made, { type });
}

// Chromium cancels a download made from a Blob of about 512 MiB or more,
// saying nothing: larger listings are written through the File System
// Access API where the browser has it, in the listing's own chunks.
const largestBlobDownload = 500 * 1024 * 1024;

export class Saving {
    // `parts`: the names and command lines of the parts (parts.js).
    constructor(session, parts, say) {
        this.session = session;
        this.parts = parts;
        this.say = say;
    }

    // Download .asm: the listing shown, or the traced code as kovrel-map
    // --listing writes it.
    async listing() {
        const { session, say } = this;
        const listing = session.listing;
        if (!listing || !session.end) return;
        if (session.region) {
            this.mapFile("listing");
            return;
        }
        const name = this.parts.fileName(session.part);
        const size = bytes(listing.byteCount);
        const whole = async () => {
            if (listing.byteCount >= step) say(`Saving ${name}, ${size}…`);
            return blobInSteps(listing.chunks.map((c) => c.bytes), "text/plain");
        };
        if (listing.byteCount < largestBlobDownload) {
            save(await whole(), name);
            if (listing.byteCount >= step) say(`${name}, ${size}, is with the browser's downloads.`);
            return;
        }
        if (window.showSaveFilePicker) {
            try {
                const handle = await window.showSaveFilePicker({ suggestedName: name });
                const file = await handle.createWritable();
                for (const chunk of listing.chunks) await file.write(chunk.bytes);
                await file.close();
                say(`Saved ${name}, ${size}.`);
            } catch (error) {
                say(error.name === "AbortError" ? `${name} was not saved.` : `${name} could not be saved (${error.name}).`);
            }
            return;
        }
        save(await whole(), name);
        say(`The listing is ${size}: this browser may refuse a download so large. Where it does, ` +
            `the kovrel command-line program writes it: ${this.parts.listingCommand(session.part)}`);
    }

    // One of the files kovrel-map writes, made by the same core.
    mapFile(which) {
        const trace = this.session.rom?.trace;
        if (!trace) return;
        // The listing of traced code saved is the one with the reader's names.
        const file = which === "listing" ? trace.files.namedListing ?? trace.files.listing : trace.files[which];
        const base = baseName(this.session.rom.name);
        const name = { info: `${base}.info`, cdl: `${base}.cdl`, mlb: `${base}.mlb`, listing: `${base}-traced.asm` }[which];
        if (file.status !== 0) {
            this.say(`kovrel-map wrote no ${name}: ${file.message.trim()}`);
            return;
        }
        save(new Blob([file.bytes], { type: which === "cdl" ? "application/octet-stream" : "text/plain" }), name);
        this.say(`Saved ${name}, ${bytes(file.bytes.length)}, as kovrel-map writes it.` +
            (file.message ? ` ${file.message.trim()}` : ""));
    }

    // The ROM's source, as kovrel-map --source writes it, as one .zip.
    source() {
        const { session, say } = this;
        const rom = session.rom;
        if (!rom?.trace?.files) return;
        const asked = session.askSource((answer) => {
            if (!answer.zip) {
                say(answer.held === false ? "The trace is no longer at hand: open the ROM again, then save its source."
                    : `kovrel-map wrote no source: ${(answer.message ?? "").trim()}`);
                return;
            }
            save(new Blob([answer.zip], { type: "application/zip" }), answer.name);
            say(`Saved ${answer.name}, ${bytes(answer.zip.length)}, the source kovrel-map --source writes: unzip it ` +
                `beside ${rom.name}, and sh ${answer.folder}/build.sh rebuilds the ROM with ca65 and ld65 and compares.`);
        });
        say(asked ? `Writing the source of ${rom.name}…` : "The listing is still being made: save the source once it is done.");
    }

    // One of the files kovrel-map writes into a folder, by its own name.
    namedFile(file, why) {
        if (!file) {
            this.say(`kovrel-map wrote no name lists: ${why.trim()}`);
            return;
        }
        save(new Blob([file.bytes], { type: "text/plain" }), file.name);
        this.say(`Saved ${file.name}, ${bytes(file.bytes.length)}, as kovrel-map --nl writes it.`);
    }

    // The page of tiles shown, as a PNG of its pixels, one to a tile's
    // pixel: `canvas` holds it, `number` counts it from 1.
    chrPage(canvas, number) {
        const rom = this.session.rom;
        const name = `${baseName(rom.name)}-chr-${number}.png`;
        canvas.toBlob((png) => {
            if (!png || this.session.rom !== rom) return;
            save(png, name);
            this.say(`Saved CHR page ${number} as ${name}.`);
        }, "image/png");
    }
}
