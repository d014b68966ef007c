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
// other control character is made by printf, "$(printf '...')", with each
// such character as an escape: text that is copied from the page
// keeps it, where a selection would turn a newline into a space and name
// another file. Only a name that ends in a newline, which the shell would
// drop from printf's output, is written $'...' (bash, ksh and zsh have it;
// dash does not). A name that starts with "-" gets "./" before it, so that
// it is not taken for an option.
export function shellWord(word) {
    const path = word.startsWith("-") ? `./${word}` : word;
    if (/^[A-Za-z0-9._\/+,:@%=-]+$/.test(path)) return path;
    if (!/[\x00-\x1f\x7f]/.test(path)) return `'${path.replace(/'/g, "'\\''")}'`;
    // \n, \t and \r by name, any other control character in octal: both
    // printf and $'...' read them so.
    const control = { "\n": "\\n", "\t": "\\t", "\r": "\\r" };
    const escaped = (named) => [...path].map((c) => named[c] ?? control[c] ??
        (/[\x00-\x1f\x7f]/.test(c) ? `\\${c.charCodeAt(0).toString(8).padStart(3, "0")}` : c)).join("");
    if (path.endsWith("\n")) return `$'${escaped({ "\\": "\\\\", "'": "\\'" })}'`;
    return `"$(printf '${escaped({ "\\": "\\\\", "%": "%%", "'": "'\\''" })}')"`;
}
