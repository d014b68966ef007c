// What the page shows as the session changes: a part begun or shown, its
// lines as they come, its end, a run that failed, a find going; and what
// the selection shows once it moves.
import { hex } from "./labels.js";
import { count } from "./words.js";

export class SessionShown {
    // `page`, `view`, `traced`: the page view, the listing box and the
    // trace's panel; `parts`: the banner (parts.js); `step`: step mode;
    // `navigator`: Follow's, whose bank choices a move it makes keeps.
    constructor({ session, page, view, traced, parts, step, navigator, findText }) {
        Object.assign(this, { session, page, view, traced, parts, step, navigator, findText });
        this.offered = null;  // the Reset entry offered, or null
    }

    // The session's subscriber.
    changed(what, detail) {
        const { session, page, view, traced } = this;
        if (what === "rom") page.forgetTyped();
        if (what === "rom" || what === "header") page.showChr();
        if (what === "rom" || what === "trace") traced.show();
        if (what === "trace") {
            page.refreshSelection();
            const one = view.cursor >= 0 && view.anchor === view.cursor;
            traced.showReferences(one ? session.listing.placeOf(view.cursor) : null);
        }
        const times = window.kovrelTimes;
        if (what === "trace" && !times.mapShown) times.mapShown = performance.now() - times.chosen;
        if (what === "trace" && session.rom.trace?.files && !times.filesShown) {
            times.filesShown = performance.now() - times.chosen;
        }
        if (what === "part") this.partShown();
        else if (what === "lines") this.linesCame(detail.first);
        else if (what === "done") this.partDone(detail);
        else if (what === "failed") this.partFailed(detail);
        else if (what === "progress") page.setProgress(detail);
        else if (what === "finding") this.finding(detail);
        else if (what === "why") this.parts.showBanner();
        if (what === "rom" || what === "trace" || what === "part" || what === "done") this.offerReset();
    }

    // Where the straight listing stops at an undocumented opcode (most ROMs,
    // within their first lines), the code from Reset is offered where a
    // reader looks first; it is shown only when asked for.
    offerReset() {
        const { session } = this;
        const entry = session.rom?.trace?.entries.find((e) => e.name === "reset");
        const listing = session.parts[0]?.listing;
        this.offered = null;
        if (!entry?.traced || !session.rom.trace.regionHolding(entry.offset) || session.part !== 0 || session.region ||
            session.running || session.stopOffset(0) < 0) {
            this.page.showOffer(null);
            return;
        }
        this.offered = entry;
        const range = listing.labelled();
        const lines = range ? range.last - range.first + 1 : 0;
        const stops = lines === 0 ? "The listing stops at its first byte, an undocumented opcode"
            : `The listing stops after ${count(lines)} instruction${lines === 1 ? "" : "s"}, at an undocumented opcode`;
        this.page.showOffer(`${stops}; the code from Reset starts at $${hex(entry.target, 4)}:`);
    }

    // Another part shown, or one begun: what the part shown was doing (a
    // find, step mode, banks to choose from, the selection) is left behind.
    partShown() {
        const { session, page, view, traced } = this;
        this.step.leave(false);
        page.showChoices([]);
        view.clearSelection();
        view.show(session.listing);
        page.showListing();
        page.showSelection(-1, -1);
        traced.showReferences(null);
        traced.draw();
        this.parts.showBanner();
        if (session.running) {
            page.showState();
            page.showSummary("listing…");
            page.startProgress();
        } else {
            view.scrollTo(0);
            page.showSummary();
            page.showState();
        }
    }

    linesCame(first) {
        const { session, page, view } = this;
        const listing = session.listing;
        if (first) {
            // The first screen, while the rest is made.
            view.show(listing);
            page.showListing();
            view.scrollTo(0);
            const chosen = window.kovrelTimes.chosen;
            requestAnimationFrame(() => { window.kovrelTimes.firstScreen = performance.now() - chosen; });
        } else {
            view.setShown(listing.lineCount);
            page.refreshSelection();
        }
    }

    partDone({ first, wasmMemory }) {
        const { session, page, view } = this;
        page.stopProgress();
        this.parts.showBanner();
        view.show(session.listing);
        page.showListing();
        this.traced.draw();  // where on the map the part now listed lies
        if (first) view.scrollTo(0);
        page.refreshSelection();
        page.showSummary();
        page.showState();
        const times = window.kovrelTimes;
        times.ready = performance.now() - times.chosen;
        times.wasmMemory = wasmMemory;
        if (times.firstScreen === undefined) times.firstScreen = times.ready;
    }

    partFailed(why) {
        const { page, view } = this;
        page.stopProgress();
        view.show(null);
        page.showListing();
        page.showSummary(`could not be listed: ${why}. The kovrel command-line program lists any file.`);
        page.showState();
    }

    finding(going) {
        if (going) {
            document.body.dataset.finding = "yes";
            this.page.startProgress();
        } else {
            delete document.body.dataset.finding;
            this.page.stopProgress();
        }
    }

    // The selection moved, by the user or by the page: a find still looking
    // is disowned, and banks offered for the line before are withdrawn.
    selected(first, last) {
        const { session, page } = this;
        if (session.stopFinding()) page.say(`Stopped looking for “${this.findText()}”: the selection moved.`);
        if (!this.navigator.choosing) page.showChoices([]);
        page.showSelection(first, last);
        const place = first === last && first >= 0 ? session.listing?.placeOf(first) : null;
        this.traced.showReferences(place);
    }
}
