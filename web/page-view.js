// Every write to the page outside the listing box, made from the session:
// the status line, the progress bar, the summary, the selection panel, the
// part's banner, the banks to choose from and the CHR panel. The body's
// data-state says for the styles (and the tests) whether the page is
// empty, listing or ready; it is written here and never read back.
import { transferOf } from "./flow.js";
import { chrLayout, drawPage, pageSize } from "./chr.js";
import { registerWords } from "./hardware.js";
import { bytes, count } from "./words.js";

export class PageView {
    constructor(ui, session, listingView) {
        this.ui = ui;
        this.session = session;
        this.view = listingView;
        this.chrPage = 0;
        this.progressTimer = 0;
        this.choicesTimer = 0;  // while withdrawn banks keep their row's room
        // The listing takes the focus when it is next shown: a control used
        // from the keyboard that disabled itself, or a listing hidden while
        // it had the focus, would leave it with the page's body.
        this.focusListing = false;
        // The controls that have nothing to do without a whole listing.
        this.listingControls = [ui.download, ui.copy, ui.jump, ui.find, ui.findPrevious, ui.step,
            ...ui.jumpForm.querySelectorAll("button"), ...ui.findForm.querySelectorAll("button")];
    }

    // Another ROM opened: what was typed to jump to or find was about the
    // one before.
    forgetTyped() {
        this.ui.jump.value = "";
        this.ui.find.value = "";
    }

    // The latest word on what the user did; the summary says what is open.
    say(text) {
        this.ui.status.textContent = text;
    }

    // Enables what has something to do, and keeps the focus from being lost
    // where a control it was on is disabled.
    // Whether Follow goes somewhere from line `line`: a branch, JMP or JSR,
    // or an RTS the trace saw go through a table of addresses.
    followable(line) {
        const { session } = this;
        if (transferOf(session.listing.factOf(line))) return true;
        const place = session.listing.placeOf(line);
        return place !== null && (session.rom?.trace?.dispatchesFrom(place.at).length ?? 0) > 0;
    }

    showState() {
        const { ui, session, view } = this;
        const focused = document.activeElement;
        document.body.dataset.state = session.running ? "listing" : session.listing ? "ready" : "empty";
        const ready = session.ready;
        for (const control of this.listingControls) control.disabled = !ready;
        ui.follow.disabled = !ready || view.cursor < 0 || !this.followable(view.cursor);
        ui.back.disabled = !ready || session.history.length === 0;
        ui.listOn.disabled = !ready || session.region !== null ||
            (!session.parts[session.part + 1] && session.stopOffset(session.part) < 0);
        ui.partBefore.disabled = !ready || (session.part === 0 && session.region === null);
        if (focused?.disabled) this.keepFocus();
    }

    keepFocus() {
        if (this.ui.listing.hidden) this.focusListing = true;
        else this.ui.listing.focus();
    }

    // The progress bar, for whatever takes long: shown only after a moment.
    startProgress() {
        clearTimeout(this.progressTimer);
        this.ui.progress.value = 0;
        this.progressTimer = setTimeout(() => { this.ui.progress.hidden = false; }, 150);
    }

    setProgress(share) {
        this.ui.progress.value = share;
    }

    stopProgress() {
        clearTimeout(this.progressTimer);
        this.ui.progress.hidden = true;
    }

    endInWords() {
        const { listing, end, region } = this.session;
        if (region) return `The code traced from ${region.how}.`;
        const { status, message } = end;
        // The program's warnings (no iNES file, a file shorter than its
        // header says) come first, as it prints them before the listing.
        const lines = message.split("\n").filter((line) => line !== "");
        const warnings = lines.filter((line) => line.startsWith("kovrel: warning: "));
        const said = warnings.map((line) => `${line} `).join("");
        const other = lines.filter((line) => !line.startsWith("kovrel: warning: ")).join(" ");
        if (status === 0) return `${said}Listed to the end of the file (exit status 0).`;
        if (other) return `${said}${other} (exit status ${status}).`;
        if (end.stop >= 0) {
            return `${said}Stopped at the first undocumented opcode, ....Bad opcode.... (exit status 1).`;
        }
        return `${said}Ended with exit status ${status}.`;
    }

    showSummary(doing = "") {
        const { rom, listing, end } = this.session;
        this.ui.summary.replaceChildren();
        const name = document.createElement("strong");
        name.textContent = rom.name;
        const lines = listing && end ? ` · ${count(listing.lineCount)} lines` : "";
        this.ui.summary.append(name, ` · ${bytes(rom.bytes.length)}${lines} · ${doing || this.endInWords()}`);
    }

    // The listing where there is one, else what to do.
    showListing() {
        const { ui, session } = this;
        const listing = session.listing;
        if (listing === null && document.activeElement === ui.listing) this.focusListing = true;
        ui.listing.hidden = listing === null;
        ui.empty.hidden = listing !== null;
        if (listing === null) {
            ui.empty.textContent = session.rom
                ? `Listing ${session.rom.name}…`
                : "No ROM is open. Open one with the button above, or drop a .nes file here: " +
                  "its listing shows here, one line per instruction.";
        } else if (this.focusListing) {
            this.focusListing = false;
            ui.listing.focus();
        }
    }

