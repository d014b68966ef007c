// kovrel's web page: the wiring. It opens a ROM, has the session list it
// with kovrel's own core, and turns what the user does into calls on the
// session and the listing box, with the words the page says about it.
// Nothing leaves the machine.
//
// The session (session.js) owns what is open; the page view (page-view.js)
// makes every write to the page from it, and the listing box
// (listing-view.js) shows the lines, the selection and step mode.
import { Listing, parseAddress } from "./listing.js";
import { bankSize, branchPlaces, placesOf, transferOf } from "./flow.js";
import { ListingView } from "./listing-view.js";
import { Lister } from "./lister.js";
import { Session } from "./session.js";
import { PageView } from "./page-view.js";
import { TraceView } from "./trace-view.js";
import { pause } from "./pause.js";
import { asmName, baseName, bytes, count, roundSize, shellWord } from "./words.js";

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
    traceText: $("trace-text"),
    vectors: $("vectors"),
    vectorReset: $("vector-reset"),
    vectorNmi: $("vector-nmi"),
    vectorIrq: $("vector-irq"),
    map: $("prg-map"),
    mapText: $("map-text"),
    mapMoves: $("map-moves"),
    previousCode: $("previous-code"),
    nextCode: $("next-code"),
    nextUnknown: $("next-unknown"),
    mapFiles: $("map-files"),
    saveInfo: $("save-info"),
    saveCdl: $("save-cdl"),
    saveMlb: $("save-mlb"),
    saveNl: $("save-nl"),
    nlFiles: $("nl-files"),
    saveTraced: $("save-traced"),
    references: $("references"),
    referencesText: $("references-text"),
    referencesList: $("references-list"),
    reads: $("reads"),
    readsText: $("reads-text"),
    readsList: $("reads-list"),
};


// Timings of the last run, in milliseconds from choosing the file, for the
// benchmark and the tests.
window.kovrelTimes = {};

const session = new Session(new Lister());
const view = new ListingView(ui.listing, selected);
const page = new PageView(ui, session, view);
const say = (text) => page.say(text);
const traced = new TraceView(ui, session, {
    showVector: (entry) => showVector(entry),
    showPlace: (offset) => showMapPlace(offset),
    move: (kind, backwards) => moveInMap(kind, backwards),
    save: (which) => saveMapFile(which),
    saveNamed: (file, why) => saveNamedFile(file, why),
    say,
    goTo: (offset, what = "The reference") => goToOffset(offset,
        (part) => `${what} at ${labelOf(part < 0 ? 0 : part, offset)}`, true),
});

const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, "0");
const labelText = (address) => `[${hex(address.page, 2)}:${hex(address.offset, 4)}]`;
const labelOf = (part, offset) => labelText(session.parts[part].listing.labelOf(offset));
// The label the straight listing, and a region of traced code, give it.
const tracedLabel = (offset) => labelText(new Listing().labelOf(offset));

// ---- what the session says ---------------------------------------------------------------

session.onChange((what, detail) => {
    if (what === "rom" || what === "header") page.showChr();
    if (what === "rom" || what === "trace") traced.show();
    if (what === "trace") {
        page.refreshSelection();
        const one = view.cursor >= 0 && view.anchor === view.cursor;
        traced.showReferences(one ? session.listing.placeOf(view.cursor) : null);
    }
    if (what === "trace" && !window.kovrelTimes.mapShown) {
        window.kovrelTimes.mapShown = performance.now() - window.kovrelTimes.chosen;
    }
    if (what === "trace" && session.rom.trace?.files && !window.kovrelTimes.filesShown) {
        window.kovrelTimes.filesShown = performance.now() - window.kovrelTimes.chosen;
    }
    if (what === "part") partShown();
    else if (what === "lines") linesCame(detail.first);
    else if (what === "done") partDone(detail);
    else if (what === "failed") partFailed(detail);
    else if (what === "progress") page.setProgress(detail);
    else if (what === "finding") finding(detail);
});

