// The page's controls and keys: each bind names what a control, a key or
// a drop hands its handler. Nothing here decides what is done.
export class Controls {
    constructor(ui) {
        this.ui = ui;
        this.keptQuery = null;
        this.dragDepth = 0;
    }

    get skipHeader() {
        return this.ui.skip.checked;
    }

    get findText() {
        return this.ui.find.value;
    }

    // `handler(event)`: whether it took the key on the listing.
    bindListingKeys(handler) {
        this.ui.listing.addEventListener("keydown", (event) => {
            if (handler(event)) event.preventDefault();
        });
    }

    bindStep(handler) {
        this.ui.step.addEventListener("click", handler);
    }

    // Show it, on the offer of the code from Reset.
    bindOffer(handler) {
        this.ui.offerShow.addEventListener("click", handler);
    }

    bindFollow(handler) {
        this.ui.follow.addEventListener("click", handler);
    }

    bindBack(handler) {
        this.ui.back.addEventListener("click", handler);
    }

    // `handler(toCode)`: with Shift held, from where the traced code goes on.
    bindListOn(handler) {
        this.ui.listOn.addEventListener("click", (event) => handler(event.shiftKey));
    }

    bindPartBefore(handler) {
        this.ui.partBefore.addEventListener("click", handler);
    }

    // `handler(text)`: the label or address typed, trimmed.
    bindJump(handler) {
        this.ui.jumpForm.addEventListener("submit", (event) => {
            event.preventDefault();
            handler(this.ui.jump.value.trim());
        });
    }

    // `handler(query, backwards)`: Enter or Find next, Shift+Enter or Find
    // previous.
    bindFind(handler) {
        const { ui } = this;
        ui.findForm.addEventListener("submit", (event) => {
            event.preventDefault();
            handler(ui.find.value, false);
        });
        ui.findPrevious.addEventListener("click", () => handler(ui.find.value, true));
        ui.find.addEventListener("keydown", (event) => {
            if (event.key === "Enter" && event.shiftKey) {
                event.preventDefault();
                handler(ui.find.value, true);
            }
        });
    }

    // `handler(query)`: Escape anywhere, before the field itself acts on
    // it; whether a find was stopped. A search field empties itself on
    // Escape: where it stopped a find, the text is kept (firefox empties it
    // all the same, and is given it back).
    bindFindStop(handler) {
        const { ui } = this;
        document.addEventListener("keydown", (event) => {
            if (event.key !== "Escape") return;
            const query = ui.find.value;
            if (!handler(query)) return;
            event.preventDefault();
            this.keptQuery = query;
            setTimeout(() => {
                if (this.keptQuery !== null && ui.find.value === "") ui.find.value = this.keptQuery;
                this.keptQuery = null;
            }, 0);
        }, true);
        ui.find.addEventListener("input", () => {
            if (this.keptQuery !== null && ui.find.value === "") ui.find.value = this.keptQuery;
        });
    }

    bindDownload(handler) {
        this.ui.download.addEventListener("click", handler);
    }

    bindCopy(handler) {
        this.ui.copy.addEventListener("click", handler);
    }

    // `handler()`: {text, later}: the text for the clipboard; or null, and
    // whether the page copies it itself (else the browser copies as it would).
    bindCopyEvent(handler) {
        this.ui.listing.addEventListener("copy", (event) => {
            const { text, later } = handler();
            if (text === null && !later) return;
            event.preventDefault();
            if (text !== null) event.clipboardData.setData("text/plain", text);
        });
    }

    // `handler(canvas)`: the CHR page shown, to save.
    bindSaveHints(handler) {
        this.ui.saveHints.addEventListener("click", handler);
    }

    // `handler(file)`: the hints file chosen.
    bindOpenHints(handler) {
        const input = this.ui.hintsFile;
        input.addEventListener("change", () => {
            const file = input.files[0];
            input.value = "";  // the same file chosen again is a change too
            if (file) handler(file);
        });
    }

    bindSaveSource(handler) {
        this.ui.saveSource.addEventListener("click", handler);
    }

    bindChrSave(handler) {
        this.ui.chrSave.addEventListener("click", () => handler(this.ui.chr));
    }

    // `handler(by)`: -1 for the page before, 1 for the next.
    bindChrTurn(handler) {
        this.ui.chrPrevious.addEventListener("click", () => handler(-1));
        this.ui.chrNext.addEventListener("click", () => handler(1));
    }

    // `handler(files)`: those chosen in the picker.
    bindFile(handler) {
        const { ui } = this;
        ui.file.addEventListener("change", () => handler([...ui.file.files]));
    }

    bindSkip(handler) {
        const { ui } = this;
        ui.skip.addEventListener("change", () => handler(ui.skip.checked));
    }

    // `handler(files, folders)`: what was dropped, and which of it is
    // folders. The drop zone shows while something is dragged over the
    // page: entering and leaving each element on the way counts, so it is
    // hidden only once the drag has left them all.
    bindDrop(handler) {
        const { ui } = this;
        document.addEventListener("dragenter", (event) => {
            event.preventDefault();
            this.dragDepth += 1;
            ui.dropZone.hidden = false;
        });
        document.addEventListener("dragleave", () => {
            this.dragDepth = Math.max(0, this.dragDepth - 1);
            if (this.dragDepth === 0) ui.dropZone.hidden = true;
        });
        document.addEventListener("dragover", (event) => event.preventDefault());
        document.addEventListener("drop", (event) => {
            event.preventDefault();
            this.dragDepth = 0;
            ui.dropZone.hidden = true;
            const files = [...event.dataTransfer.files];
            const items = [...(event.dataTransfer.items ?? [])].filter((item) => item.kind === "file");
            handler(files, items.map((item) => item.webkitGetAsEntry?.()?.isDirectory === true));
        });
    }
}