    // The selected lines, `first` to `last`, or the hint where none is.
    showSelection(first, last) {
        const listing = this.session.listing;
        if (!listing || first < 0) {
            this.ui.selection.textContent = "Click a line, or use the arrow keys in the listing. Shift selects a range.";
            this.showState();
            return;
        }
        const line = last === first ? first : last;
        const text = listing.line(line);
        const of = `${count(listing.lineCount)}${this.session.end ? "" : " so far"}`;
        let words = first === last
            ? `Line ${count(first + 1)} of ${of}`
            : `Lines ${count(first + 1)} to ${count(last + 1)} (${count(last - first + 1)}) of ${of} ` +
              "selected: Copy lines copies them";
        words += `\n${text}`;
        const place = listing.placeOf(line);
        if (place) words += `\nFile offset ${count(place.at)} ($${place.at.toString(16).toUpperCase()})`;
        const trace = this.session.rom?.trace;
        const register = trace && first === last
            ? registerWords(text, listing.factOf(line), line > 0 ? [listing.line(line - 1), listing.factOf(line - 1)] : null,
                (address) => trace.registerAt(address)) : "";
        if (register) words += `\n${register}`;
        for (const note of trace && first === last && place ? trace.notesAt(place.at) : []) words += `\n${note}`;
        this.ui.selection.textContent = words;
        this.showState();
    }

    refreshSelection() {
        const view = this.view;
        if (view.cursor < 0) return;
        this.showSelection(Math.min(view.anchor, view.cursor), Math.max(view.anchor, view.cursor));
    }

    // The banner over a part after the first: `words`, then `command`.
    showPart(words, command) {
        const part = this.ui.part;
        part.hidden = !words;
        if (!words) return;
        const code = document.createElement("code");
        code.textContent = command;
        part.replaceChildren(words, code);
    }

    // The offer of the traced code from Reset, in words, or null for none.
    showOffer(words) {
        const { ui } = this;
        const focused = ui.offer.contains(document.activeElement);
        ui.offer.hidden = !words;
        if (words) ui.offerText.textContent = words;
        else if (focused) this.keepFocus();
    }

    // The banks to choose from, as buttons: [{text, choose}]. Where they are
    // taken away, their row keeps its room for a moment, empty, so that a
    // second click of a double-click lands on nothing rather than on a
    // control that moved up under the pointer.
    showChoices(choices) {
        const row = this.ui.choices;
        if (choices.length === 0) {
            if (row.hidden || row.classList.contains("withdrawn")) return;  // gone, or going
            const focused = row.contains(document.activeElement);
            row.classList.add("withdrawn");
            row.inert = true;
            if (focused) this.keepFocus();
            this.choicesTimer = setTimeout(() => {
                row.hidden = true;
                row.replaceChildren();
                row.classList.remove("withdrawn");
                row.inert = false;
            }, 800);
            return;
        }
        clearTimeout(this.choicesTimer);
        row.replaceChildren(...choices.map((choice) => {
            const button = document.createElement("button");
            button.type = "button";
            button.textContent = choice.text;
            button.addEventListener("click", choice.choose);
            return button;
        }));
        row.hidden = false;
        row.classList.remove("withdrawn");
        row.inert = false;
        row.querySelector("button").focus();
    }

    // ---- the CHR pages ----

    showChr() {
        const { ui } = this;
        const header = this.session.rom.header;
        this.chrPage = 0;
        if (!header) {
            for (const part of [ui.chr, ui.chrMissing, ui.chrPager, ui.chrSave]) part.hidden = true;
            ui.chrText.textContent = "Reading the header…";
            return;
        }
        const layout = this.chrLayout();
        if (layout.pages === 0) {
            for (const part of [ui.chr, ui.chrMissing, ui.chrPager, ui.chrSave]) part.hidden = true;
            ui.chrText.textContent = "The header gives 0 CHR pages: this ROM has no tiles of its own. " +
                "Its program writes them into CHR RAM as it runs.";
            return;
        }
        let text = `${layout.pages} page${layout.pages === 1 ? "" : "s"} of 8 KiB, 512 tiles each, ` +
            `from file offset ${count(layout.start)}.`;
        if (layout.missing > 0) {
            text += ` The header promises ${bytes(layout.promised)} of CHR, the file holds ${count(layout.held)}: ` +
                `${bytes(layout.missing)} are missing, left blank.`;
        }
        ui.chrText.textContent = text;
        ui.chrPager.hidden = layout.pages < 2;
        this.drawChr();
    }

    chrLayout() {
        const { bytes: rom, header } = this.session.rom;
        return chrLayout(header, rom.length);
    }

    drawChr() {
        const { ui } = this;
        const layout = this.chrLayout();
        const page = this.chrPage;
        const held = Math.max(0, Math.min(pageSize, layout.held - page * pageSize));
        ui.chr.hidden = held === 0;
        ui.chrSave.hidden = held === 0;
        ui.chrMissing.hidden = held !== 0;
        if (held === 0) {
            ui.chrMissing.textContent = `Page ${page + 1} is not in the file: its ${bytes(pageSize)} are missing.`;
        } else {
            drawPage(ui.chr, this.session.rom.bytes, layout, page);
            ui.chr.setAttribute("aria-label", `CHR page ${page + 1} of ${layout.pages}`);
        }
        ui.chrPage.textContent = `${page + 1} of ${layout.pages}`;
        const focused = document.activeElement;
        ui.chrPrevious.disabled = page === 0;
        ui.chrNext.disabled = page >= layout.pages - 1;
        if (focused?.disabled) this.keepFocus();
    }

    turnChrPage(by) {
        this.chrPage += by;
        this.drawChr();
    }
}