// Another part shown, or one begun: what the part shown was doing (a find,
// step mode, banks to choose from, the selection) is left behind.
function partShown() {
    leaveStepMode(false);
    page.showChoices([]);
    view.clearSelection();
    view.show(session.listing);
    page.showListing();
    page.showSelection(-1, -1);
    traced.showReferences(null);
    traced.draw();
    showPart();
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

function linesCame(first) {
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

function partDone({ first, wasmMemory }) {
    page.stopProgress();
    showPart();
    view.show(session.listing);
    page.showListing();
    if (first) view.scrollTo(0);
    page.refreshSelection();
    page.showSummary();
    page.showState();
    const times = window.kovrelTimes;
    times.ready = performance.now() - times.chosen;
    times.wasmMemory = wasmMemory;
    if (times.firstScreen === undefined) times.firstScreen = times.ready;
}

function partFailed(why) {
    page.stopProgress();
    view.show(null);
    page.showListing();
    page.showSummary(`could not be listed: ${why}. The kovrel command-line program lists any file.`);
    page.showState();
}

function finding(going) {
    if (going) {
        document.body.dataset.finding = "yes";
        page.startProgress();
    } else {
        delete document.body.dataset.finding;
        page.stopProgress();
    }
}

// The selection moved, by the user or by the page: a find still looking
// is disowned, and banks offered for the line before are withdrawn.
function selected(first, last) {
    if (session.stopFinding()) say(`Stopped looking for “${ui.find.value}”: the selection moved.`);
    if (!choosing) page.showChoices([]);
    page.showSelection(first, last);
    const place = first === last && first >= 0 ? session.listing?.placeOf(first) : null;
    traced.showReferences(place);
}

// ---- opening ---------------------------------------------------------------

// Only the file chosen last is opened: a slower read of one chosen before
// it comes to nothing.
const opening = { latest: 0, reading: null };

// Opens the first of `files`; `folders` tells which of them are folders,
// where the browser says.
async function open(files, folders = []) {
    const file = files[0];
    if (!file) return;
    const choice = ++opening.latest;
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
    opening.reading = file.name;
    let content;
    try {
        content = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
        if (choice === opening.latest) {
            opening.reading = null;
            say(`${file.name} could not be read (${error.name}): a folder, or a file that has moved or may not ` +
                "be read, cannot be listed. The page is as it was.");
        }
        return;
    }
    if (choice !== opening.latest) return;  // another file was chosen meanwhile
    opening.reading = null;
    window.kovrelTimes = { chosen };
    say(more);
    session.open({ name: file.name, bytes: content }, ui.skip.checked);
}

// ---- step mode: one more line per key, like -p -------------------------------------

function enterStepMode() {
    if (!session.listing) return;
    view.enterStep(view.cursor >= 0 ? view.cursor : view.top);
    ui.step.setAttribute("aria-pressed", "true");
    say("Step mode: each key shows one more line, as kovrel -p does. Escape shows the rest; Tab leaves the listing.");
    ui.listing.focus();
}

function leaveStepMode(showRest = true) {
    if (!view.leaveStep()) return;
    ui.step.setAttribute("aria-pressed", "false");
    if (showRest) say("");
}

// Keys that are no key press of their own, and Tab, which moves the focus.
const notSteps = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "NumLock", "AltGraph", "Fn", "OS", "Tab"]);

ui.listing.addEventListener("keydown", (event) => {
    if (view.stepping) {
        if (event.key === "Escape") {
            leaveStepMode();
        } else if (!notSteps.has(event.key) && !event.ctrlKey && !event.metaKey && !event.altKey) {
            view.step();
        } else {
            return;
        }
        event.preventDefault();
        return;
    }
    if (view.key(event) || readOnKey(event)) event.preventDefault();
});

ui.step.addEventListener("click", () => (view.stepping ? leaveStepMode() : enterStepMode()));

// ---- find your way ---------------------------------------------------------------

// Why a label that no line covers may be a CPU address, and what its
// label would be where the header says.
function cpuHint(address) {
    const header = session.rom.header;
    const banks = header ? Math.floor(header.prgBytes / 0x4000) : 0;
    let text = " Labels count the bytes after the header from [00:8000]; they are not the addresses the CPU sees.";
    if (banks === 1 && address.page === 0 && address.offset >= 0xc000) {
        const offset = header.prgStart + (address.offset & 0x3fff);
        text += ` With 16 KiB of PRG, as here, the CPU sees that PRG at $8000 and again at $C000, so $${hex(address.offset, 4)} ` +
            `is listed at ${labelText(session.listing.labelOf(offset))}.`;
    } else if (banks > 2) {
        text += ` With ${banks * 16} KiB of PRG, the mapper switches banks of it into the CPU's view as it runs.`;
    }
    return text;
}

