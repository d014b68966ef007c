// kovrel's web page: opens a ROM, has the worker list it with kovrel's own
// core, and shows the listing with ways to step, jump, find, copy and save
// it, and the ROM's CHR tiles. Nothing leaves the machine.
//
// What is open is replaced as one: the ROM's name, bytes and tiles
// together, and its listing only by the run that the latest choice (a file,
// the -s toggle) started; earlier runs are disowned (lister.js).
import { Finder, parseAddress, parseLabel } from "./listing.js";
import { cartridgeOf, placesOf, transferOf } from "./flow.js";
import { ListingView } from "./listing-view.js";
import { Lister } from "./lister.js";
import { chrLayout, drawPage, pageSize } from "./chr.js";
import { asmName, baseName, bytes, roundSize, shellWord } from "./words.js";

// The largest file the page takes. At this size a ROM of ASL A, the worst
// case, makes 1,040 MiB of listing: the browser grew by 1.2 GiB for it and
// had it ready in 2.4 s, chromium and firefox alike. Much more would not
// fit a tab.
const largestFile = 16 * 1024 * 1024;

const $ = (id) => document.getElementById(id);
const ui = {
    file: $("rom-file"),
    skip: $("skip-header"),
    download: $("download"),
    copy: $("copy"),
    summary: $("summary"),
    status: $("status"),
    progress: $("progress"),
    jumpForm: $("jump-form"),
    jump: $("jump"),
    findForm: $("find-form"),
    find: $("find"),
    findPrevious: $("find-previous"),
    step: $("step"),
    follow: $("follow"),
    back: $("back"),
    listOn: $("list-on"),
    partBefore: $("part-before"),
    part: $("part"),
    choices: $("choices"),
    empty: $("empty"),
    listing: $("listing"),
    selection: $("selection-text"),
    chr: $("chr"),
    chrText: $("chr-text"),
    chrMissing: $("chr-missing"),
    chrPager: $("chr-pager"),
    chrPage: $("chr-page"),
    chrPrevious: $("chr-previous"),
    chrNext: $("chr-next"),
    chrSave: $("chr-save"),
    dropZone: $("drop-zone"),
};

const state = {
    rom: null,  // {name, bytes: Uint8Array, chr: chrLayout(bytes)}
    // The listing is made in parts: the first from the byte after the
    // header, and each one after from the byte after the one that stopped
    // the part before, as the command line lists on (see partCommand).
    parts: [],  // {start: file offset of its first byte, listing, end}
    part: 0,  // the part shown
    listing: null,  // the part shown, whole or as far as it is made
    end: null,  // {status, message} once that part is whole
    history: [],  // {part, line} for each Follow, for Back
    stepping: false,
    chrPage: 0,
    finder: null,  // the find in progress
};

// Timings of the last run, in milliseconds from choosing the file, for the
// benchmark and the tests.
window.kovrelTimes = {};

const view = new ListingView(ui.listing, showSelection);
const lister = new Lister();
const count = (n) => n.toLocaleString("en");

function setBusy(busy) {
    document.body.dataset.state = busy ? "listing" : state.listing ? "ready" : "empty";
    const ready = !busy && state.listing !== null;
    for (const control of [ui.download, ui.copy, ui.jump, ui.find, ui.findPrevious, ui.step,
        ...ui.jumpForm.querySelectorAll("button"), ...ui.findForm.querySelectorAll("button")]) {
        control.disabled = !ready;
    }
    showReadOn();
}

const ready = () => document.body.dataset.state === "ready";

// Which of Follow, Back, List on and Part before have something to do.
function showReadOn() {
    const usable = ready();
    ui.follow.disabled = !usable || view.cursor < 0 || !transferOf(state.listing.line(view.cursor));
    ui.back.disabled = !usable || state.history.length === 0;
    ui.listOn.disabled = !usable || (!state.parts[state.part + 1] && stopOffset(state.part) < 0);
    ui.partBefore.disabled = !usable || state.part === 0;
}

// The latest word on what the user did; the summary says what is open.
function say(text) {
    ui.status.textContent = text;
}

