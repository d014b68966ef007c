// Opening a ROM: from the file picker or a drop, only the file chosen last
// (a slower read of one chosen before it comes to nothing), and listing it
// again when -s is flipped.
import { asmName, bytes, roundSize, shellWord } from "./words.js";

// The largest file the page takes. At this size a ROM of ASL A, the worst
// case, makes 1,040 MiB of listing: the browser grew by 1.2 GiB for it and
// had it ready in 2.4 s, chromium and firefox alike. Much more would not
// fit a tab.
const largestFile = 16 * 1024 * 1024;

// A file of the reader's hints, Mesen's labels or FCEUX's name lists.
const hintsFile = /\.(hints|mlb|nl)$/i;

export class Opening {
    // `hints`: {kept(bytes), the hints kept for a ROM; open(file), a file of
    // them opened}.
    constructor(session, say, hints) {
        this.session = session;
        this.say = say;
        this.hints = hints;
        this.latest = 0;  // counts the choices
        this.reading = null;  // the name of the file being read, or null
    }

    // Opens the first of `files`, listed with -s where `skipHeader`;
    // `folders` tells which of them are folders, where the browser says.
    async open(files, folders, skipHeader) {
        const { say } = this;
        const file = files[0];
        if (!file) return;
        const choice = ++this.latest;
        const chosen = performance.now();
        const more = files.length > 1 ? `Only the first of the ${files.length} files dropped is listed: ${file.name}.` : "";
        if (folders[0]) {
            say(`${file.name} is a folder: open a ROM file (.nes). The page is as it was.`);
            return;
        }
        if (hintsFile.test(file.name)) {
            this.hints.open(file);
            return;
        }
        if (file.size > largestFile) {
            say(`${file.name} is ${bytes(file.size)}: the page lists files of up to ${bytes(largestFile)} ` +
                `(${roundSize(largestFile)}). For larger ones, use the kovrel command-line program: ` +
                `kovrel ${shellWord(file.name)} > ${shellWord(asmName(file.name))}`);
            return;
        }
        this.reading = file.name;
        let content;
        try {
            content = new Uint8Array(await file.arrayBuffer());
        } catch (error) {
            if (choice === this.latest) {
                this.reading = null;
                say(`${file.name} could not be read (${error.name}): a folder, or a file that has moved or may not ` +
                    "be read, cannot be listed. The page is as it was.");
            }
            return;
        }
        if (choice !== this.latest) return;  // another file was chosen meanwhile
        this.reading = null;
        window.kovrelTimes = { chosen };
        say(more);
        this.session.open({ name: file.name, bytes: content, hints: this.hints.kept(content) }, skipHeader);
    }

    // A drop: `files`, and which of them are folders.
    dropped(files, folders, skipHeader) {
        if (files.length === 0) {
            this.say("What was dropped holds no file: drop a ROM file (.nes)." +
                (this.reading ? ` ${this.reading} is still being read, and opens when it is.` : ""));
            return;
        }
        this.open(files, folders, skipHeader);
    }

    // -s flipped: the ROM open listed again.
    skipChanged(skipHeader) {
        const { session } = this;
        if (!session.rom) return;
        window.kovrelTimes = { chosen: performance.now() };
        this.say(skipHeader ? "Listing again without the header summary, as kovrel -s does."
            : "Listing again with the header summary.");
        session.list(skipHeader);
    }
}
