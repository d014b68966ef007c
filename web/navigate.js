// Follow, Jump to and Back: where a line, a label or an address leads, in
// whichever part or region of traced code holds it, or the words that say
// why it leads nowhere. It touches no page: it moves the session, and says,
// selects and offers banks through `show`.
import { bankSize, branchPlaces, placesOf, transferOf } from "./flow.js";
import { parseAddress } from "./listing.js";
import { cpuHint, hex, labelIn, labelText, printable, tracedLabel } from "./labels.js";
import { bytes, count } from "./words.js";

export class Navigator {
    // `show`: {say(text), selectLine(line), showChoices([{text, choose}]),
    // focusListing(), cursor(): the selected line, or -1}.
    constructor(session, show) {
        this.session = session;
        this.show = show;
        // Set while a bank is being chosen, so that the move it makes does
        // not withdraw the choices it came from before they are done with.
        this.choosing = false;
    }

    say(text) {
        this.show.say(text);
    }

    labelOf(part, offset) {
        return labelIn(this.session, part, offset);
    }

    // Jump to: `typed` is a label ([PP:OOOO], PP:OOOO, OOOO) or a CPU
    // address ($OOOO, cpu OOOO).
    jump(typed) {
        const { session } = this;
        if (!session.listing) return;
        const address = parseAddress(typed);
        if (!address) {
            this.say(`“${typed}” is no label or address: write a label as [PP:OOOO], PP:OOOO or OOOO, or an address ` +
                "the CPU sees as $OOOO or cpu OOOO, in hexadecimal.");
            return;
        }
        if (address.cpu !== undefined) {
            this.goToCpu(address.cpu, `$${hex(address.cpu, 4)}`, false);
            return;
        }
        if (!printable(address)) {
            this.say(`No line has the label ${labelText(address)}: each page after page 00 runs from 0001 to FFFF.`);
            return;
        }
        const listing = session.listing;
        const offset = listing.offsetOf(address);
        const found = listing.lineHolding(offset);
        // Traced code holds what the listing shown does not: show it there.
        if (found?.line === undefined && session.rom.trace?.regionHolding(offset)) {
            this.goToOffset(offset, () => labelText(address), false);
            return;
        }
        if (!found) {
            this.say("This listing has no labelled lines to jump to.");
            return;
        }
        if (found.before) {
            this.say(`No line covers ${labelText(address)}: the listing starts at ${found.first.label}, ` +
                (session.part === 0 ? "the first byte after the header."
                    : `file offset ${count(found.first.at)}, where part ${session.part + 1} starts.`));
            return;
        }
        if (found.after) {
            this.say(`No line covers ${labelText(address)}: the listing ends with the instruction at ${found.last.label}, ` +
                `file offset ${count(found.last.at)}.${cpuHint(session.rom.header, listing, address)}`);
            return;
        }
        this.show.selectLine(found.line);
        const place = listing.placeOf(found.line);
        this.say(place.at === offset ? "" : `${labelText(address)} is inside the instruction at ${place.label}.`);
    }

    // Selects the line that starts at file offset `offset`, in whichever
    // part holds it, or says why none does. `what(part)` names the target in
    // the words, by its label in that part, or in the part shown (-1).
    goToOffset(offset, what, remember) {
        const { session } = this;
        const found = session.findOffset(offset);
        if (found?.line !== undefined) {
            if (remember) session.remember(this.show.cursor());
            session.showPlace(found);
            this.show.selectLine(found.line);
            const elsewhere = found.region ? " of the code traced from " + found.region.how
                : found.part === 0 && session.parts.length === 1 ? "" : ` of part ${found.part + 1}`;
            this.say(`${what(found.region ? 0 : found.part)}: line ${count(found.line + 1)}${elsewhere}.` +
                `${remember ? " Back returns." : ""}`);
            return;
        }
        if (found) {
            const why = found.region ? ` of the code traced from ${found.region.how}, so no line starts at it.`
                : "): the listing decoded through data there, so no line starts at it.";
            this.say(`${what(found.region ? 0 : found.part)} is file offset ${count(offset)}, inside the instruction at ` +
                `${found.inside.label} (file offset ${count(found.inside.at)}${found.region ? ")" : ""}${why}`);
            return;
        }
        this.say(this.nowhere(offset, what(-1)));
    }

