// The reader's names and comments: R names the selected line of traced
// code (or of data whose CPU address is known), ; comments it. They are kept as a hints file, the one kovrel-map
// --hints reads, in the browser for each ROM (by its checksum) across
// visits; the core writes every file the page offers with them, and the
// source beside the traced code shows them. The file can be saved, and a
// hints file, Mesen's labels or FCEUX's name lists opened, to add to it.
import { addressOf } from "./flow.js";
import { hex } from "./labels.js";

const storagePrefix = "kovrel-hints:";

// CRC-32, as zlib computes it.
const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
        let c = n;
        for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        table[n] = c >>> 0;
    }
    return table;
})();

export function crc32(bytes) {
    let crc = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
}

// Where the browser keeps a ROM's hints: its checksum and size.
export const storageKey = (bytes) => `${storagePrefix}${hex(crc32(bytes), 8)}-${bytes.length}`;

// A name ca65 takes; the core says the rest (an instruction's name, one given
// twice).
const nameShape = /^[A-Za-z_][A-Za-z0-9_]*$/;

export class Naming {
    // `ui`: {dialog, form, title, input, help, cancel, save, file};
    // `saveText(name, text)` saves a text file; `redraw()` draws the lines
    // again.
    constructor(session, view, ui, say, saveText, redraw) {
        Object.assign(this, { session, view, ui, say, saveText, redraw });
        this.asking = null;  // {kind, offset, place, address} while the dialog is open
        ui.form.addEventListener("submit", (event) => {
            event.preventDefault();
            this.answered();
        });
        ui.cancel.addEventListener("click", () => this.close());
        ui.dialog.addEventListener("close", () => {
            this.asking = null;
        });
    }

    // The hints kept for a ROM being opened, for the session to trace with.
    kept(bytes) {
        try {
            return localStorage.getItem(storageKey(bytes));
        } catch {
            return null;  // storage the browser does not allow
        }
    }

    keep(rom, text) {
        try {
            if (text) localStorage.setItem(storageKey(rom.bytes), text);
            else localStorage.removeItem(storageKey(rom.bytes));
        } catch {
            this.say("The browser keeps no storage for this page: the names are kept only until it is closed.");
        }
    }

    // The trace, or its files, came: the hints they were made with are kept,
    // and what of them was left out said, once.
    traced() {
        const rom = this.session.rom;
        if (!rom?.trace?.files || rom.hintsKept) return;
        rom.hintsKept = true;
        if (rom.hints !== undefined) this.keep(rom, rom.hints);
        const problems = rom.hintProblems ?? [];
        if (problems.length > 0)
            this.say(`Hints left out: ${problems.slice(0, 3).map((p) => `line ${p.line}: ${p.reason}`).join("; ")}` +
                `${problems.length > 3 ? `, and ${problems.length - 3} more` : ""}.`);
    }

    // The place the selection starts on, a traced instruction or a byte of
    // PRG whose CPU address is known: {offset, address, label (its name as
    // the source beside it gives it), place (as a hints file writes it)},
    // or null and a word why not.
    selected() {
        const { session, view } = this;
        const trace = session.rom?.trace;
        if (!trace?.files || view.cursor < 0 || !session.listing) {
            this.say(trace?.files ? "Select a line of traced code first." : "Names wait for the trace of the code.");
            return null;
        }
        const offset = session.listing.placeOf(view.cursor).at;
        const ins = trace.instructionAt(offset);
        if (!ins) {
            const address = this.dataAddress(offset);
            if (address === null) {
                this.say(trace.kindAt(offset) === null ? "Only a place in PRG can be named: this line's bytes are not in it."
                    : "The CPU address of this line's bytes is not known: their bank is switched and no traced code " +
                      "reads them. A hints file can name them, with their bank.");
                return null;
            }
            return { offset, address, label: "", place: this.placeOf(offset, address) };
        }
        const aside = session.listing.aside?.(view.cursor) ?? null;
        const label = aside?.match(/^\$[0-9A-F]{4} {2}([A-Za-z_][A-Za-z0-9_]*):/)?.[1] ?? "";
        return { offset, address: ins.address, label, place: this.placeOf(offset, ins.address) };
    }

    // Where the CPU sees the byte of PRG at file offset `offset`, which is no
    // traced instruction: as the code that reads it does, as a table the
    // trace read has it, or in the window that always holds its bank (the
    // mirror the trace runs in); null where none says.
    dataAddress(offset) {
        const { trace, header } = this.session.rom;
        if (trace.kindAt(offset) === null) return null;
        const read = trace.readersOf(offset)[0];
        if (read) return read.address;
        const table = trace.tableHolding(offset);
        if (table) return table.address + (offset - table.offset);
        const seen = addressOf(header, offset);
        return seen?.fixed ? seen.address : null;
    }