// The progress bar, for whatever takes long: shown only after a moment.
const progress = {
    timer: 0,
    start() {
        clearTimeout(this.timer);
        ui.progress.value = 0;
        this.timer = setTimeout(() => { ui.progress.hidden = false; }, 150);
    },
    set(share) {
        ui.progress.value = share;
    },
    stop() {
        clearTimeout(this.timer);
        ui.progress.hidden = true;
    },
};

function endInWords() {
    const { status, message } = state.end;
    if (status === 0) return "Listed to the end of the file (exit status 0).";
    if (message) return `${message.trim()} (exit status ${status}).`;
    if (state.listing.lineCount > 0 && state.listing.line(state.listing.lineCount - 1) === "....Bad opcode....") {
        return "Stopped at the first undocumented opcode, ....Bad opcode.... (exit status 1).";
    }
    return `Ended with exit status ${status}.`;
}

function showSummary(doing = "") {
    ui.summary.replaceChildren();
    const name = document.createElement("strong");
    name.textContent = state.rom.name;
    const lines = state.listing ? ` · ${count(state.listing.lineCount)} lines` : "";
    ui.summary.append(name, ` · ${bytes(state.rom.bytes.length)}${state.end ? lines : ""} · ${doing || endInWords()}`);
}

// ---- opening ---------------------------------------------------------------

let choices = 0;  // counts the files chosen, so that only the last one is opened

// Opens the first of `files`; `folders` tells which of them are folders,
// where the browser says.
async function open(files, folders = []) {
    const choice = ++choices;
    const file = files[0];
    if (!file) return;
    const chosen = performance.now();
    const more = files.length > 1 ? `Only the first of the ${files.length} files dropped is listed: ${file.name}.` : "";
    if (folders[0]) {
        say(`${file.name} is a folder: open a ROM file (.nes). The page is as it was.`);
        return;
    }
    if (file.size > largestFile) {
        say(`${file.name} is ${bytes(file.size)}: the page lists files of up to ${bytes(largestFile)} ` +
            `(${roundSize(largestFile)}). For larger ones, use the kovrel command-line program: ` +
            `kovrel ${shellWord(file.name)} > ${shellWord(asmName(file.name))}`);
        return;
    }
    let content;
    try {
        content = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
        if (choice === choices) {
            say(`${file.name} could not be read (${error.name}): a folder, or a file that has moved or may not ` +
                "be read, cannot be listed. The page is as it was.");
        }
        return;
    }
    if (choice !== choices) return;  // another file was chosen meanwhile
    state.rom = { name: file.name, bytes: content, chr: chrLayout(content) };
    say(more);
    list(chosen);
    showChr();
}

// Lists the open ROM from the start, as chosen: -s or not.
function list(chosen = performance.now()) {
    state.parts = [];
    state.history = [];
    listPart(16, chosen);
}

// Lists the part of the ROM from file offset `start` on: the first part
// from the byte after the header, any other as partCommand() says.
function listPart(start, chosen = performance.now()) {
    window.kovrelTimes = { chosen };
    // Hiding the listing while the part is made takes the focus from it: a
    // user who listed on from the keyboard gets it back with the lines.
    const keys = document.activeElement === ui.listing;
    const index = state.parts.length;
    state.parts[index] = { start, listing: null, end: null };
    turnTo(index);
    setBusy(true);
    showSummary("listing…");
    progress.start();

    const rom = state.rom.bytes;
    let input = rom;
    if (start > 16) {
        input = new Uint8Array(16 + rom.length - start);
        input.set(rom.subarray(0, 16));
        input.set(rom.subarray(start), 16);
    }
    lister.list(input, start > 16 || ui.skip.checked, {
        progress: (share) => progress.set(share),
        lines(listing) {
            if (!state.listing) {
                // The first screen, while the rest is made.
                state.listing = listing;
                showListing();
                view.show(listing);
                view.scrollTo(0);
                if (keys) ui.listing.focus();
                requestAnimationFrame(() => { window.kovrelTimes.firstScreen = performance.now() - chosen; });
            } else {
                view.setShown(listing.lineCount);
                refreshSelection();
            }
        },
        done(listing, status, message, wasmMemory) {
            progress.stop();
            const first = !state.listing;
            state.listing = listing;
            state.end = { status, message };
            state.parts[index] = { start, listing, end: state.end };
            showPart();
            view.show(listing);
            showListing();
            if (first) view.scrollTo(0);
            if (keys && first) ui.listing.focus();
            refreshSelection();
            showSummary();
            setBusy(false);
            window.kovrelTimes.ready = performance.now() - chosen;
            window.kovrelTimes.wasmMemory = wasmMemory;
            if (window.kovrelTimes.firstScreen === undefined) window.kovrelTimes.firstScreen = window.kovrelTimes.ready;
        },
        failed(why) {
            progress.stop();
            state.listing = null;
            view.show(null);
            showListing();
            showSummary(`could not be listed: ${why}. The kovrel command-line program lists any file.`);
            setBusy(false);
        },
    }, start - 16);
}

