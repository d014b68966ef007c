// One listing run at a time. Starting a run disowns the one before: a
// worker still busy with it is ended, so it spends no more time, and each
// answer carries its run, so that none of an earlier run's can reach a
// later one. A worker that has finished its run is kept for the next.
import { startWorker } from "./start-worker.js";
import { Listing } from "./listing.js";

export class Lister {
    constructor(start = startWorker) {
        this.start = start;
        this.worker = null;
        this.runs = 0;
        this.busy = 0;  // the run the worker is on, or 0
        this.tracing = null;  // {run, on} of the run whose trace is to come
    }

    // Lists `rom` (a Uint8Array) as `kovrel [-s] NAME` would, into a
    // Listing whose labels stand `shift` bytes before its bytes in the file.
    // `on` has header(header) first, progress(share), lines(listing) as
    // lines come, trace(facts) and files(files, why none) after done where
    // `trace` asks for the trace, done(listing, {status, message, stop},
    // wasmMemory) and failed(why); none is called once another run has
    // started or this one is cancelled.
    list(rom, { skipHeader, name, shift = 0, trace = false, hints = null, added = null }, on) {
        this.cancel();
        // A trace still going is the last ROM's, or the same ROM's asked for
        // again: it is ended rather than waited for.
        if (trace && this.tracing) this.endWorker();
        const run = ++this.runs;
        if (!this.worker) this.worker = this.start();
        this.busy = run;
        const listing = new Listing(shift);
        const current = () => this.busy === run;
        // The trace comes after the run is done, and is taken even where a
        // later run has begun on the same worker (one ended sends nothing).
        if (trace) this.tracing = { run, on };
        this.worker.onmessage = (event) => {
            const answer = event.data;
            if (answer.type === "trace" || answer.type === "files") {
                if (answer.run !== this.tracing?.run) return;
                const tracing = this.tracing;
                if (answer.type === "trace") {
                    tracing.on.trace?.(answer.trace);
                } else {
                    this.tracing = null;  // all of it has come
                    tracing.on.files?.(answer.files, answer.message, answer);
                }
                return;
            }
            if (answer.run !== run || !current()) return;
            if (answer.type === "header") {
                on.header?.(answer.header);
            } else if (answer.type === "progress") {
                on.progress(answer.share);
            } else if (answer.type === "chunk") {
                listing.add(answer.bytes, answer.lineEnds, answer.lineFacts);
                on.lines(listing);
            } else if (answer.type === "done") {
                this.busy = 0;
                on.done(listing, { status: answer.status, message: answer.message, stop: answer.stop }, answer.wasmMemory);
            } else if (answer.type === "failed") {
                this.fail(answer.message, on);
            }
        };
        this.worker.onerror = (event) => {
            event.preventDefault();
            if (current()) this.fail(event.message || "the listing failed", on);
        };
        const bytes = rom.slice();
        this.worker.postMessage({ run, rom: bytes.buffer, skipHeader, name, trace, hints, added }, [bytes.buffer]);
        return run;
    }

    // Asks the worker, which keeps the trace of the ROM it traced last
    // (`rom`, a Uint8Array), for kovrel-map's files again with the reader's
    // `hints` (a hints file's text), and `added` ({name, text}, or null)
    // after them; `answer` gets the worker's answer (worker.js). False where
    // the worker is busy, or holds no trace: the ROM is to be opened again.
    hints(rom, hints, added, answer) {
        return this.ask("hints", rom, { hints, added }, answer);
    }

    // Asks the same worker for kovrel-map --source's folder as a .zip, with
    // the reader's `hints`; `answer` gets it (worker.js). False as hints()'s.
    source(rom, hints, answer) {
        return this.ask("source", rom, { hints }, answer);
    }

    // A request of `type` about the ROM traced last, to the worker that keeps it.
    ask(type, rom, what, answer) {
        if (!this.worker || this.busy || this.tracing) return false;
        const run = ++this.runs;
        this.busy = run;
        this.worker.onmessage = (event) => {
            if (event.data.type !== type || event.data.run !== run) return;
            this.busy = 0;
            answer(event.data);
        };
        const bytes = rom.slice();
        this.worker.postMessage({ type, run, rom: bytes.buffer, ...what }, [bytes.buffer]);
        return true;
    }

    // Starts a worker before it is needed, so that loading the core is not
    // part of the first run's wait.
    warm() {
        if (!this.worker) this.worker = this.start();
    }

    // Ends the run in progress, if any, without a word to it.
    cancel() {
        if (this.busy) this.endWorker();
    }

    // Ends whatever the worker is doing, and starts another for what comes.
    endWorker() {
        this.tracing = null;
        this.worker?.terminate();
        this.worker = null;
        this.busy = 0;
        this.warm();
    }

    fail(why, on) {
        this.tracing = null;
        this.worker?.terminate();
        this.worker = null;
        this.busy = 0;
        on.failed(why);
    }
}
