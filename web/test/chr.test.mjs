// The CHR pages as the page lays them out, in node, from headers as the core
// reads them: where they start (after a trainer and the PRG), how many the
// header gives, and what a short file lacks.
//
// usage: node --test web/test/chr.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { chrLayout } from "../chr.js";

test("the CHR pages start after the trainer and the PRG, and a short file lacks the rest", () => {
    const cases = [
        // header, file length: pages, start, promised, held, missing
        [{ chrBytes: 8192, chrStart: 16 + 16384 }, 16 + 16384 + 8192, [1, 16400, 8192, 8192, 0]],
        [{ chrBytes: 8192, chrStart: 528 + 16384 }, 528 + 16384 + 8192, [1, 16912, 8192, 8192, 0]],
        [{ chrBytes: 16384, chrStart: 16 + 32768 }, 16 + 32768 + 10000, [2, 32784, 16384, 10000, 6384]],
        [{ chrBytes: 8192, chrStart: 16 + 32768 }, 100, [1, 32784, 8192, 0, 8192]],
        [{ chrBytes: 0, chrStart: 16 + 16384 }, 16 + 16384, [0, 16400, 0, 0, 0]],
    ];
    for (const [header, length, [pages, start, promised, held, missing]] of cases) {
        assert.deepEqual(chrLayout(header, length), { pages, start, promised, held, missing },
            `${header.chrBytes} bytes from ${header.chrStart}, a file of ${length}`);
    }
});
