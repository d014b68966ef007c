// What the trace's panel does: show the code a vector points to, say what a
// place in the map of PRG is, and move to the next (or previous) traced
// code or unknown bytes.
import { count, bytes } from "./words.js";
import { hex, tracedLabel } from "./labels.js";

export class TraceActions {
    // `navigator`: Follow's (navigate.js), which shows traced code and
    // selects lines; `mark(offset)` puts the map's place on a byte.
    constructor(session, navigator, say, mark) {
        this.session = session;
        this.navigator = navigator;
        this.say = say;
        this.mark = mark;
    }

    // The data an instruction reads, at file offset `offset` ($`address` to
    // the CPU): its line where one listed starts there, else its place on
    // the map.
    showData(offset, address) {
        const name = `The data at $${hex(address, 4)}`;
        if (this.session.findOffset(offset)?.line !== undefined) {
            this.navigator.goToOffset(offset, () => `${name}, ${tracedLabel(offset)}`, true);
            return;
        }
        this.mark(offset);
        this.say(`${name} is file offset ${count(offset)}, ${tracedLabel(offset)}: no line listed so far starts there, ` +
            "as the straight listing decodes data as it comes. The map marks its place.");
    }

    showVector(entry) {
        const name = { reset: "Reset", nmi: "NMI", irq: "IRQ" }[entry.name];
        const points = `The ${name} vector at $${hex(entry.vector, 4)} points to $${hex(entry.target, 4)}`;
        if (entry.offset < 0) {
            this.say(`${points}, which is not in the PRG ROM.`);
            return;
        }
        if (!entry.traced || !this.session.rom.trace.regionHolding(entry.offset)) {
            // As kovrel-map -v says it, where the trace says why.
            this.say(`${points}, file offset ${count(entry.offset)}: ` + (entry.why ? `not trusted as code: ${entry.why}.`
                : "no code there could be trusted (it runs into an undocumented opcode, a BRK or data)."));
            return;
        }
        this.navigator.showTraced(entry.offset, `${points}, ${tracedLabel(entry.offset)}`,
            `the ${name} vector, $${hex(entry.target, 4)}`);
    }

    // What the map says of the byte at file offset `offset`: the code that
    // holds it, or what it is.
    showPlace(offset) {
        const kind = this.session.rom.trace.kindAt(offset);
        const where = `File offset ${count(offset)} (${tracedLabel(offset)})`;
        if (kind === "code" && this.navigator.showTraced(offset, `${where} is traced code`)) return;
        if (kind === "data") this.say(`${where} is data: the traced code reads it, or it is a table of addresses.`);
        else if (kind === "unknown") this.say(`${where} is unknown: no traced path reached it.`);
        else this.say(`${where} is traced code.`);
    }

    // The next (or previous) stretch of `kind` in PRG from the selected
    // line; `cursor`: that line, or -1.
    move(kind, backwards, cursor) {
        const { session, say } = this;
        const trace = session.rom.trace;
        const place = cursor >= 0 ? session.listing.placeOf(cursor) : null;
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
        if (kind === "code" && this.navigator.showTraced(at, stretch)) return;
        const found = session.findOffset(at);
        if (found?.line !== undefined && !found.region) {
            session.remember(cursor);
            session.showPlace(found);
            this.navigator.show.selectLine(found.line);
            say(`${stretch} no traced path reached: the line of part ${found.part + 1} that starts there. Back returns.`);
            return;
        }
        this.mark(at);
        say(`${stretch} no traced path reached; no line listed so far starts there. The map marks its place.`);
    }
}