    // "$C0E1" where the window always holds its bank, else "05:$8000".
    placeOf(offset, address) {
        const { layout, prgStart } = this.session.rom.header;
        const window = (address - 0x8000) >> 13;
        const place = `$${hex(address, 4)}`;
        if (layout.fixed[window] >= 0) return place;
        const bank = Math.floor((offset - prgStart) / (layout.unitWindows * 8192));
        return `${hex(bank, 2)}:${place}`;
    }

    // R, or ; on the selected line.
    ask(kind) {
        const at = this.selected();
        if (!at) return;
        const { ui } = this;
        this.asking = { kind, ...at };
        const current = this.current(at.place, kind);
        ui.title.textContent = kind === "label" ? `Name for ${at.place}` : `Comment on ${at.place}`;
        ui.input.value = kind === "label" ? current ?? at.label : current ?? "";
        ui.help.textContent = kind === "label"
            ? "Letters, digits and _, not starting with a digit. Enter keeps it, Escape leaves it as it was."
            : "Any text on one line; empty takes the comment away. Enter keeps it, Escape leaves it as it was.";
        ui.dialog.showModal();
        ui.input.select();
    }

    // The name or comment the kept hints give a place, or null.
    current(place, kind) {
        let found = null;
        for (const line of (this.session.rom.hints ?? "").split("\n")) {
            const [k, p, ...rest] = line.trim().split(/\s+/);
            if (k === kind && p === place) found = rest.join(" ");
        }
        return found;
    }

    close() {
        this.ui.dialog.close();
        this.asking = null;
    }

    answered() {
        const asking = this.asking;
        if (!asking) return;
        const value = this.ui.input.value.trim();
        if (asking.kind === "label" && value !== "" && !nameShape.test(value)) {
            this.ui.help.textContent = `"${value}" is not a name: letters, digits and _, not starting with a digit.`;
            return;
        }
        this.close();
        const lines = (this.session.rom.hints ?? "").split("\n").filter((line) => {
            const [k, p] = line.trim().split(/\s+/);
            return line.trim() !== "" && !(k === asking.kind && p === asking.place);
        });
        if (value !== "") lines.push(`${asking.kind} ${asking.place} ${value}`);
        const what = asking.kind === "label"
            ? (value ? `Named ${asking.place} ${value}` : `The name of ${asking.place} is the trace's again`)
            : (value ? `Comment on ${asking.place} kept` : `The comment on ${asking.place} taken away`);
        this.change(lines.length > 0 ? `${lines.join("\n")}\n` : "", null, what);
    }

    // The hints are now `text`, with `added` ({name, text}) after them.
    change(text, added, what) {
        const { session } = this;
        const rom = session.rom;
        const asked = session.changeHints(text, added, (answer) => {
            if (session.rom !== rom) return;
            this.keep(rom, rom.hints);
            const problems = answer.problems ?? [];
            const said = problems.slice(0, 3).map((p) =>
                `${p.file === 0 ? "the page's hints" : added.name}, line ${p.line}: ${p.reason}`).join("; ");
            this.say(`${what}${answer.retrace ? ": the code is traced again with them" : ""}.` +
                (problems.length > 0 ? ` Left out: ${said}${problems.length > 3 ? `, and ${problems.length - 3} more` : ""}.` : ""));
            this.redraw();
        });
        if (!asked) this.say("The listing is still being made: name it once it is done.");
    }

    // A hints file, Mesen's labels or FCEUX's name lists, opened.
    async open(file) {
        const { session } = this;
        if (!session.rom?.trace?.files) {
            this.say(`${file.name} holds hints for a ROM: open the ROM first, and once its code is traced, ${file.name}.`);
            return;
        }
        const text = await file.text();
        this.change(session.rom.hints ?? "", { name: file.name, text }, `The hints in ${file.name} added`);
    }

    save() {
        const rom = this.session.rom;
        if (!rom?.hints) {
            this.say("No names or comments yet: R names the selected line of traced code, ; comments it.");
            return;
        }
        const name = `${rom.name.replace(/\.[^.]*$/, "")}.hints`;
        this.saveText(name, rom.hints);
        this.say(`Saved ${name}, the names and comments as kovrel-map --hints reads them.`);
    }
}