// Each page after page 00 runs from 0001 to FFFF: no line has offset 0000
// there (on page 00, a label below 8000 comes before the listing's start).
const printable = (address) => address.page === 0 || address.offset >= 1;

ui.jumpForm.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!session.listing) return;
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
    if (!printable(address)) {
        say(`No line has the label ${labelText(address)}: each page after page 00 runs from 0001 to FFFF.`);
        return;
    }
    const listing = session.listing;
    const offset = listing.offsetOf(address);
    const found = listing.lineHolding(offset);
    // Traced code holds what the listing shown does not: show it there.
    if (found?.line === undefined && session.rom.trace?.regionHolding(offset)) {
        goToOffset(offset, () => labelText(address), false);
        return;
    }
    if (!found) {
        say("This listing has no labelled lines to jump to.");
        return;
    }
    if (found.before) {
        say(`No line covers ${labelText(address)}: the listing starts at ${found.first.label}, ` +
            (session.part === 0 ? "the first byte after the header."
                : `file offset ${count(found.first.at)}, where part ${session.part + 1} starts.`));
        return;
    }
    if (found.after) {
        say(`No line covers ${labelText(address)}: the listing ends with the instruction at ${found.last.label}, ` +
            `file offset ${count(found.last.at)}.${cpuHint(address)}`);
        return;
    }
    selectLine(found.line);
    const place = listing.placeOf(found.line);
    say(place.at === listing.offsetOf(address) ? "" : `${labelText(address)} is inside the instruction at ${place.label}.`);
});

function selectLine(line) {
    leaveStepMode(false);
    view.select(line);
    view.scrollTo(Math.max(0, line - 3));
    view.reveal(line);
}

// ---- reading on: follow the flow, list on past a bad byte ----------------------------

// The command line that prints part `index` byte for byte: the header, then
// the file from the part's first byte on, listed with -s.
function partCommand(index) {
    const name = session.rom.name;
    return `{ head -c 16 ${shellWord(name)}; tail -c +${session.parts[index].start + 1} ${shellWord(name)}; } ` +
        `| kovrel -s /dev/stdin > ${shellWord(partName(index))}`;
}

// The listing's file name: NAME.asm, NAME-s.asm for the listing made with
// -s, and NAME-from-N.asm for a part listed on from byte N (counted from 1,
// as tail -c counts).
function partName(index) {
    const start = session.parts[index]?.start ?? 16;
    if (start !== 16) return `${baseName(session.rom.name)}-from-${start + 1}.asm`;
    return session.skipHeader ? `${baseName(session.rom.name)}-s.asm` : asmName(session.rom.name);
}

// The command line that writes the listing of part `index` as its file.
function listingCommand(index) {
    if (index > 0) return partCommand(index);
    const name = session.rom.name;
    return `kovrel ${session.skipHeader ? "-s " : ""}${shellWord(name)} > ${shellWord(partName(0))}`;
}

// The command line that writes the traced code as the page has it.
function traceCommand() {
    const name = session.rom.name;
    return `kovrel-map --listing ${shellWord(name)} > ${shellWord(`${baseName(name)}-traced.asm`)}`;
}

// Which part is shown, and the command that prints it.
function showPart() {
    const index = session.part;
    const region = session.region;
    if (region) {
        page.showPart(`The code traced from ${region.how}: ${count(region.listing.lineCount - 1)} instructions, ` +
            "each line as the whole listing has it at its place; these are the lines of ", traceCommand());
        return;
    }
    if (index === 0) {
        page.showPart(null);
        return;
    }
    const start = session.parts[index].start;
    page.showPart(`Part ${index + 1}, listed on from file offset ${count(start)} (counted from 0, as the page counts; ` +
        `tail -c counts from 1, so +${start + 1} below), the byte ` +
        `after the one that stopped part ${index}. Its labels count from there, as this command prints them: `,
    partCommand(index));
}

