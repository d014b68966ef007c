// The one place that turns file offsets, labels and CPU addresses into each
// other's words: a label is where the listing puts a byte ([PP:OOOO],
// counted from [00:8000] at the first byte after the header), a CPU address
// is where the mapper puts it ($OOOO).
import { Listing } from "./listing.js";

export const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, "0");

// `address`: {page, offset}, as a listing's labelOf() gives it.
export const labelText = (address) => `[${hex(address.page, 2)}:${hex(address.offset, 4)}]`;

// The label of file offset `offset` in part `part` of the session's listing.
export const labelIn = (session, part, offset) => labelText(session.parts[part].listing.labelOf(offset));

// The label the straight listing, and a region of traced code, give it.
export const tracedLabel = (offset) => labelText(new Listing().labelOf(offset));

// Each page after page 00 runs from 0001 to FFFF: no line has offset 0000
// there (on page 00, a label below 8000 comes before the listing's start).
export const printable = (address) => address.page === 0 || address.offset >= 1;

// Why a label that no line covers may be a CPU address, and what its label
// would be where `header` says; `listing` is the listing shown.
export function cpuHint(header, listing, address) {
    const banks = header ? Math.floor(header.prgBytes / 0x4000) : 0;
    let text = " Labels count the bytes after the header from [00:8000]; they are not the addresses the CPU sees.";
    if (banks === 1 && address.page === 0 && address.offset >= 0xc000) {
        const offset = header.prgStart + (address.offset & 0x3fff);
        text += ` With 16 KiB of PRG, as here, the CPU sees that PRG at $8000 and again at $C000, so $${hex(address.offset, 4)} ` +
            `is listed at ${labelText(listing.labelOf(offset))}.`;
    } else if (banks > 2) {
        text += ` With ${banks * 16} KiB of PRG, the mapper switches banks of it into the CPU's view as it runs.`;
    }
    return text;
}