    // Why no line of any part, nor traced code, starts at file offset `offset`.
    nowhere(offset, name) {
        const { session } = this;
        const length = session.rom.bytes.length;
        if (offset >= length) return `${name} would be file offset ${count(offset)}, past the end of the file (${bytes(length)}).`;
        if (offset < 0) return `${name} would be ${count(-offset)} byte${offset === -1 ? "" : "s"} before the start of the file.`;
        if (offset < 16) return `${name} would be file offset ${count(offset)}, inside the 16-byte header.`;
        const stopped = session.parts.findIndex((_, i) => session.stopOffset(i) === offset);
        if (stopped >= 0) {
            return `${name} is file offset ${count(offset)}, the byte that stopped part ${stopped + 1}: it is no documented opcode.`;
        }
        const last = session.parts.length - 1;
        const range = session.parts[last].listing.labelled();
        const end = range ? session.parts[last].listing.placeOf(range.last) : null;
        return `${name} is file offset ${count(offset)}, past the end of the listing` +
            (end ? `, which ends with the instruction at ${end.label}, file offset ${count(end.at)}` : "") +
            (session.stopOffset(last) >= 0 ? ". List on lists on from the byte after the one that stopped it." : ".");
    }

    // Goes where the CPU address `address` is in the file, as the header's
    // mapper places it; where banks switch, offers each bank that has a
    // line starting at that place, or goes to the one bank that has.
    goToCpu(address, what, remember) {
        this.goToPlaces(placesOf(this.session.rom.header, address), what, remember);
    }

    // Goes to one of `places` (placesOf()), or offers them.
    goToPlaces(places, what, remember) {
        const { session } = this;
        const header = session.rom.header;
        const name = typeof what === "function" ? what(-1) : what;
        this.show.showChoices([]);
        if (places.below) {
            this.say(`${name} is not in the PRG ROM: below $8000 the CPU sees its RAM, the PPU's and APU's registers ` +
                "and the cartridge's own RAM.");
            return;
        }
        if (header.prgBytes === 0) {
            this.say(`${name} is not in the PRG ROM: the header gives this ROM no PRG at all.`);
            return;
        }
        if (places.offsets.length === 0) {
            this.say(`${name} is not in the file: it holds less PRG than the header says.`);
            return;
        }
        if (!places.banked) {
            this.goToOffset(places.offsets[0].offset, (part) => (typeof what === "function" ? what(part) : what), remember);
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
            this.say(`${text} No line listed so far starts at its place in any bank.`);
            return;
        }
        if (banks.length === 1) {
            const [only] = banks;
            this.goToOffset(only.offset,
                () => `${name} in bank ${only.bank}, the one bank with a line starting at its place`, remember);
            return;
        }
        this.say(`${text} ${banks.length} banks have a line starting at its place: choose.`);
        this.offer(banks.map((place) => ({
            text: `Bank ${place.bank}: ${place.found.region ? tracedLabel(place.offset) : this.labelOf(place.found.part, place.offset)}` +
                (place.found.region ? " in traced code"
                    : place.found.part === session.part ? "" : ` in part ${place.found.part + 1}`) +
                `, file offset ${count(place.offset)}`,
            to: place.offset,
            name: `${name} in bank ${place.bank}`,
        })), remember);
    }

    // Offers `choices` ({text, to: file offset, name}), each going there.
    offer(choices, remember) {
        this.show.showChoices(choices.map((choice) => ({
            text: choice.text,
            choose: () => {
                this.show.showChoices([]);
                this.choosing = true;
                this.goToOffset(choice.to, () => choice.name, remember);
                this.choosing = false;
                this.show.focusListing();
            },
        })));
    }

    // Offers the traced code each entry of the tables a JMP ($hhhh) or an
    // RTS goes through sends the CPU to, as a choice.
    followTables(dispatched) {
        const targets = dispatched.flatMap(({ table, targets }) => targets.map((r, i) => ({ table, entry: i + 1, ...r })));
        const nameOf = (target) => `Entry ${target.entry} of the table at $${hex(target.table.address, 4)}, ` +
            `$${hex(target.address, 4)}`;
        if (targets.length === 1) {
            this.goToOffset(targets[0].to, () => nameOf(targets[0]), true);
            return;
        }
        const one = dispatched.length === 1;
        const tables = dispatched.map(({ table }) => `$${hex(table.address, 4)}`).join(" and ");
        const what = dispatched[0].table.rts ? "This RTS goes" : "This indirect JMP goes";
        this.say(`${what} where the address table${one ? "" : "s"} at ${tables} send${one ? "s" : ""} ` +
            `it, as the trace read ${one ? "it" : "them"}: ${count(targets.length)} ` +
            `entr${targets.length === 1 ? "y" : "ies"} to choose from.`);
        this.offer(targets.map((target) => ({ text: `${nameOf(target)}: ${tracedLabel(target.to)}`, to: target.to,
            name: nameOf(target) })), true);
    }