function listOn() {
    if (!session.ready || session.region) return;
    const next = session.part + 1;
    if (session.parts[next]) {
        session.turnTo(next);
        say(`Part ${next + 1}, from file offset ${count(session.parts[next].start)}.`);
        return;
    }
    const stop = session.stopOffset(session.part);
    if (stop < 0) {
        say("This part ends where the file does: there is nothing to list on.");
        return;
    }
    say(`Listing on from file offset ${count(stop + 1)}, the byte after the one that stopped part ${session.part + 1}.`);
    window.kovrelTimes = { chosen: performance.now() };
    session.listOn();
}

function partBefore() {
    if (session.region && session.ready) {
        session.turnTo(session.part);
        say(`Part ${session.part + 1}, the listing the traced code was shown over.`);
        return;
    }
    if (!session.ready || session.part === 0) return;
    session.turnTo(session.part - 1);
    say(`Part ${session.part + 1}, from file offset ${count(session.parts[session.part].start)}.`);
}

// Selects the line that starts at file offset `offset`, in whichever part
// holds it, or says why none does. `what(part)` names the target in the
// words, by its label in that part, or in the part shown (-1).
function goToOffset(offset, what, remember) {
    const found = session.findOffset(offset);
    if (found?.line !== undefined) {
        if (remember) session.remember(view.cursor);
        session.showPlace(found);
        selectLine(found.line);
        const elsewhere = found.region ? " of the code traced from " + found.region.how
            : found.part === 0 && session.parts.length === 1 ? "" : ` of part ${found.part + 1}`;
        say(`${what(found.region ? 0 : found.part)}: line ${count(found.line + 1)}${elsewhere}.` +
            `${remember ? " Back returns." : ""}`);
        return;
    }
    if (found) {
        const why = found.region ? ` of the code traced from ${found.region.how}, so no line starts at it.`
            : "): the listing decoded through data there, so no line starts at it.";
        say(`${what(found.region ? 0 : found.part)} is file offset ${count(offset)}, inside the instruction at ${found.inside.label} (file offset ` +
            `${count(found.inside.at)}${found.region ? ")" : ""}${why}`);
        return;
    }
    const name = what(-1);
    const length = session.rom.bytes.length;
    if (offset >= length) {
        say(`${name} would be file offset ${count(offset)}, past the end of the file (${bytes(length)}).`);
        return;
    }
    if (offset < 0) {
        say(`${name} would be ${count(-offset)} byte${offset === -1 ? "" : "s"} before the start of the file.`);
        return;
    }
    if (offset < 16) {
        say(`${name} would be file offset ${count(offset)}, inside the 16-byte header.`);
        return;
    }
    const stopped = session.parts.findIndex((_, i) => session.stopOffset(i) === offset);
    if (stopped >= 0) {
        say(`${name} is file offset ${count(offset)}, the byte that stopped part ${stopped + 1}: it is no documented opcode.`);
        return;
    }
    const last = session.parts.length - 1;
    const range = session.parts[last].listing.labelled();
    const end = range ? session.parts[last].listing.placeOf(range.last) : null;
    say(`${name} is file offset ${count(offset)}, past the end of the listing` +
        (end ? `, which ends with the instruction at ${end.label}, file offset ${count(end.at)}` : "") +
        (session.stopOffset(last) >= 0 ? ". List on lists on from the byte after the one that stopped it." : "."));
}

// Set while a bank is being chosen, so that the move it makes does not
// withdraw the choices it came from before they are done with.
let choosing = false;

// Goes where the CPU address `address` is in the file, as the header's
// mapper places it; where banks switch, offers each bank that has a line
// starting at that place, or goes to the one bank that has.
function goToCpu(address, what, remember) {
    goToPlaces(placesOf(session.rom.header, address), what, remember);
}

