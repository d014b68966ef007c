// The listing on screen: only the rows in view are in the page, so that a
// listing of millions of lines scrolls as lightly as one of ten. Where the
// lines would be taller than a browser lets an element be, the scroll bar
// stands for the listing in proportion; then the line at the top of the
// view is kept here, since one pixel of scroll bar is many lines.
//
// The element is a listbox: each row an option with its position in the
// whole listing, and the cursor's row its active descendant, so that a
// screen reader can tell which line is current and where it stands.

const tallest = 8_000_000;  // px: well under every browser's limit

export class ListingView {
    // `element` holds a .spacer and a .rows child; `onSelect` is called with
    // the selected range whenever it changes.
    constructor(element, onSelect) {
        this.element = element;
        this.spacer = element.querySelector(".spacer");
        this.rows = element.querySelector(".rows");
        this.onSelect = onSelect;
        this.listing = null;
        this.shown = 0;  // lines that may be shown: all, or fewer in step mode
        this.anchor = -1;  // the selection runs from anchor to cursor
        this.cursor = -1;
        this.stepFrom = -1;  // in step mode, the first line it showed
        this.rowHeight = 20;
        this.top = 0;  // the first line in view
        this.scrollSet = -1;  // the scroll position this view last set, while scaled
        element.addEventListener("scroll", () => this.scrolled());
        element.addEventListener("click", (event) => this.clicked(event));
        new ResizeObserver(() => this.render()).observe(element);
    }

    show(listing, shown = listing ? listing.lineCount : 0) {
        // Another listing's rows are not this one's.
        if (listing !== this.listing) this.rows.replaceChildren();
        this.listing = listing;
        this.shown = shown;
        this.layout();
    }

    setShown(shown) {
        this.shown = shown;
        this.layout();
    }

    layout() {
        this.rowHeight = parseFloat(getComputedStyle(this.element).lineHeight) || 20;
        this.spacer.style.height = `${Math.min(this.shown * this.rowHeight, tallest)}px`;
        this.render();
    }

    // Whole rows that fit in the view.
    visibleRows() {
        return Math.max(1, Math.floor(this.element.clientHeight / this.rowHeight));
    }

    scaled() {
        return this.shown * this.rowHeight > tallest;
    }

    // The highest line that can be at the top of the view.
    lastTop() {
        return Math.max(0, this.shown - this.visibleRows());
    }

    scrolled() {
        if (this.scaled()) {
            // Ours, or the user's: only a move of a pixel or more is theirs.
            const top = this.element.scrollTop;
            if (this.scrollSet < 0 || Math.abs(top - this.scrollSet) >= 1) {
                const room = tallest - this.element.clientHeight;
                this.top = room <= 0 ? 0 : Math.round((top / room) * this.lastTop());
                this.scrollSet = -1;
            }
        } else {
            this.top = Math.floor(this.element.scrollTop / this.rowHeight);
        }
        this.render();
    }

    // Puts `line` at the top of the view (or as near as the end allows).
    setTop(line) {
        line = Math.max(0, Math.min(line, this.lastTop()));
        if (this.scaled()) {
            this.top = line;
            const lines = this.lastTop();
            const room = tallest - this.element.clientHeight;
            // Whole pixels, which every browser keeps as they are set.
            this.element.scrollTop = lines <= 0 ? 0 : Math.round((line / lines) * room);
            this.scrollSet = this.element.scrollTop;
        } else {
            this.element.scrollTop = line * this.rowHeight;
            this.top = Math.floor(this.element.scrollTop / this.rowHeight);
        }
        this.render();
    }

    // The top of `line` in the view's own pixels: 0 is the top of what is seen.
    pixelOf(line) {
        if (this.scaled()) return (line - this.top) * this.rowHeight;
        return line * this.rowHeight - this.element.scrollTop;
    }

