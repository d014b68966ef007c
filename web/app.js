// kovrel's web page: opens a ROM, has the worker list it with kovrel's own
// core, and shows the listing with ways to step, jump, find, copy and save
// it, and the ROM's CHR tiles. Nothing leaves the machine.
import { Listing, parseAddress, parseLabel, fileOffset } from "./listing.js";
import { ListingView } from "./listing-view.js";
import { chrLayout, drawPage } from "./chr.js";

// The largest file the page takes. At this size a ROM of one-byte
// instructions, the worst case, makes 768 MiB of listing: the page held it
// in 891 MiB and had it ready in 1.5 s. Much more would not fit a tab.
const largestFile = 16 * 1024 * 1024;

const $ = (id) => document.getElementById(id);
const ui = {
    file: $("rom-file"),
    skip: $("skip-header"),
    download: $("download"),
    copy: $("copy"),
    summary: $("summary"),
    progress: $("progress"),
    jumpForm: $("jump-form"),
    jump: $("jump"),
    findForm: $("find-form"),
    find: $("find"),
    findPrevious: $("find-previous"),
    step: $("step"),
    listing: $("listing"),
    selection: $("selection-text"),
    chr: $("chr"),
    chrText: $("chr-text"),
    chrPage: $("chr-page"),
    chrPrevious: $("chr-previous"),
    chrNext: $("chr-next"),
    dropZone: $("drop-zone"),
};

const state = {
    name: "",
    rom: null,  // Uint8Array
    listing: null,
    status: null,
    message: "",
    run: 0,  // counts runs, so that a late answer of an earlier one is ignored
    stepping: false,
    chrPage: 0,
    chrLayout: null,
};

// Timings of the last run, in milliseconds from choosing the file, for the
// benchmark and the tests.
window.kovrelTimes = {};

const view = new ListingView(ui.listing, showSelection);
let worker = null;

function setBusy(busy) {
    document.body.dataset.state = busy ? "listing" : state.listing ? "ready" : "empty";
    const ready = !busy && state.listing !== null;
    for (const control of [ui.download, ui.copy, ui.jump, ui.find, ui.findPrevious, ui.step,
        ...ui.jumpForm.querySelectorAll("button"), ...ui.findForm.querySelectorAll("button")]) {
        control.disabled = !ready;
    }
}

