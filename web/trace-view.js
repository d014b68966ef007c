// The panel of the code traced from the vectors: a control for each vector,
// the map of PRG (a strip, one column to an equal share of its bytes, each
// drawn as code, data and unknown in proportion, with the part shown marked
// under it, and the same in words), the moves through it, the files
// kovrel-map writes, and the references to the selected line. It writes
// only its own panel and list; what a control does is the page's (`act`).
import { hex, tracedLabel } from "./labels.js";
import { bytes, count } from "./words.js";

const vectorNames = { reset: "Reset", nmi: "NMI", irq: "IRQ" };
const kindWords = { vector: "the vector", call: "JSR", jump: "JMP", branch: "branch", table: "table entry",
    logged: "logged", run: "the run", hinted: "the hints" };

export class TraceView {
    // `act`: {showVector(entry), showPlace(offset), showData(offset,
    // address), move(kind, backwards),
    // save(which), saveNamed({name, bytes}, or null and why not), goTo(offset, what),
    // say(text)}.
    constructor(ui, session, act) {
        this.ui = ui;
        this.session = session;
        this.act = act;
        this.column = -1;  // the map's place under the keyboard, or -1
        ui.vectorButtons = { reset: ui.vectorReset, nmi: ui.vectorNmi, irq: ui.vectorIrq };
        for (const [name, button] of Object.entries(ui.vectorButtons)) {
            button.addEventListener("click", () => {
                const entry = this.trace?.entries.find((e) => e.name === name);
                if (entry) act.showVector(entry);
            });
        }
        ui.map.addEventListener("click", (event) => {
            const box = ui.map.getBoundingClientRect();
            this.column = Math.min(ui.map.width - 1, Math.floor((event.clientX - box.left) / box.width * ui.map.width));
            this.draw();
            act.showPlace(this.columnStart(this.column));
        });
        ui.map.addEventListener("keydown", (event) => this.mapKey(event));
        ui.previousCode.addEventListener("click", () => act.move("code", true));
        ui.nextCode.addEventListener("click", () => act.move("code", false));
        ui.nextUnknown.addEventListener("click", () => act.move("unknown", false));
        ui.saveInfo.addEventListener("click", () => act.save("info"));
        ui.saveCdl.addEventListener("click", () => act.save("cdl"));
        ui.saveMlb.addEventListener("click", () => act.save("mlb"));
        ui.saveNl.addEventListener("click", () => this.showNameLists());
        ui.saveTraced.addEventListener("click", () => act.save("listing"));
    }

    get trace() {
        return this.session.rom?.trace ?? null;
    }

    // The whole panel, for the ROM open.
    show() {
        const { ui } = this;
        const trace = this.trace;
        const parts = [ui.vectors, ui.map, ui.mapText, ui.mapMoves, ui.mapFiles, ui.hintsRow, ui.nlFiles];
        this.column = -1;
        if (!trace) {
            for (const part of parts) part.hidden = true;
            const failed = this.session.rom?.traceFailed;
            ui.traceText.textContent = failed ? `The code could not be traced from the vectors: ${failed}.`
                : this.session.rom ? "Tracing the code from the vectors once it is listed…"
                : "Once a ROM is listed, its code is traced from the reset, NMI and IRQ vectors, the way the CPU " +
                  "runs it, and shows here.";
            return;
        }
        for (const part of parts) part.hidden = false;
        if (trace.marks.length === 0) {
            for (const part of [ui.map, ui.mapText, ui.mapMoves]) part.hidden = true;
        }
        // The vectors show the lines kovrel-map lists, which come a moment later.
        for (const part of [ui.vectors, ui.mapFiles, ui.hintsRow]) part.hidden = !trace.files;
        ui.nlFiles.hidden = true;
        ui.nlFiles.replaceChildren();
        const counts = trace.counts();
        const share = (n) => (trace.marks.length ? ` (${Math.round(100 * n / trace.marks.length)}%)` : "");
        const failed = trace.failed ? ` The files could not be made: ${trace.failed}.` : "";
        // What kovrel-map warns of as it traces, as it says it.
        const warnings = (trace.files?.listing.message ?? "").split("\n")
            .filter((line) => line.startsWith("kovrel-map: warning: ")).map((line) => ` ${line}`).join("");
        ui.traceText.textContent = `${bytes(trace.marks.length)} of PRG: ${count(counts.code)} code${share(counts.code)}, ` +
            `${count(counts.data)} data${share(counts.data)}, ${count(counts.unknown)} unknown${share(counts.unknown)}, ` +
            `as kovrel-map traces it.${failed}${warnings}`;
        for (const [name, button] of Object.entries(ui.vectorButtons)) {
            const entry = trace.entries.find((e) => e.name === name);
            button.textContent = entry ? `${vectorNames[name]} $${hex(entry.target, 4)}` : vectorNames[name];
            button.disabled = !entry;
            button.title = !entry ? `The ${vectorNames[name]} vector is not in the PRG the file holds` : !entry.traced
                ? `The ${vectorNames[name]} vector at $${hex(entry.vector, 4)} points to $${hex(entry.target, 4)}, ` +
                  (entry.why ? `not trusted as code: ${entry.why}` : "where no code could be trusted")
                : `Show the code the ${vectorNames[name]} vector at $${hex(entry.vector, 4)} points to`;
        }
        this.draw();
    }