// Goes to one of `places` (placesOf()), or offers them.
function goToPlaces(places, what, remember) {
    const header = session.rom.header;
    const name = typeof what === "function" ? what(-1) : what;
    page.showChoices([]);
    if (places.below) {
        say(`${name} is not in the PRG ROM: below $8000 the CPU sees its RAM, the PPU's and APU's registers and ` +
            "the cartridge's own RAM.");
        return;
    }
    if (header.prgBytes === 0) {
        say(`${name} is not in the PRG ROM: the header gives this ROM no PRG at all.`);
        return;
    }
    if (places.offsets.length === 0) {
        say(`${name} is not in the file: it holds less PRG than the header says.`);
        return;
    }
    if (!places.banked) {
        goToOffset(places.offsets[0].offset, (part) => (typeof what === "function" ? what(part) : what), remember);
        return;
    }
    const size = bankSize(header) / 1024;
    const banks = places.offsets
        .map((place) => ({ ...place, found: session.findOffset(place.offset) }))
        .filter((place) => place.found?.line !== undefined);
    const text = `With mapper ${header.mapper}, which switches ${size} KiB banks of its ` +
        `${count(header.layout.prgHeld / 1024)} KiB of PRG there, the bank in place as the program runs decides ` +
        `where ${name} is.`;
    if (banks.length === 0) {
        say(`${text} No line listed so far starts at its place in any bank.`);
        return;
    }
    if (banks.length === 1) {
        const [only] = banks;
        goToOffset(only.offset, () => `${name} in bank ${only.bank}, the one bank with a line starting at its place`,
            remember);
        return;
    }
    say(`${text} ${banks.length} banks have a line starting at its place: choose.`);
    page.showChoices(banks.map((place) => ({
        text: `Bank ${place.bank}: ${place.found.region ? tracedLabel(place.offset) : labelOf(place.found.part, place.offset)}` +
            (place.found.region ? " in traced code" : place.found.part === session.part ? "" : ` in part ${place.found.part + 1}`) +
            `, file offset ${count(place.offset)}`,
        choose: () => {
            page.showChoices([]);
            choosing = true;
            goToOffset(place.offset, () => `${name} in bank ${place.bank}`, remember);
            choosing = false;
            ui.listing.focus();
        },
    })));
}

// Offers the traced code each entry of the tables a JMP ($hhhh) or an RTS
// goes through sends the CPU to, as a choice.
function followTables(dispatched) {
    const targets = dispatched.flatMap(({ table, targets }) => targets.map((r, i) => ({ table, entry: i + 1, ...r })));
    const nameOf = (target) => `Entry ${target.entry} of the table at $${hex(target.table.address, 4)}, ` +
        `$${hex(target.address, 4)}`;
    if (targets.length === 1) {
        goToOffset(targets[0].to, () => nameOf(targets[0]), true);
        return;
    }
    const tables = dispatched.map(({ table }) => `$${hex(table.address, 4)}`).join(" and ");
    const what = dispatched[0].table.rts ? "This RTS goes" : "This indirect JMP goes";
    say(`${what} where the address table${dispatched.length === 1 ? "" : "s"} at ${tables} send${dispatched.length === 1 ? "s" : ""} ` +
        `it, as the trace read ${dispatched.length === 1 ? "it" : "them"}: ${count(targets.length)} ` +
        `entr${targets.length === 1 ? "y" : "ies"} to choose from.`);
    page.showChoices(targets.map((target) => {
        const name = nameOf(target);
        return {
            text: `${name}: ${tracedLabel(target.to)}`,
            choose: () => {
                page.showChoices([]);
                choosing = true;
                goToOffset(target.to, () => name, true);
                choosing = false;
                ui.listing.focus();
            },
        };
    }));
}

function follow() {
    if (!session.ready || view.cursor < 0) return;
    const line = view.cursor;
    const at = session.listing.placeOf(line)?.at;
    const dispatched = at === undefined ? [] : session.rom.trace?.dispatchesFrom(at) ?? [];
    if (dispatched.length > 0) {
        followTables(dispatched);
        return;
    }
    const transfer = transferOf(session.listing.line(line));
    if (!transfer) {
        say("Follow goes where a branch, JMP $hhhh or JSR $hhhh sends the CPU: select such a line.");
        return;
    }
    const place = session.listing.placeOf(line);
    const shown = session.part;
    // Where the trace followed this instruction, it knows the place, bank and all.
    const known = session.rom.trace?.transfersFrom(place.at) ?? [];
    if (transfer.indirect !== undefined && known.length !== 1) {
        say(`JMP ($${hex(transfer.indirect, 4)}) goes where the two bytes at $${hex(transfer.indirect, 4)} point, ` +
            "which the program sets as it runs: it cannot be followed here.");
        return;
    }
    if (known.length === 1) {
        const to = known[0].to;
        const what = transfer.branch !== undefined ? (part) => `The branch's target, ${labelOf(part < 0 ? shown : part, to)}`
            : () => `${transfer.mnemonic}'s target, $${hex(transfer.jump ?? known[0].address, 4)}`;
        goToOffset(to, what, true);
        return;
    }
    if (transfer.branch !== undefined) {
        const taken = branchPlaces(session.rom.header, place.at, transfer.branch);
        if (!taken) {
            // Outside PRG the CPU never runs it: the bytes the offset counts.
            const target = place.at + 2 + transfer.branch;
            goToOffset(target, (part) => `The branch's target, ${labelOf(part < 0 ? shown : part, target)}`, true);
            return;
        }
        // Named by its label in the part that holds it, where it is one place.
        const one = taken.places.offsets?.length === 1 && !taken.places.banked ? taken.places.offsets[0].offset : -1;
        goToPlaces(taken.places, (part) => (one < 0 ? `The branch's target, $${hex(taken.address, 4)}`
            : `The branch's target, ${labelOf(part < 0 ? shown : part, one)}`), true);
        return;
    }
    goToCpu(transfer.jump, `${transfer.mnemonic}'s target, $${hex(transfer.jump, 4)}`, true);
}