function formatSize(bytes) {
    if (bytes >= 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
    if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
    return `${bytes} bytes`;
}

function endInWords() {
    if (state.status === 0) return "Listed to the end of the file (exit status 0).";
    if (state.message) return `${state.message.trim()} (exit status ${state.status}).`;
    if (state.listing && state.listing.line(state.listing.lineCount - 1) === "....Bad opcode....") {
        return "Stopped at the first undocumented opcode, ....Bad opcode.... (exit status 1).";
    }
    return `Ended with exit status ${state.status}.`;
}

function showSummary() {
    const lines = state.listing.lineCount.toLocaleString("en");
    ui.summary.replaceChildren();
    const name = document.createElement("strong");
    name.textContent = state.name;
    ui.summary.append(name, ` · ${formatSize(state.rom.length)} · ${lines} lines · ${endInWords()}`);
}

async function open(file) {
    if (!file) return;
    const chosen = performance.now();
    if (file.size > largestFile) {
        ui.summary.textContent = `${file.name} is ${formatSize(file.size)}: the page lists files of up to ` +
            `${formatSize(largestFile)}. For larger ones, use the kovrel command-line program: ` +
            `kovrel ${file.name} > ${asmName(file.name)}`;
        return;
    }
    state.name = file.name;
    state.rom = new Uint8Array(await file.arrayBuffer());
    list(chosen);
    showChr();
}

function list(chosen = performance.now()) {
    const run = ++state.run;
    window.kovrelTimes = { chosen };
    state.listing = null;
    state.status = null;
    state.message = "";
    leaveStepMode(false);
    view.anchor = view.cursor = -1;
    view.show(null);
    setBusy(true);
    ui.summary.textContent = `Listing ${state.name}…`;
    const slow = setTimeout(() => { if (run === state.run) ui.progress.hidden = false; }, 150);
    ui.progress.value = 0;

    if (!worker) worker = new Worker("worker.js", { type: "module" });
    const listing = new Listing();
    worker.onmessage = (event) => {
        if (run !== state.run) return;
        const answer = event.data;
        if (answer.type === "progress") {
            ui.progress.value = answer.share;
        } else if (answer.type === "chunk") {
            listing.add(answer.bytes, answer.lineEnds);
            if (!state.listing && listing.lineCount > 0) {
                // The first screen, while the rest is made.
                state.listing = listing;
                view.show(listing);
                view.scrollTo(0);
                requestAnimationFrame(() => { window.kovrelTimes.firstScreen = performance.now() - chosen; });
            } else {
                view.setShown(listing.lineCount);
            }
        } else if (answer.type === "failed") {
            failed(answer.message);
        } else if (answer.type === "done") {
            clearTimeout(slow);
            ui.progress.hidden = true;
            state.listing = listing;
            state.status = answer.status;
            state.message = answer.message;
            view.show(listing);
            if (view.cursor < 0) view.scrollTo(0);
            showSummary();
            setBusy(false);
            window.kovrelTimes.ready = performance.now() - chosen;
            window.kovrelTimes.wasmMemory = answer.wasmMemory;
            if (window.kovrelTimes.firstScreen === undefined) window.kovrelTimes.firstScreen = window.kovrelTimes.ready;
        }
    };
    const failed = (why) => {
        clearTimeout(slow);
        ui.progress.hidden = true;
        ui.summary.textContent = `The page could not list ${state.name}: ${why}. ` +
            "The kovrel command-line program lists any file.";
        worker?.terminate();
        worker = null;
        state.listing = null;
        view.show(null);
        setBusy(false);
    };
    worker.onerror = (event) => failed(event.message || "the listing failed");
    worker.postMessage({ rom: state.rom.slice().buffer, skipHeader: ui.skip.checked });
}

function showSelection(first, last) {
    const listing = state.listing;
    if (!listing || first < 0) return;
    const text = listing.line(last === first ? first : last);
    const label = parseLabel(text);
    let lines = first === last
        ? `Line ${(first + 1).toLocaleString("en")} of ${listing.lineCount.toLocaleString("en")}`
        : `Lines ${(first + 1).toLocaleString("en")} to ${(last + 1).toLocaleString("en")} (${last - first + 1}) ` +
          "selected: Copy lines copies them";
    lines += `\n${text}`;
    if (label) {
        const at = fileOffset(label);
        lines += `\nFile offset ${at} ($${at.toString(16).toUpperCase()})`;
    }
    ui.selection.textContent = lines;
}

// ---- step mode: one more line per key, like -p -------------------------------------

function enterStepMode() {
    if (!state.listing) return;
    const from = view.cursor >= 0 ? view.cursor : view.first;
    state.stepping = true;
    view.stepFrom = from;
    view.setShown(from + 1);
    view.reveal(from);
    ui.step.setAttribute("aria-pressed", "true");
    ui.summary.textContent = "Step mode: each key shows one more line, as kovrel -p does. Escape shows the rest.";
    ui.listing.focus();
}

function leaveStepMode(showRest = true) {
    if (!state.stepping) return;
    state.stepping = false;
    view.stepFrom = -1;
    ui.step.setAttribute("aria-pressed", "false");
    if (state.listing) {
        const last = view.shown - 1;
        view.setShown(state.listing.lineCount);
        view.reveal(last);
        if (showRest) showSummary();
    }
}

const modifiers = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "NumLock", "AltGraph", "Fn", "OS"]);

ui.listing.addEventListener("keydown", (event) => {
    if (state.stepping) {
        if (event.key === "Escape") {
            leaveStepMode();
        } else if (!modifiers.has(event.key) && !event.ctrlKey && !event.metaKey) {
            if (view.shown < state.listing.lineCount) view.setShown(view.shown + 1);
            view.reveal(view.shown - 1);
        } else {
            return;
        }
        event.preventDefault();
        return;
    }
    if (view.key(event)) event.preventDefault();
});

ui.step.addEventListener("click", () => (state.stepping ? leaveStepMode() : enterStepMode()));

// ---- find your way ---------------------------------------------------------------

ui.jumpForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const address = parseAddress(ui.jump.value);
    const line = address && state.listing ? state.listing.lineOfAddress(address.page, address.offset) : -1;
    if (line < 0) {
        ui.summary.textContent = address
            ? `No listing line is labelled at or before ${ui.jump.value.trim()}.`
            : `${ui.jump.value.trim()} is no label: write [PP:OOOO], PP:OOOO or OOOO, in hexadecimal.`;
        return;
    }
    leaveStepMode(false);
    view.select(line);
    view.scrollTo(Math.max(0, line - 3));
    showSummary();
});