    // FCEUX's name lists, a file for each bank with a label and one for the
    // registers: a control to save each.
    showNameLists() {
        const { ui } = this;
        const lists = this.trace?.files?.nl;
        if (!lists) return;
        if (lists.status !== 0) {
            this.act.saveNamed(null, lists.message);
            return;
        }
        ui.nlFiles.replaceChildren(...lists.files.map((file) => {
            const button = document.createElement("button");
            button.type = "button";
            button.textContent = file.name;
            button.addEventListener("click", () => this.act.saveNamed(file));
            return button;
        }));
        ui.nlFiles.hidden = false;
        ui.nlFiles.querySelector("button")?.focus();
        this.act.say(`kovrel-map --nl writes ${lists.files.length} name list${lists.files.length === 1 ? "" : "s"} ` +
            "for FCEUX, to keep beside the ROM: save each.");
    }

    // Puts the map's place on the column that holds file offset `offset`.
    markOffset(offset) {
        const trace = this.trace;
        if (!trace || trace.marks.length === 0) return;
        const width = this.ui.map.width;
        let column = Math.floor((offset - trace.prgStart) * width / trace.marks.length);
        while (column + 1 < width && this.columnStart(column + 1) <= offset) ++column;
        this.column = Math.max(0, Math.min(width - 1, column));
        this.draw();
    }

    // The file offset of the first byte of map column `column`.
    columnStart(column) {
        const trace = this.trace;
        return trace.prgStart + Math.floor(column * trace.marks.length / this.ui.map.width);
    }

    draw() {
        const { ui } = this;
        const trace = this.trace;
        if (!trace || trace.marks.length === 0) return;
        const map = ui.map;
        const context = map.getContext("2d");
        const style = getComputedStyle(map);
        const colours = { code: style.getPropertyValue("--map-code").trim(),
            data: style.getPropertyValue("--map-data").trim() };
        const unknown = style.getPropertyValue("--map-unknown").trim();
        const accent = style.getPropertyValue("--accent").trim();
        context.clearRect(0, 0, map.width, map.height);
        const bar = map.height - 4;
        const shares = trace.shares(map.width);
        for (let x = 0; x < map.width; ++x) {
            const from = this.columnStart(x);
            const size = this.columnStart(x + 1) - from;
            // A PRG smaller than the map: a column of no bytes of its own
            // shows the byte it starts at.
            const kind = size === 0 ? trace.kindAt(from) : null;
            const code = size === 0 ? Number(kind === "code") : shares[2 * x];
            const data = size === 0 ? Number(kind === "data") : shares[2 * x + 1];
            const codeHeight = Math.round(bar * code / Math.max(1, size));
            const dataHeight = Math.round(bar * data / Math.max(1, size));
            context.fillStyle = unknown;
            context.fillRect(x, 0, 1, bar);
            context.fillStyle = colours.data;
            context.fillRect(x, bar - codeHeight - dataHeight, 1, dataHeight);
            context.fillStyle = colours.code;
            context.fillRect(x, bar - codeHeight, 1, codeHeight);
        }
        // Where the listing shown lies.
        const shown = this.shownRange();
        if (shown) {
            const x0 = Math.floor((shown.from - trace.prgStart) / trace.marks.length * map.width);
            const x1 = Math.ceil((shown.to - trace.prgStart) / trace.marks.length * map.width);
            context.fillStyle = accent;
            context.fillRect(Math.max(0, x0), bar + 1, Math.max(1, Math.min(map.width, x1) - Math.max(0, x0)), 3);
        }
        if (this.column >= 0) {
            context.strokeStyle = accent;
            context.strokeRect(this.column + 0.5, 0.5, 1, bar - 1);
        }
        map.setAttribute("role", "img");
        map.setAttribute("aria-label", `Map of PRG: green is code, orange data, grey unknown. ${this.placeWords()}`);
        ui.mapText.textContent = this.placeWords();
    }