// The listing where there is one, else what to do.
function showListing() {
    ui.listing.hidden = state.listing === null;
    ui.empty.hidden = state.listing !== null;
    if (state.listing === null) {
        ui.empty.textContent = state.rom
            ? `Listing ${state.rom.name}…`
            : "No ROM is open. Open one with the button above, or drop a .nes file here: " +
              "its listing shows here, one line per instruction.";
    }
}

function showSelection(first, last) {
    const listing = state.listing;
    if (!listing || first < 0) {
        ui.selection.textContent = "Click a line, or use the arrow keys in the listing. Shift selects a range.";
        showReadOn();
        return;
    }
    const text = listing.line(last === first ? first : last);
    const label = parseLabel(text);
    const of = `${count(listing.lineCount)}${state.end ? "" : " so far"}`;
    let lines = first === last
        ? `Line ${count(first + 1)} of ${of}`
        : `Lines ${count(first + 1)} to ${count(last + 1)} (${count(last - first + 1)}) of ${of} ` +
          "selected: Copy lines copies them";
    lines += `\n${text}`;
    if (label) {
        const at = listing.placeOf(last === first ? first : last).at;
        lines += `\nFile offset ${at} ($${at.toString(16).toUpperCase()})`;
    }
    ui.selection.textContent = lines;
    showReadOn();
}

function refreshSelection() {
    if (view.cursor < 0) return;
    showSelection(Math.min(view.anchor, view.cursor), Math.max(view.anchor, view.cursor));
}

// ---- step mode: one more line per key, like -p -------------------------------------

function enterStepMode() {
    if (!state.listing) return;
    const from = view.cursor >= 0 ? view.cursor : view.top;
    state.stepping = true;
    view.stepFrom = from;
    view.setShown(from + 1);
    view.reveal(from);
    ui.step.setAttribute("aria-pressed", "true");
    say("Step mode: each key shows one more line, as kovrel -p does. Escape shows the rest; Tab leaves the listing.");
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
        if (showRest) say("");
    }
}

// Keys that are no key press of their own, and Tab, which moves the focus.
const notSteps = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "NumLock", "AltGraph", "Fn", "OS", "Tab"]);

ui.listing.addEventListener("keydown", (event) => {
    if (state.stepping) {
        if (event.key === "Escape") {
            leaveStepMode();
        } else if (!notSteps.has(event.key) && !event.ctrlKey && !event.metaKey && !event.altKey) {
            if (view.shown < state.listing.lineCount) view.setShown(view.shown + 1);
            view.reveal(view.shown - 1);
        } else {
            return;
        }
        event.preventDefault();
        return;
    }
    if (view.key(event) || readOnKey(event)) event.preventDefault();
});

ui.step.addEventListener("click", () => (state.stepping ? leaveStepMode() : enterStepMode()));

// ---- find your way ---------------------------------------------------------------

const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, "0");
const labelText = (address) => `[${hex(address.page, 2)}:${hex(address.offset, 4)}]`;