function back() {
    if (!session.ready) return;
    const place = session.takeBack();
    if (!place) return;
    page.showChoices([]);
    session.showPlace(place);
    selectLine(place.line);
    say(session.history.length > 0 ? `Back: ${session.history.length} more to go back.`
        : "Back where the first Follow started.");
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

async function find(backwards) {
    if (!session.listing || !session.end) return;
    const query = ui.find.value;
    if (query === "") {
        session.stopFinding();
        say("Type the text to find first.");
        return;
    }
    const from = view.cursor >= 0 ? view.cursor : view.top - (backwards ? 0 : 1);
    say(`Finding “${query}”… (Escape stops it)`);
    const line = await session.find(query, from, backwards, (share) => page.setProgress(share));
    if (line === null) return;  // stopped, or disowned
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
// A search field empties itself on Escape, which here stops the find: the
// text is kept (firefox empties it all the same, and is given it back).
let keptQuery = null;
document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && session.finder) {
        event.preventDefault();
        const query = ui.find.value;
        keptQuery = query;
        session.stopFinding();
        say(`Stopped looking for “${query}”.`);
        setTimeout(() => {
            if (keptQuery !== null && ui.find.value === "") ui.find.value = keptQuery;
            keptQuery = null;
        }, 0);
    }
}, true);  // before the field itself acts on the key
ui.find.addEventListener("input", () => {
    if (keptQuery !== null && ui.find.value === "") ui.find.value = keptQuery;
});

// ---- the code traced from the vectors ----------------------------------------------------

function showVector(entry) {
    const name = { reset: "Reset", nmi: "NMI", irq: "IRQ" }[entry.name];
    const points = `The ${name} vector at $${hex(entry.vector, 4)} points to $${hex(entry.target, 4)}`;
    if (entry.offset < 0) {
        say(`${points}, which is not in the PRG ROM.`);
        return;
    }
    if (!entry.traced || !session.rom.trace.regionHolding(entry.offset)) {
        say(`${points}, file offset ${count(entry.offset)}: no code there could be trusted (it runs into an ` +
            "undocumented opcode, a BRK or data).");
        return;
    }
    showTraced(entry.offset, `${points}, ${tracedLabel(entry.offset)}`);
}

// Shows the traced code that holds file offset `offset`, at its line, even
// where the listing shown has a line there too: the trace's view of it.
function showTraced(offset, words) {
    const region = session.rom.trace.regionHolding(offset);
    const line = region && session.regionListing(region).lineHolding(offset)?.line;
    if (line === undefined || line === null) return false;
    session.remember(view.cursor);
    session.showPlace({ part: session.part, region });
    selectLine(line);
    say(`${words}: line ${count(line + 1)} of the code traced from ${region.how}. Back returns.`);
    return true;
}

// What the map says of the byte at file offset `offset`: the code that
// holds it, or what it is.
function showMapPlace(offset) {
    const trace = session.rom.trace;
    const kind = trace.kindAt(offset);
    const where = `File offset ${count(offset)} (${tracedLabel(offset)})`;
    if (kind === "code" && showTraced(offset, `${where} is traced code`)) return;
    if (kind === "data") say(`${where} is data: the traced code reads it, or it is a table of addresses.`);
    else if (kind === "unknown") say(`${where} is unknown: no traced path reached it.`);
    else say(`${where} is traced code.`);
}

