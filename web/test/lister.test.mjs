// The runs of the core, on their own, in node: workers written out by hand
// that answer as they are told, to see which runs a new one ends.
//
// usage: node --test web/test/lister.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { Lister } from "../lister.js";

// A worker that keeps what it is sent, and answers when the test says.
class FakeWorker {
    constructor(all) {
        this.sent = [];
        this.ended = false;
        all.push(this);
    }

    postMessage(message) {
        this.sent.push(message);
    }

    terminate() {
        this.ended = true;
    }

    answer(data) {
        this.onmessage({ data: { run: this.sent.at(-1).run, ...data } });
    }
}

function made() {
    const workers = [];
    return { workers, lister: new Lister(() => new FakeWorker(workers)) };
}

const heard = () => {
    const said = [];
    const on = {};
    for (const what of ["header", "progress", "lines", "trace", "files", "done", "failed"]) on[what] = () => said.push(what);
    return { said, on };
};

test("a ROM opened while the last one's trace runs ends that trace at once, not after it", () => {
    const { workers, lister } = made();
    const first = heard();
    lister.list(new Uint8Array(32), { skipHeader: false, name: "a.nes", trace: true }, first.on);
    workers[0].answer({ type: "done", status: 0, message: "" });
    assert.deepEqual(first.said, ["done"]);
    // The listing is done; the trace is what the worker is on.
    const second = heard();
    lister.list(new Uint8Array(32), { skipHeader: false, name: "b.nes", trace: true }, second.on);
    assert.equal(workers[0].ended, true, "the worker busy with the last trace is ended");
    const worker = workers.find((w) => w.sent.length > 0 && !w.ended);
    assert.equal(worker.sent.at(-1).name, "b.nes");
    worker.answer({ type: "done", status: 0, message: "" });
    worker.answer({ type: "trace", trace: {} });
    worker.answer({ type: "files", files: {} });
    assert.deepEqual(second.said, ["done", "trace", "files"]);
    assert.deepEqual(first.said, ["done"], "nothing of the ended trace reaches the first ROM");
});

test("a part listed on while the trace runs waits for it, and the trace still comes", () => {
    const { workers, lister } = made();
    const rom = heard();
    lister.list(new Uint8Array(32), { skipHeader: false, name: "a.nes", trace: true }, rom.on);
    workers[0].answer({ type: "done", status: 1, message: "" });
    const part = heard();
    lister.list(new Uint8Array(32), { skipHeader: true, name: "a.nes", shift: 3 }, part.on);
    assert.equal(workers[0].ended, false);
    assert.equal(workers[0].sent.length, 2, "the part goes to the same worker, after the trace");
    // The worker answers in order: the first run's trace, then the part.
    workers[0].onmessage({ data: { run: workers[0].sent[0].run, type: "trace", trace: {} } });
    workers[0].onmessage({ data: { run: workers[0].sent[0].run, type: "files", files: {} } });
    workers[0].answer({ type: "done", status: 0, message: "" });
    assert.deepEqual(rom.said, ["done", "trace", "files"]);
    assert.deepEqual(part.said, ["done"]);
});
