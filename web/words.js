// The words the page writes about files: sizes, the listing's file name,
// and a command line a user can paste into a POSIX shell as it stands.

// "22,248": every number the page writes for people, grouped by thousands.
export const count = (n) => n.toLocaleString("en");

// "1 byte", "58,292 bytes".
export function bytes(n) {
    return `${count(n)} byte${n === 1 ? "" : "s"}`;
}

// "16 MiB", "512 KiB", or the bytes where it is no whole number of either.
export function roundSize(n) {
    if (n >= 1 << 20 && n % (1 << 20) === 0) return `${count(n / (1 << 20))} MiB`;
    if (n >= 1 << 10 && n % (1 << 10) === 0) return `${count(n / (1 << 10))} KiB`;
    return bytes(n);
}

// NAME for NAME.nes: the name without its last extension.
export function baseName(name) {
    return name.replace(/\.[^./]*$/, "") || name;
}

// What `kovrel NAME.nes > NAME.asm` is called for NAME.nes.
export function asmName(name) {
    return `${baseName(name)}.asm`;
}

// `word` as one word of a POSIX shell's command line, taken literally: as
// it is where nothing in it is special, else in single quotes (a quote
// inside written '\''). A name with a newline, tab, carriage return or
// other control character is written $'...', with each such character as
// an escape: text that is copied from the page keeps it, where a selection
// would turn a newline into a space and name another file. A name that
// starts with "-" gets "./" before it, so that it is not taken for an
// option.
export function shellWord(word) {
    const path = word.startsWith("-") ? `./${word}` : word;
    if (/^[A-Za-z0-9._\/+,:@%=-]+$/.test(path)) return path;
    if (/[\x00-\x1f\x7f]/.test(path)) {
        const named = { "\n": "\\n", "\t": "\\t", "\r": "\\r", "\\": "\\\\", "'": "\\'" };
        const escaped = [...path].map((c) => named[c] ??
            (c.charCodeAt(0) < 0x20 || c.charCodeAt(0) === 0x7f ? `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}` : c));
        return `$'${escaped.join("")}'`;
    }
    return `'${path.replace(/'/g, "'\\''")}'`;
}