// The next (or previous) stretch of `kind` in PRG from the selected line.
function moveInMap(kind, backwards) {
    const trace = session.rom.trace;
    const place = view.cursor >= 0 ? session.listing.placeOf(view.cursor) : null;
    const from = place ? place.at : trace.prgStart - 1;
    const at = trace.nextStretch(Math.max(from, trace.prgStart), kind, backwards);
    const words = kind === "code" ? "traced code" : "unknown bytes";
    if (at < 0) {
        say(`No ${words} ${backwards ? "before" : "after"} ${place ? place.label : "the start of PRG"}.`);
        return;
    }
    let end = at;
    while (end < trace.prgEnd && trace.kindAt(end) === kind) ++end;
    const stretch = `${backwards ? "Previous" : "Next"} ${words}: file offset ${count(at)}, ${tracedLabel(at)}, ` +
        `${bytes(end - at)}`;
    if (kind === "code" && showTraced(at, stretch)) return;
    const found = session.findOffset(at);
    if (found?.line !== undefined && !found.region) {
        session.remember(view.cursor);
        session.showPlace(found);
        selectLine(found.line);
        say(`${stretch} no traced path reached: the line of part ${found.part + 1} that starts there. Back returns.`);
        return;
    }
    say(`${stretch} no traced path reached; no line listed so far starts there.`);
}

// Saves one of the files kovrel-map writes, made by the same core.
function saveMapFile(which) {
    const trace = session.rom?.trace;
    if (!trace) return;
    const file = trace.files[which];
    const base = baseName(session.rom.name);
    const name = { info: `${base}.info`, cdl: `${base}.cdl`, mlb: `${base}.mlb`, listing: `${base}-traced.asm` }[which];
    if (file.status !== 0) {
        say(`kovrel-map wrote no ${name}: ${file.message.trim()}`);
        return;
    }
    save(new Blob([file.bytes], { type: which === "cdl" ? "application/octet-stream" : "text/plain" }), name);
    say(`Saved ${name}, ${bytes(file.bytes.length)}, as kovrel-map writes it.` +
        (file.message ? ` ${file.message.trim()}` : ""));
}

// Saves one of the files kovrel-map writes into a folder, by its own name.
function saveNamedFile(file, why) {
    if (!file) {
        say(`kovrel-map wrote no name lists: ${why.trim()}`);
        return;
    }
    save(new Blob([file.bytes], { type: "text/plain" }), file.name);
    say(`Saved ${file.name}, ${bytes(file.bytes.length)}, as kovrel-map --nl writes it.`);
}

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

// Chromium cancels a download made from a Blob of about 512 MiB or more,
// saying nothing: larger listings are written through the File System
// Access API where the browser has it, in the listing's own chunks.
const largestBlobDownload = 500 * 1024 * 1024;

ui.download.addEventListener("click", async () => {
    const listing = session.listing;
    if (!listing || !session.end) return;
    if (session.region) {
        saveMapFile("listing");
        return;
    }
    const name = partName(session.part);
    if (listing.byteCount < largestBlobDownload) {
        save(listing.blob(), name);
        return;
    }
    if (window.showSaveFilePicker) {
        try {
            const handle = await window.showSaveFilePicker({ suggestedName: name });
            const file = await handle.createWritable();
            for (const chunk of listing.chunks) await file.write(chunk.bytes);
            await file.close();
            say(`Saved ${name}, ${bytes(listing.byteCount)}.`);
        } catch (error) {
            say(error.name === "AbortError" ? `${name} was not saved.` : `${name} could not be saved (${error.name}).`);
        }
        return;
    }
    say(`The listing is ${bytes(listing.byteCount)}: this browser may refuse a download so large. Where it does, ` +
        `the kovrel command-line program writes it: ${listingCommand(session.part)}`);
    save(listing.blob(), name);
});

// The most text Copy lines puts on the clipboard: firefox takes the text on
// the page's thread (26 ms for 16 MiB, 68 ms for 32 MiB, with the text's
// making 91 ms in all, 130 ms for 62 MiB), and some times more fits no string.
const largestCopy = 16 * 1024 * 1024;
// A selection up to this size is copied within the copy event itself.
const largestCopyAtOnce = 4 * 1024 * 1024;

