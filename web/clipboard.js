// Copy lines, and the browser's own copy on the listing: the selected lines
// as text, made a slice at a time where they are many.
import { pause } from "./pause.js";
import { bytes, count, roundSize } from "./words.js";

// The most text Copy lines puts on the clipboard: firefox takes the text on
// the page's thread (26 ms for 16 MiB, 68 ms for 32 MiB, with the text's
// making 91 ms in all, 130 ms for 62 MiB), and some times more fits no string.
const largestCopy = 16 * 1024 * 1024;
// A selection up to this size is copied within the copy event itself.
const largestCopyAtOnce = 4 * 1024 * 1024;

export class Clipboard {
    // `view`: the listing box, with the selection.
    constructor(session, view, say) {
        this.session = session;
        this.view = view;
        this.say = say;
    }

    range() {
        const { view } = this;
        return [Math.min(view.anchor, view.cursor), Math.max(view.anchor, view.cursor)];
    }

    // The selected lines as text, made a slice at a time between the page's
    // tasks; null where the listing changed meanwhile.
    async text(listing, first, last) {
        let text = "";
        let slice = performance.now();
        for (const piece of listing.textSlices(first, last, 1 << 20)) {
            text += piece;
            if (performance.now() - slice > 25) {
                await pause();
                if (this.session.listing !== listing) return null;
                slice = performance.now();
            }
        }
        return text;
    }

    // Copy lines.
    async copy() {
        const { say } = this;
        const listing = this.session.listing;
        if (!listing || this.view.cursor < 0) {
            say("Select the lines to copy first: click one, and shift-click or shift-arrow to extend.");
            return;
        }
        const [first, last] = this.range();
        const lines = last - first + 1;
        const size = listing.byteLength(first, last);
        if (size > largestCopy) {
            say(`The ${count(lines)} lines selected are ${bytes(size)} of text, more than the page puts on the ` +
                `clipboard (${roundSize(largestCopy)}): Download .asm saves the whole listing, or select fewer lines.`);
            return;
        }
        if (size > largestCopyAtOnce) say(`Copying ${count(lines)} lines…`);
        const text = await this.text(listing, first, last);
        if (text === null) return;
        try {
            await navigator.clipboard.writeText(text);
        } catch {
            // Where the clipboard interface is not allowed (a page served over plain http).
            const area = document.createElement("textarea");
            area.value = text;
            document.body.append(area);
            area.select();
            document.execCommand("copy");
            area.remove();
            this.view.element.focus();
        }
        say(`Copied ${count(lines)} line${lines === 1 ? "" : "s"}.`);
    }

    // The browser's copy event on the listing: the text it puts on the
    // clipboard, or null where the page copies it itself (or nothing is
    // selected; `later` says which).
    copyEvent() {
        const listing = this.session.listing;
        if (!listing || this.view.cursor < 0) return { text: null, later: false };
        const [first, last] = this.range();
        if (listing.byteLength(first, last) > largestCopyAtOnce) {
            this.copy();
            return { text: null, later: true };
        }
        return { text: listing.text(first, last), later: false };
    }
}