function find(backwards) {
    if (!state.listing) return;
    const from = view.cursor >= 0 ? view.cursor : view.first - (backwards ? 0 : 1);
    const line = state.listing.find(ui.find.value, from, backwards);
    if (line < 0) {
        ui.summary.textContent = `No line holds “${ui.find.value}”.`;
        return;
    }
    leaveStepMode(false);
    view.select(line);
    showSummary();
}

ui.findForm.addEventListener("submit", (event) => {
    event.preventDefault();
    find(false);
});
ui.findPrevious.addEventListener("click", () => find(true));
ui.find.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.shiftKey) {
        event.preventDefault();
        find(true);
    }
});

// ---- saving and copying ---------------------------------------------------------------

function asmName(name) {
    return `${name.replace(/\.[^./]*$/, "") || name}.asm`;
}

ui.download.addEventListener("click", () => {
    if (!state.listing) return;
    const link = document.createElement("a");
    link.href = URL.createObjectURL(state.listing.blob());
    link.download = asmName(state.name);
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
});

function selectedText() {
    if (!state.listing || view.cursor < 0) return "";
    return state.listing.text(Math.min(view.anchor, view.cursor), Math.max(view.anchor, view.cursor));
}

async function copySelection() {
    const text = selectedText();
    if (!text) {
        ui.summary.textContent = "Select the lines to copy first: click one, and shift-click or shift-arrow to extend.";
        return;
    }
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
        ui.listing.focus();
    }
    const count = Math.abs(view.anchor - view.cursor) + 1;
    ui.summary.textContent = `Copied ${count} line${count === 1 ? "" : "s"}.`;
}

ui.copy.addEventListener("click", copySelection);
ui.listing.addEventListener("copy", (event) => {
    const text = selectedText();
    if (!text) return;
    event.clipboardData.setData("text/plain", text);
    event.preventDefault();
});

// ---- the CHR pages ---------------------------------------------------------------

function showChr() {
    const layout = chrLayout(state.rom);
    state.chrLayout = layout;
    state.chrPage = 0;
    const pager = ui.chrPage.parentElement;
    if (layout.pages === 0) {
        ui.chr.hidden = true;
        pager.hidden = true;
        ui.chrText.textContent = "The header gives 0 CHR pages: this ROM has no tiles of its own. " +
            "Its program writes them into CHR RAM as it runs.";
        return;
    }
    let text = `${layout.pages} page${layout.pages === 1 ? "" : "s"} of 8 KiB, 512 tiles each, ` +
        `from file offset ${layout.start}.`;
    if (layout.missing > 0) {
        text += ` The header promises ${layout.promised} bytes of CHR, the file holds ${layout.held}: ` +
            `${layout.missing} bytes are missing, shown as empty tiles.`;
    }
    ui.chrText.textContent = text;
    ui.chr.hidden = false;
    pager.hidden = layout.pages < 2;
    drawChr();
}

function drawChr() {
    const layout = state.chrLayout;
    drawPage(ui.chr, state.rom, layout, state.chrPage);
    ui.chr.setAttribute("aria-label", `CHR page ${state.chrPage + 1} of ${layout.pages}`);
    ui.chrPage.textContent = `${state.chrPage + 1} of ${layout.pages}`;
    ui.chrPrevious.disabled = state.chrPage === 0;
    ui.chrNext.disabled = state.chrPage >= layout.pages - 1;
}

ui.chrPrevious.addEventListener("click", () => { state.chrPage -= 1; drawChr(); });
ui.chrNext.addEventListener("click", () => { state.chrPage += 1; drawChr(); });

// ---- opening ---------------------------------------------------------------

ui.file.addEventListener("change", () => open(ui.file.files[0]));
ui.skip.addEventListener("change", () => { if (state.rom) list(); });

let dragDepth = 0;
document.addEventListener("dragenter", (event) => {
    event.preventDefault();
    dragDepth += 1;
    ui.dropZone.hidden = false;
});
document.addEventListener("dragleave", () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) ui.dropZone.hidden = true;
});
document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
    event.preventDefault();
    dragDepth = 0;
    ui.dropZone.hidden = true;
    open(event.dataTransfer.files[0]);
});

setBusy(false);
document.getElementById("not-started").remove();