const selectedRange = () => [Math.min(view.anchor, view.cursor), Math.max(view.anchor, view.cursor)];

// The selected lines as text, made a slice at a time between the page's
// tasks; null where the listing changed meanwhile.
async function selectedText(listing, first, last) {
    let text = "";
    let slice = performance.now();
    for (const piece of listing.textSlices(first, last, 1 << 20)) {
        text += piece;
        if (performance.now() - slice > 25) {
            await pause();
            if (session.listing !== listing) return null;
            slice = performance.now();
        }
    }
    return text;
}

async function copySelection() {
    const listing = session.listing;
    if (!listing || view.cursor < 0) {
        say("Select the lines to copy first: click one, and shift-click or shift-arrow to extend.");
        return;
    }
    const [first, last] = selectedRange();
    const lines = last - first + 1;
    const size = listing.byteLength(first, last);
    if (size > largestCopy) {
        say(`The ${count(lines)} lines selected are ${bytes(size)} of text, more than the page puts on the ` +
            `clipboard (${roundSize(largestCopy)}): Download .asm saves the whole listing, or select fewer lines.`);
        return;
    }
    if (size > largestCopyAtOnce) say(`Copying ${count(lines)} lines…`);
    const text = await selectedText(listing, first, last);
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
        ui.listing.focus();
    }
    say(`Copied ${count(lines)} line${lines === 1 ? "" : "s"}.`);
}

ui.copy.addEventListener("click", copySelection);
ui.listing.addEventListener("copy", (event) => {
    const listing = session.listing;
    if (!listing || view.cursor < 0) return;
    event.preventDefault();
    const [first, last] = selectedRange();
    if (listing.byteLength(first, last) > largestCopyAtOnce) {
        copySelection();
        return;
    }
    event.clipboardData.setData("text/plain", listing.text(first, last));
});

// ---- the CHR pages ---------------------------------------------------------------

// The page of tiles shown, as a PNG of its pixels, one to a tile's pixel.
ui.chrSave.addEventListener("click", () => {
    const rom = session.rom;
    const number = page.chrPage + 1;
    const name = `${baseName(rom.name)}-chr-${number}.png`;
    ui.chr.toBlob((png) => {
        if (!png || session.rom !== rom) return;
        save(png, name);
        say(`Saved CHR page ${number} as ${name}.`);
    }, "image/png");
});

ui.chrPrevious.addEventListener("click", () => page.turnChrPage(-1));
ui.chrNext.addEventListener("click", () => page.turnChrPage(1));

// ---- choosing a file ---------------------------------------------------------------

ui.file.addEventListener("change", () => open([...ui.file.files]));
ui.skip.addEventListener("change", () => {
    if (!session.rom) return;
    window.kovrelTimes = { chosen: performance.now() };
    say(ui.skip.checked ? "Listing again without the header summary, as kovrel -s does."
        : "Listing again with the header summary.");
    session.list(ui.skip.checked);
});

// The drop zone shows while something is dragged over the page: entering
// and leaving each element on the way counts, so it is hidden only once the
// drag has left them all.
const dragging = { depth: 0 };
document.addEventListener("dragenter", (event) => {
    event.preventDefault();
    dragging.depth += 1;
    ui.dropZone.hidden = false;
});
document.addEventListener("dragleave", () => {
    dragging.depth = Math.max(0, dragging.depth - 1);
    if (dragging.depth === 0) ui.dropZone.hidden = true;
});
document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
    event.preventDefault();
    dragging.depth = 0;
    ui.dropZone.hidden = true;
    const files = [...event.dataTransfer.files];
    if (files.length === 0) {
        say("What was dropped holds no file: drop a ROM file (.nes)." +
            (opening.reading ? ` ${opening.reading} is still being read, and opens when it is.` : ""));
        return;
    }
    const items = [...(event.dataTransfer.items ?? [])].filter((item) => item.kind === "file");
    const folders = items.map((item) => item.webkitGetAsEntry?.()?.isDirectory === true);
    open(files, folders);
});

page.showState();
session.lister.warm();
ui.file.disabled = false;
document.getElementById("not-started").remove();
