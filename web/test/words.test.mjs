// The page's words about files, in node: sizes, names, and a file name as a
// word of a shell's command line, checked by a real shell.
//
// usage: node --test web/test/words.test.mjs
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import { asmName, baseName, bytes, count, roundSize, shellWord } from "../words.js";

test("sizes and counts are written as people read them", () => {
    assert.equal(count(1933840), "1,933,840");
    assert.equal(bytes(1), "1 byte");
    assert.equal(bytes(58292), "58,292 bytes");
    assert.equal(roundSize(16 * 1024 * 1024), "16 MiB");
    assert.equal(roundSize(40 * 1024), "40 KiB");
    assert.equal(roundSize(1000), "1,000 bytes");
});

test("the listing's file name drops the last extension only", () => {
    assert.equal(asmName("game.nes"), "game.asm");
    assert.equal(asmName("game.v1.nes"), "game.v1.asm");
    assert.equal(baseName(".nes"), ".nes");
    assert.equal(asmName("README"), "README.asm");
});

// The shell, given the word as a script would be, prints back the name it
// was given: the word names that file and no other. dash, a plain POSIX
// shell, too, for every name but one that ends in a newline ($'...' is
// newer than dash).
test("a file name is one word the shell takes literally, whatever it holds", () => {
    const names = ["plain.nes", "a b.nes", "a\nb.nes", "tab\there.nes", "cr\r.nes", "it's.nes", "$(touch PWNED).nes",
        "back\\slash\n.nes", "\u0001bell\u007f.nes", "-n.nes", "über.nes", "*.nes",
        "100%d\n'q'.nes", "ends in a newline\n"];
    for (const name of names) {
        const word = shellWord(name);
        assert.ok(!/[\n\t\r]/.test(word), `${JSON.stringify(word)} holds no character a selection would change`);
        const expected = name.startsWith("-") ? `./${name}` : name;
        for (const shell of name.endsWith("\n") ? ["bash"] : ["bash", "dash"]) {
            const printed = execFileSync(shell, ["-c", `printf '%s' ${word}`], { encoding: "utf8" });
            assert.equal(printed, expected, `${shell}: ${JSON.stringify(name)} as ${word}`);
        }
    }
});