// Why a label that no line covers may be a CPU address, and what its
// label would be where the header says.
function cpuHint(address) {
    const prg = state.rom.bytes.length > 4 ? state.rom.bytes[4] : 0;
    let text = " Labels count the bytes after the header from [00:8000]; they are not the addresses the CPU sees.";
    if (prg === 1 && address.page === 0 && address.offset >= 0xc000) {
        text += ` With 16 KiB of PRG, as here, the CPU sees that PRG at $8000 and again at $C000, so $${hex(address.offset, 4)} ` +
            `is listed at [00:${hex(address.offset - 0x4000, 4)}].`;
    } else if (prg > 2) {
        text += ` With ${prg * 16} KiB of PRG, the mapper switches banks of it into the CPU's view as it runs.`;
    }
    return text;
}

ui.jumpForm.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!state.listing) return;
    const typed = ui.jump.value.trim();
    const address = parseAddress(typed);
    if (!address) {
        say(`“${typed}” is no label or address: write a label as [PP:OOOO], PP:OOOO or OOOO, or an address ` +
            "the CPU sees as $OOOO or cpu OOOO, in hexadecimal.");
        return;
    }
    if (address.cpu !== undefined) {
        goToCpu(address.cpu, `$${hex(address.cpu, 4)}`, false);
        return;
    }
    const found = state.listing.lineHolding(state.listing.offsetOf(address));
    if (!found) {
        say("This listing has no labelled lines to jump to.");
        return;
    }
    if (found.before) {
        say(`No line covers ${labelText(address)}: the listing starts at ${found.first.label}, ` +
            (state.part === 0 ? "the first byte after the header." : `file offset ${found.first.at}, where part ${state.part + 1} starts.`));
        return;
    }
    if (found.after) {
        say(`No line covers ${labelText(address)}: the listing ends with the instruction at ${found.last.label}, ` +
            `file offset ${found.last.at}.${cpuHint(address)}`);
        return;
    }
    selectLine(found.line);
    say("");
});

function selectLine(line) {
    leaveStepMode(false);
    view.select(line);
    view.scrollTo(Math.max(0, line - 3));
    view.reveal(line);
}

// ---- reading on: follow the flow, list on past a bad byte ----------------------------

const labelOf = (part, offset) => labelText(state.parts[part].listing.labelOf(offset));

// The file offset of the byte that stopped part `index` (no documented
// opcode), or -1 where the part ended otherwise.
function stopOffset(index) {
    const part = state.parts[index];
    if (!part?.end || part.end.status !== 1) return -1;
    const listing = part.listing;
    if (listing.lineCount === 0 || listing.line(listing.lineCount - 1) !== "....Bad opcode....") return -1;
    const range = listing.labelled();
    if (!range) return part.start;
    const last = listing.placeOf(range.last);
    return last.at + last.bytes;
}

// The command line that prints part `index` byte for byte: the header, then
// the file from the part's first byte on, listed with -s.
function partCommand(index) {
    const name = state.rom.name;
    return `{ head -c 16 ${shellWord(name)}; tail -c +${state.parts[index].start + 1} ${shellWord(name)}; } ` +
        `| kovrel -s /dev/stdin > ${shellWord(partName(index))}`;
}

function partName(index) {
    const start = state.parts[index]?.start ?? 16;
    return start === 16 ? asmName(state.rom.name) : `${baseName(state.rom.name)}-from-${start + 1}.asm`;
}

// Which part is shown, and the command that prints it.
function showPart() {
    const index = state.part;
    ui.part.hidden = index === 0;
    if (index === 0) return;
    const code = document.createElement("code");
    code.textContent = partCommand(index);
    ui.part.replaceChildren(`Part ${index + 1}, listed on from file offset ${state.parts[index].start}, the byte ` +
        `after the one that stopped part ${index}. Its labels count from there, as this command prints them: `, code);
}

// Shows part `index` as far as it is listed, leaving what the part shown
// was doing: a find, step mode, banks to choose from, the selection.
function turnTo(index) {
    stopFinding();
    leaveStepMode(false);
    showChoices([]);
    state.part = index;
    state.listing = state.parts[index].listing;
    state.end = state.parts[index].end;
    view.clearSelection();
    view.show(state.listing);
    showListing();
    showSelection(-1, -1);
    showPart();
}

