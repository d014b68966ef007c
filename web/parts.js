// The parts of the listing: List on past the byte that stopped a part,
// Part before, the banner over the part shown, and the command lines that
// print each part, as the page names its file.
import { asmName, baseName, count, shellWord } from "./words.js";

export class Parts {
    // `page`: the page view (page-view.js).
    constructor(session, page, say) {
        this.session = session;
        this.page = page;
        this.say = say;
    }

    // The command line that prints part `index` byte for byte: the header,
    // then the file from the part's first byte on, listed with -s.
    partCommand(index) {
        const { session } = this;
        const name = session.rom.name;
        return `{ head -c 16 ${shellWord(name)}; tail -c +${session.parts[index].start + 1} ${shellWord(name)}; } ` +
            `| kovrel -s /dev/stdin > ${shellWord(this.fileName(index))}`;
    }

    // The listing's file name: NAME.asm, NAME-s.asm for the listing made
    // with -s, and NAME-from-N.asm for a part listed on from byte N (counted
    // from 1, as tail -c counts).
    fileName(index) {
        const { session } = this;
        const start = session.parts[index]?.start ?? 16;
        if (start !== 16) return `${baseName(session.rom.name)}-from-${start + 1}.asm`;
        return session.skipHeader ? `${baseName(session.rom.name)}-s.asm` : asmName(session.rom.name);
    }

    // The command line that writes the listing of part `index` as its file.
    listingCommand(index) {
        const { session } = this;
        if (index > 0) return this.partCommand(index);
        return `kovrel ${session.skipHeader ? "-s " : ""}${shellWord(session.rom.name)} > ${shellWord(this.fileName(0))}`;
    }

    // The command line that writes the traced code as the page has it.
    traceCommand() {
        const name = this.session.rom.name;
        return `kovrel-map --listing ${shellWord(name)} > ${shellWord(`${baseName(name)}-traced.asm`)}`;
    }

    // The banner: which part is shown, and the command that prints it.
    showBanner() {
        const { session, page } = this;
        const index = session.part;
        const region = session.region;
        if (region) {
            const from = session.regionWhy ? `The code from ${session.regionWhy}, in the code traced from`
                : "The code traced from";
            page.showPart(`${from} ${region.how}: ${count(region.listing.lineCount - 1)} instructions, ` +
                "each line as the whole listing has it at its place; these are the lines of ", this.traceCommand());
            return;
        }
        if (index === 0) {
            page.showPart(null);
            return;
        }
        const { start, toCode } = session.parts[index];
        page.showPart(`Part ${index + 1}, listed on from file offset ${count(start)} (counted from 0, as the page counts; ` +
            `tail -c counts from 1, so +${start + 1} below), ` +
            (toCode ? `where the traced code goes on after the byte that stopped part ${index}`
                : `the byte after the one that stopped part ${index}`) +
            ". Its labels count from there, as this command prints them: ",
        this.partCommand(index));
    }

    // Lists on from the byte after the one that stopped the part shown, or
    // with `toCode` from the first byte of traced code at or after it, past
    // what the trace knows as data or reached by no path.
    listOn(toCode = false) {
        const { session } = this;
        if (!session.ready || session.region) return;
        const stop = session.stopOffset(session.part);
        if (stop < 0) {
            this.say("This part ends where the file does: there is nothing to list on.");
            return;
        }
        const after = stop + 1;
        const trace = session.rom.trace;
        const nextCode = trace && trace.kindAt(after) !== "code" ? trace.nextStretch(after, "code") : after;
        if (toCode && !trace) {
            this.say("The code is not traced yet, so where it goes on is not known: N lists on from the byte after.");
            return;
        }
        if (toCode && nextCode < 0) {
            this.say(`No traced code lies past file offset ${count(after)}: N lists on from the byte after the one ` +
                `that stopped part ${session.part + 1}.`);
            return;
        }
        const from = toCode ? nextCode : after;
        const next = session.part + 1;
        if (session.parts[next]?.start === from) {
            session.turnTo(next);
            this.say(`Part ${next + 1}, from file offset ${count(from)}.`);
            return;
        }
        const skipped = from - after;
        let words = toCode && skipped > 0
            ? `Listing on from file offset ${count(from)}, where the traced code goes on: the ${count(skipped)} ` +
                `byte${skipped === 1 ? "" : "s"} after the one that stopped part ${session.part + 1} are data or ` +
                "reached by no path."
            : `Listing on from file offset ${count(after)}, the byte after the one that stopped part ${session.part + 1}.`;
        if (!toCode && trace && nextCode > after) {
            words += ` The trace has no code there: Shift+N lists on from where it goes on, file offset ${count(nextCode)}.`;
        }
        this.say(words);
        window.kovrelTimes = { chosen: performance.now() };
        session.listOn(from, from !== after);
    }

    before() {
        const { session } = this;
        if (session.region && session.ready) {
            session.turnTo(session.part);
            this.say(`Part ${session.part + 1}, the listing the traced code was shown over.`);
            return;
        }
        if (!session.ready || session.part === 0) return;
        session.turnTo(session.part - 1);
        this.say(`Part ${session.part + 1}, from file offset ${count(session.parts[session.part].start)}.`);
    }
}