    // The file offsets the listing shown covers, or null.
    shownRange() {
        const listing = this.session.listing;
        const range = listing?.labelled();
        if (!range) return null;
        const first = listing.placeOf(range.first);
        const last = listing.placeOf(range.last);
        return { from: first.at, to: last.at + last.bytes };
    }

    placeWords() {
        const trace = this.trace;
        const shown = this.shownRange();
        let words = shown && shown.to > trace.prgStart && shown.from < trace.prgEnd
            ? `The listing shown covers file offsets ${count(shown.from)} to ${count(shown.to - 1)}.`
            : "The listing shown is not in PRG.";
        if (this.column >= 0) {
            const from = this.columnStart(this.column);
            const to = this.columnStart(this.column + 1);
            const kinds = new Set();
            for (let at = from; at < Math.max(to, from + 1); ++at) kinds.add(trace.kindAt(at));
            words += ` Map place ${this.column + 1} of ${this.ui.map.width}: file offsets ${count(from)} to ` +
                `${count(Math.max(to, from + 1) - 1)}, ${[...kinds].join(" and ")}; Enter shows it.`;
        }
        return words;
    }

    mapKey(event) {
        const width = this.ui.map.width;
        const moves = { ArrowLeft: -1, ArrowRight: 1, PageUp: -16, PageDown: 16 };
        if (event.key in moves) {
            this.column = Math.max(0, Math.min(width - 1, (this.column < 0 ? 0 : this.column) + moves[event.key]));
        } else if (event.key === "Home") {
            this.column = 0;
        } else if (event.key === "End") {
            this.column = width - 1;
        } else if ((event.key === "Enter" || event.key === " ") && this.column >= 0) {
            event.preventDefault();
            this.act.showPlace(this.columnStart(this.column));
            return;
        } else {
            return;
        }
        event.preventDefault();
        this.draw();
    }

    // A table of addresses: where each of its entries sends the CPU, as
    // links to choose from.
    showTable(table) {
        const { ui } = this;
        const targets = this.trace.targetsOf(table);
        ui.referencesText.textContent = `Inside an address table at $${hex(table.address, 4)} (${bytes(table.size)}), ` +
            `as the trace read it: ${targets.length} entr${targets.length === 1 ? "y goes" : "ies go"} to traced code.`;
        ui.referencesList.replaceChildren(...targets.map((r) => {
            const item = document.createElement("li");
            const button = document.createElement("button");
            button.type = "button";
            button.textContent = `$${hex(r.address, 4)}, ${tracedLabel(r.to)} (entry at ${tracedLabel(r.from)})`;
            button.addEventListener("click", () => this.act.goTo(r.to));
            item.append(button);
            return item;
        }));
    }

    // For the line at `place` ({at, bytes}, or null), in the selection panel:
    // the places that reach it, where it is a traced instruction, or the
    // entries of the table it is in; and the data it reads, or the traced
    // instructions that read it. Each place a link; nothing the trace does
    // not know.
    showReferences(place) {
        const { ui } = this;
        const lists = [ui.references, ui.reads];
        const focused = lists.some((list) => list.contains(document.activeElement));
        this.showReads(place);
        this.showReached(place ? place.at : null);
        // A link taken from the keyboard is rebuilt under the focus: the
        // focus goes to the line it led to, not to the page's body.
        const active = document.activeElement;
        const lost = !active || active === document.body ||
            (lists.some((list) => list.contains(active)) && active.closest("[hidden]"));
        if (focused && lost) ui.listing.focus();
    }