function showListedPart(index) {
    turnTo(index);
    view.scrollTo(0);
    showSummary();
    setBusy(false);
}

function listOn() {
    if (!ready()) return;
    const next = state.part + 1;
    if (state.parts[next]) {
        showListedPart(next);
        say(`Part ${next + 1}, from file offset ${state.parts[next].start}.`);
        return;
    }
    const stop = stopOffset(state.part);
    if (stop < 0) {
        say("This part ends where the file does: there is nothing to list on.");
        return;
    }
    say(`Listing on from file offset ${stop + 1}, the byte after the one that stopped part ${state.part + 1}.`);
    state.parts.length = next;
    listPart(stop + 1);
}

function partBefore() {
    if (!ready() || state.part === 0) return;
    showListedPart(state.part - 1);
    say(`Part ${state.part + 1}, from file offset ${state.parts[state.part].start}.`);
}

// Where file offset `offset` is listed: {part, line} where a line starts
// there, {part, inside} where it falls inside a line's instruction, null
// where no part listed so far holds it. The part shown is looked in first.
function findOffset(offset) {
    const order = [state.part, ...state.parts.keys()].filter((i, k, all) => all.indexOf(i) === k && state.parts[i]?.end);
    for (const part of order) {
        const found = state.parts[part].listing.lineHolding(offset);
        if (found?.line === undefined) continue;
        const place = state.parts[part].listing.placeOf(found.line);
        return place.at === offset ? { part, line: found.line } : { part, inside: place };
    }
    return null;
}

// Selects the line that starts at file offset `offset`, in whichever part
// holds it, or says why none does. `what` names the target in the words.
function goToOffset(offset, what, remember) {
    const found = findOffset(offset);
    if (found?.line !== undefined) {
        if (remember) state.history.push({ part: state.part, line: view.cursor });
        if (found.part !== state.part) showListedPart(found.part);
        selectLine(found.line);
        const elsewhere = found.part === 0 && state.parts.length === 1 ? "" : ` of part ${found.part + 1}`;
        say(`${what}: line ${count(found.line + 1)}${elsewhere}.${remember ? " Back returns." : ""}`);
        return;
    }
    if (found) {
        say(`${what} is file offset ${offset}, inside the instruction at ${found.inside.label} (file offset ` +
            `${found.inside.at}): the listing decoded through data there, so no line starts at it.`);
        return;
    }
    const length = state.rom.bytes.length;
    if (offset >= length) {
        say(`${what} would be file offset ${offset}, past the end of the file (${bytes(length)}).`);
        return;
    }
    if (offset < 16) {
        say(`${what} would be file offset ${offset}, inside the 16-byte header.`);
        return;
    }
    const stopped = state.parts.findIndex((_, i) => stopOffset(i) === offset);
    if (stopped >= 0) {
        say(`${what} is file offset ${offset}, the byte that stopped part ${stopped + 1}: it is no documented opcode.`);
        return;
    }
    const last = state.parts.length - 1;
    const range = state.parts[last].listing.labelled();
    const end = range ? state.parts[last].listing.placeOf(range.last) : null;
    say(`${what} is file offset ${offset}, past the end of the listing` +
        (end ? `, which ends with the instruction at ${end.label}, file offset ${end.at}` : "") +
        (stopOffset(last) >= 0 ? ". List on lists on from the byte after the one that stopped it." : "."));
}