    render() {
        if (!this.listing) {
            this.rows.replaceChildren();
            this.element.removeAttribute("aria-activedescendant");
            return;
        }
        if (!this.scaled()) this.top = Math.floor(this.element.scrollTop / this.rowHeight);
        this.top = Math.max(0, Math.min(this.top, this.shown - 1));
        const first = this.top;
        const last = Math.min(this.shown - 1, first + this.visibleRows() + 1);
        const y = this.scaled() ? this.element.scrollTop : first * this.rowHeight;
        this.rows.style.transform = `translateY(${y}px)`;
        const low = Math.min(this.anchor, this.cursor);
        const high = Math.max(this.anchor, this.cursor);
        // Rows already drawn are kept, so that a row a user points at stays
        // the same element while the view redraws.
        const drawnRows = new Map([...this.rows.children].map((row) => [row.dataset.line, row]));
        const children = [];
        for (let line = first; line <= last; ++line) {
            let row = drawnRows.get(String(line));
            if (!row) {
                row = document.createElement("div");
                row.className = "line";
                row.id = `line-${line}`;
                row.dataset.line = line;
                row.setAttribute("role", "option");
                row.setAttribute("aria-posinset", line + 1);
            }
            row.setAttribute("aria-setsize", this.shown);
            const selected = this.cursor >= 0 && line >= low && line <= high;
            row.setAttribute("aria-selected", selected ? "true" : "false");
            row.classList.toggle("selected", selected);
            row.classList.toggle("stepped", !selected && this.stepFrom >= 0 && line === this.shown - 1);
            const text = this.listing.line(line);
            if (row.textContent !== text) row.textContent = text;
            // Drawn beside the line, never part of its text: copies and
            // saves are kovrel's lines as they are.
            const aside = this.listing.asides ? this.listing.aside(line) : null;
            if (aside === null) delete row.dataset.aside;
            else if (row.dataset.aside !== aside) row.dataset.aside = aside;
            if (text === "") row.setAttribute("aria-label", "blank line");
            else row.removeAttribute("aria-label");
            children.push(row);
        }
        this.rows.replaceChildren(...children);
        if (this.cursor >= first && this.cursor <= last) {
            this.element.setAttribute("aria-activedescendant", `line-${this.cursor}`);
        } else {
            this.element.removeAttribute("aria-activedescendant");
        }
    }

    // Scrolls as little as needed for all of `line` to be in view.
    reveal(line) {
        const top = this.pixelOf(line);
        if (top < 0) this.setTop(line);
        else if (top + this.rowHeight > this.element.clientHeight) this.setTop(line - this.visibleRows() + 1);
        else this.render();
    }

    // Puts `line` at the top of the view.
    scrollTo(line) {
        this.setTop(line);
    }

    select(line, extend = false) {
        if (!this.listing || this.shown === 0) return;
        line = Math.max(0, Math.min(line, this.shown - 1));
        this.cursor = line;
        if (!extend || this.anchor < 0) this.anchor = line;
        this.reveal(line);
        this.onSelect(Math.min(this.anchor, this.cursor), Math.max(this.anchor, this.cursor));
    }

    // Step mode, as kovrel -p steps: the lines up to `from` shown, and one
    // more for each step.
    enterStep(from) {
        this.stepFrom = from;
        this.setShown(from + 1);
        this.reveal(from);
    }

    get stepping() {
        return this.stepFrom >= 0;
    }

    step() {
        if (this.shown < this.listing.lineCount) this.setShown(this.shown + 1);
        this.reveal(this.shown - 1);
    }

    // Shows every line again, keeping the last one stepped to in view; false
    // where it was not stepping.
    leaveStep() {
        if (this.stepFrom < 0) return false;
        this.stepFrom = -1;
        if (this.listing) {
            const last = this.shown - 1;
            this.setShown(this.listing.lineCount);
            this.reveal(last);
        }
        return true;
    }

    clearSelection() {
        this.anchor = this.cursor = -1;
        this.render();
    }

    clicked(event) {
        const row = event.target.closest(".line");
        if (!row) return;
        this.select(Number(row.dataset.line), event.shiftKey);
        this.element.focus();
    }

    // Moves the selection from the keyboard; false for a key it does not use.
    key(event) {
        const page = Math.max(1, this.visibleRows() - 1);
        // With nothing selected, the first move selects the line at the top
        // of the view.
        const at = this.cursor < 0 ? this.top : this.cursor;
        if (this.cursor < 0 && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
            this.select(at, event.shiftKey);
            return true;
        }
        const moves = {
            ArrowDown: at + 1,
            ArrowUp: at - 1,
            PageDown: at + page,
            PageUp: at - page,
            Home: 0,
            End: this.shown - 1,
        };
        if (!(event.key in moves)) return false;
        this.select(moves[event.key], event.shiftKey);
        return true;
    }
}