    showReads(place) {
        const { ui } = this;
        const trace = this.trace;
        ui.reads.hidden = true;
        if (!place || !trace) return;
        const link = (text, offset, what) => {
            const item = document.createElement("li");
            const button = document.createElement("button");
            button.type = "button";
            button.textContent = text;
            button.addEventListener("click", () => this.act.goTo(offset, what));
            item.append(button);
            return item;
        };
        const reader = (r) => link(`${tracedLabel(r.from)} (reads $${hex(r.address, 4)})`, r.from, "The instruction");
        const readers = (n) => `${count(n)} traced instruction${n === 1 ? "" : "s"}`;
        if (trace.instructionAt(place.at)) {
            const reads = trace.readsFrom(place.at);
            if (reads.length === 0) return;
            const items = [];
            for (const read of reads) {
                const data = document.createElement("li");
                const button = document.createElement("button");
                button.type = "button";
                button.textContent = `$${hex(read.address, 4)}, ${tracedLabel(read.to)} (the data)`;
                button.addEventListener("click", () => this.act.showData(read.to, read.address));
                data.append(button);
                items.push(data);
                items.push(...trace.readersOf(read.to).filter((r) => r.from !== place.at).map(reader));
            }
            const others = items.length - reads.length;
            ui.readsText.textContent = `It reads ROM as data at ${reads.map((r) => `$${hex(r.address, 4)}`).join(" and ")}` +
                (others === 0 ? "; no other traced instruction reads there."
                    : `; ${count(others)} other traced instruction${others === 1 ? " reads" : "s read"} there.`);
            ui.readsList.replaceChildren(...items);
            ui.reads.hidden = false;
            return;
        }
        const found = trace.readersOf(place.at, place.at + place.bytes);
        if (found.length === 0) return;
        ui.readsText.textContent = `${readers(found.length)} read${found.length === 1 ? "s" : ""} this line's bytes as data.`;
        ui.readsList.replaceChildren(...found.map(reader));
        ui.reads.hidden = false;
    }

    // The places that reach the instruction at file offset `offset`, or the
    // entries of the table that holds it.
    showReached(offset) {
        const { ui } = this;
        const trace = this.trace;
        const instruction = offset === null || !trace ? null : trace.instructionAt(offset);
        const table = !instruction && offset !== null && trace ? trace.tableHolding(offset) : null;
        ui.references.hidden = !instruction && !table;
        if (table) {
            this.showTable(table);
            return;
        }
        if (!instruction) return;
        const found = trace.referencesTo(offset);
        const calls = found.filter((r) => r.kind === "call").length;
        const places = (n) => `${count(n)} place${n === 1 ? "" : "s"}`;
        const name = trace.nameAt(offset);
        ui.referencesText.textContent = (name ? `${name}: ` : "") + (found.length === 0
            ? "Traced code, reached from the code just before it; nothing else calls, jumps or branches here."
            : calls > 0
                ? `A routine called from ${places(calls)}` +
                  (found.length > calls ? `; ${places(found.length)} reach it in all.` : ".")
                : `${places(found.length)} reach${found.length === 1 ? "es" : ""} this instruction.`);
        // Where it goes itself, when that is through a table of addresses.
        const through = trace.dispatchesFrom(offset);
        if (through.length > 0) {
            const entries = through.reduce((n, d) => n + d.targets.length, 0);
            ui.referencesText.textContent += ` It goes where the table${through.length === 1 ? "" : "s"} of addresses at ` +
                `${through.map((d) => `$${hex(d.table.address, 4)}`).join(" and ")} send${through.length === 1 ? "s" : ""} ` +
                `it: Follow offers ${entries === 1 ? "its entry" : `the ${count(entries)} entries`}.`;
        }
        ui.referencesList.replaceChildren(...found.map((r) => {
            const item = document.createElement("li");
            if (r.kind === "vector") {
                item.textContent = `the ${vectorNames[trace.entries.find((e) => e.offset === r.to)?.name] ?? ""} ` +
                    `vector at file offset ${count(r.from)}`;
                return item;
            }
            const button = document.createElement("button");
            button.type = "button";
            const from = trace.nameAt(r.from);
            button.textContent = `${tracedLabel(r.from)} (${kindWords[r.kind]}${from ? `, ${from}` : ""})`;
            button.addEventListener("click", () => this.act.goTo(r.from));
            item.append(button);
            return item;
        }));
    }
}