// Goes where the CPU address `address` is in the file, as the header's
// mapper places it; where banks switch, offers each bank that has a line
// starting at that place.
function goToCpu(address, what, remember) {
    const cartridge = cartridgeOf(state.rom.bytes);
    const places = placesOf(cartridge, address);
    showChoices([]);
    if (places.below) {
        say(`${what} is not in the PRG ROM: below $8000 the CPU sees its RAM, the PPU's and APU's registers and ` +
            "the cartridge's own RAM.");
        return;
    }
    if (!places.banked) {
        goToOffset(places.offsets[0].offset, what, remember);
        return;
    }
    const banks = places.offsets
        .map((place) => ({ ...place, found: findOffset(place.offset) }))
        .filter((place) => place.found?.line !== undefined);
    let text = `With mapper ${cartridge.mapper} and ${cartridge.banks} × 16 KiB of PRG, the bank in place as the ` +
        `program runs decides where ${what} is.`;
    if (banks.length === 0) {
        say(`${text} No line listed so far starts at its place in any bank.`);
        return;
    }
    text += ` ${banks.length === 1 ? "One bank has" : `${banks.length} banks have`} a line starting at its place: choose.`;
    say(text);
    showChoices(banks.map((place) => ({
        text: `Bank ${place.bank}: ${labelOf(place.found.part, place.offset)}` +
            (place.found.part === state.part ? "" : ` in part ${place.found.part + 1}`) + `, file offset ${place.offset}`,
        choose: () => { showChoices([]); goToOffset(place.offset, `${what} in bank ${place.bank}`, remember); ui.listing.focus(); },
    })));
}

function showChoices(choices) {
    ui.choices.replaceChildren(...choices.map((choice) => {
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = choice.text;
        button.addEventListener("click", choice.choose);
        return button;
    }));
    ui.choices.hidden = choices.length === 0;
    if (choices.length > 0) ui.choices.querySelector("button").focus();
}

function follow() {
    if (!ready() || view.cursor < 0) return;
    const line = view.cursor;
    const transfer = transferOf(state.listing.line(line));
    if (!transfer) {
        say("Follow goes where a branch, JMP $hhhh or JSR $hhhh sends the CPU: select such a line.");
        return;
    }
    if (transfer.indirect !== undefined) {
        say(`JMP ($${hex(transfer.indirect, 4)}) goes where the two bytes at $${hex(transfer.indirect, 4)} point, ` +
            "which the program sets as it runs: it cannot be followed here.");
        return;
    }
    if (transfer.branch !== undefined) {
        const place = state.listing.placeOf(line);
        const target = place.at + 2 + transfer.branch;
        goToOffset(target, `The branch's target, ${labelOf(state.part, target)}`, true);
        return;
    }
    goToCpu(transfer.jump, `${transfer.mnemonic}'s target, $${hex(transfer.jump, 4)}`, true);
}

function back() {
    if (!ready()) return;
    const place = state.history.pop();
    if (!place) return;
    showChoices([]);
    if (place.part !== state.part) showListedPart(place.part);
    selectLine(place.line);
    say(state.history.length > 0 ? `Back: ${state.history.length} more to go back.` : "Back where the first Follow started.");
}

// Enter or F follows, Backspace or B goes back, N lists on, P shows the part before.
function readOnKey(event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return false;
    const act = { Enter: follow, f: follow, F: follow, Backspace: back, b: back, B: back, n: listOn, N: listOn,
        p: partBefore, P: partBefore }[event.key];
    if (!act) return false;
    act();
    return true;
}

ui.follow.addEventListener("click", follow);
ui.back.addEventListener("click", back);
ui.listOn.addEventListener("click", listOn);
ui.partBefore.addEventListener("click", partBefore);

function stopFinding() {
    if (!state.finder) return false;
    state.finder.cancel();
    state.finder = null;
    progress.stop();
    delete document.body.dataset.finding;
    return true;
}

async function find(backwards) {
    if (!state.listing || !state.end) return;
    stopFinding();
    const query = ui.find.value;
    if (query === "") {
        say("Type the text to find first.");
        return;
    }
    const finder = new Finder(state.listing, query);
    state.finder = finder;
    document.body.dataset.finding = "yes";
    const from = view.cursor >= 0 ? view.cursor : view.top - (backwards ? 0 : 1);
    say(`Finding “${query}”… (Escape stops it)`);
    progress.start();
    const line = await finder.find(from, backwards, (share) => progress.set(share));
    if (state.finder !== finder) return;  // stopped, or another find began
    stopFinding();
    if (line < 0) {
        say(`No line holds “${query}”.`);
        return;
    }
    leaveStepMode(false);
    view.select(line);
    say(`Line ${count(line + 1)} holds “${query}”.`);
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
document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && state.finder) {
        const query = ui.find.value;
        stopFinding();
        say(`Stopped looking for “${query}”.`);
    }
});