    // Follow: where the selected line sends the CPU.
    follow() {
        const { session } = this;
        const line = this.show.cursor();
        if (!session.ready || line < 0) return;
        const place = session.listing.placeOf(line);
        const dispatched = place ? session.rom.trace?.dispatchesFrom(place.at) ?? [] : [];
        if (dispatched.length > 0) {
            this.followTables(dispatched);
            return;
        }
        const transfer = transferOf(session.listing.factOf(line));
        if (!transfer) {
            this.say("Follow goes where a branch, JMP $hhhh or JSR $hhhh sends the CPU: select such a line.");
            return;
        }
        const shown = session.part;
        const branchName = (part, to) => `The branch's target, ${this.labelOf(part < 0 ? shown : part, to)}`;
        // Where the trace followed this instruction, it knows the place, bank and all.
        const known = session.rom.trace?.transfersFrom(place.at) ?? [];
        if (transfer.indirect !== undefined && known.length !== 1) {
            this.say(`JMP ($${hex(transfer.indirect, 4)}) goes where the two bytes at $${hex(transfer.indirect, 4)} ` +
                "point, which the program sets as it runs: it cannot be followed here.");
            return;
        }
        if (known.length === 1) {
            const to = known[0].to;
            // The reader's name for it, where there is one.
            const name = session.rom.trace.nameAt(to);
            const named = name ? ` (${name})` : "";
            const what = transfer.branch !== undefined ? (part) => branchName(part, to) + named
                : () => `${transfer.mnemonic}'s target, $${hex(transfer.jump ?? known[0].address, 4)}${named}`;
            this.goToOffset(to, what, true);
            return;
        }
        if (transfer.branch !== undefined) {
            const taken = branchPlaces(session.rom.header, place.at, transfer.branch);
            if (!taken) {
                // Outside PRG the CPU never runs it: the bytes the offset counts.
                const target = place.at + 2 + transfer.branch;
                this.goToOffset(target, (part) => branchName(part, target), true);
                return;
            }
            // Named by its label in the part that holds it, where it is one place.
            const one = taken.places.offsets?.length === 1 && !taken.places.banked ? taken.places.offsets[0].offset : -1;
            this.goToPlaces(taken.places, (part) => (one < 0 ? `The branch's target, $${hex(taken.address, 4)}`
                : branchName(part, one)), true);
            return;
        }
        this.goToCpu(transfer.jump, `${transfer.mnemonic}'s target, $${hex(transfer.jump, 4)}`, true);
    }

    // Back: to the line the last Follow left.
    back() {
        const { session } = this;
        if (!session.ready) return;
        const place = session.takeBack();
        if (!place) return;
        this.show.showChoices([]);
        session.showPlace(place);
        this.show.selectLine(place.line);
        this.say(session.history.length > 0 ? `Back: ${session.history.length} more to go back.`
            : "Back where the first Follow started.");
    }

    // Shows the traced code that holds file offset `offset`, at its line,
    // even where the listing shown has a line there too: the trace's view of
    // it; `why`, words for a vector that points there, heads it where the
    // region starts elsewhere. False where no traced line starts there.
    showTraced(offset, words, why = null) {
        const { session } = this;
        const region = session.rom.trace.regionHolding(offset);
        const line = region && session.regionListing(region).lineHolding(offset)?.line;
        if (line === undefined || line === null) return false;
        session.remember(this.show.cursor());
        const within = why !== null && region.start !== offset;
        session.showPlace({ part: session.part, region, why: within ? why : null });
        this.show.selectLine(line);
        this.say(`${words}: line ${count(line + 1)} of the code traced from ${region.how}. Back returns.`);
        return true;
    }
}
