// What a listing line does to the CPU's flow, read from its text, in node.
// Where an address lies in the file is the header's, from the core, and is
// tested with it (header.test.mjs).
//
// usage: node --test web/test/flow.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { transferOf } from "../flow.js";

test("a line's transfer is read from its text", () => {
    assert.deepEqual(transferOf("[00:8010]  D0 FE     BNE $FE"), { mnemonic: "BNE", branch: -2 });
    assert.deepEqual(transferOf("[00:8010]  10 10     BPL $10"), { mnemonic: "BPL", branch: 16 });
    assert.deepEqual(transferOf("[00:8000]  4C 23 C1  JMP $C123"), { mnemonic: "JMP", jump: 0xc123 });
    assert.deepEqual(transferOf("[00:8000]  20 00 80  JSR $8000    ;Jump to SubRoutine"), { mnemonic: "JSR", jump: 0x8000 });
    assert.deepEqual(transferOf("[00:8000]  6C FC FF  JMP ($FFFC)"), { mnemonic: "JMP", indirect: 0xfffc });
    assert.equal(transferOf("[00:8000]  AD 23 C1  LDA $C123"), null);
    assert.equal(transferOf("[00:8000]  4C 23 ??  JMP $??23"), null);
    assert.equal(transferOf("....Bad opcode...."), null);
});