// ---- saving and copying ---------------------------------------------------------------

// Saves `blob` as a file named `name`, through a link made for the moment:
// the browser takes hold of the file as the download begins, so the link is
// let go at once, and the copy of the data with it once it is saved.
function save(blob, name) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    URL.revokeObjectURL(link.href);
}

ui.download.addEventListener("click", () => {
    if (!state.listing || !state.end) return;
    save(state.listing.blob(), partName(state.part));
});

function selectedText() {
    if (!state.listing || view.cursor < 0) return "";
    return state.listing.text(Math.min(view.anchor, view.cursor), Math.max(view.anchor, view.cursor));
}

async function copySelection() {
    const text = selectedText();
    if (!text) {
        say("Select the lines to copy first: click one, and shift-click or shift-arrow to extend.");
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
    const lines = Math.abs(view.anchor - view.cursor) + 1;
    say(`Copied ${count(lines)} line${lines === 1 ? "" : "s"}.`);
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
    const layout = state.rom.chr;
    state.chrPage = 0;
    if (layout.pages === 0) {
        ui.chr.hidden = true;
        ui.chrMissing.hidden = true;
        ui.chrPager.hidden = true;
        ui.chrSave.hidden = true;
        ui.chrText.textContent = "The header gives 0 CHR pages: this ROM has no tiles of its own. " +
            "Its program writes them into CHR RAM as it runs.";
        return;
    }
    let text = `${layout.pages} page${layout.pages === 1 ? "" : "s"} of 8 KiB, 512 tiles each, ` +
        `from file offset ${layout.start}.`;
    if (layout.missing > 0) {
        text += ` The header promises ${layout.promised} bytes of CHR, the file holds ${layout.held}: ` +
            `${layout.missing} bytes are missing, left blank.`;
    }
    ui.chrText.textContent = text;
    ui.chrPager.hidden = layout.pages < 2;
    drawChr();
}

function drawChr() {
    const layout = state.rom.chr;
    const page = state.chrPage;
    const held = Math.max(0, Math.min(pageSize, layout.held - page * pageSize));
    ui.chr.hidden = held === 0;
    ui.chrSave.hidden = held === 0;
    ui.chrMissing.hidden = held !== 0;
    if (held === 0) {
        ui.chrMissing.textContent = `Page ${page + 1} is not in the file: its ${bytes(pageSize)} are missing.`;
    } else {
        drawPage(ui.chr, state.rom.bytes, layout, page);
        ui.chr.setAttribute("aria-label", `CHR page ${page + 1} of ${layout.pages}`);
    }
    ui.chrPage.textContent = `${page + 1} of ${layout.pages}`;
    ui.chrPrevious.disabled = page === 0;
    ui.chrNext.disabled = page >= layout.pages - 1;
}

// The page of tiles shown, as a PNG of its pixels, one to a tile's pixel.
ui.chrSave.addEventListener("click", () => {
    const rom = state.rom;
    const page = state.chrPage + 1;
    const name = `${baseName(rom.name)}-chr-${page}.png`;
    ui.chr.toBlob((png) => {
        if (!png || state.rom !== rom) return;
        save(png, name);
        say(`Saved CHR page ${page} as ${name}.`);
    }, "image/png");
});

ui.chrPrevious.addEventListener("click", () => { state.chrPage -= 1; drawChr(); });
ui.chrNext.addEventListener("click", () => { state.chrPage += 1; drawChr(); });

// ---- choosing a file ---------------------------------------------------------------

ui.file.addEventListener("change", () => open([...ui.file.files]));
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
    const items = [...(event.dataTransfer.items ?? [])].filter((item) => item.kind === "file");
    const folders = items.map((item) => item.webkitGetAsEntry?.()?.isDirectory === true);
    open([...event.dataTransfer.files], folders);
});

setBusy(false);
lister.warm();
ui.file.disabled = false;
document.getElementById("not-started").remove();
