// The listing on screen: only the rows in view are in the page, so that a
// listing of millions of lines scrolls as lightly as one of ten. Where the
// lines would be taller than a browser lets an element be, the scroll bar
// stands for the listing in proportion.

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
        this.first = 0;
        element.addEventListener("scroll", () => this.render());
        element.addEventListener("click", (event) => this.clicked(event));
        new ResizeObserver(() => this.render()).observe(element);
    }

    show(listing, shown = listing ? listing.lineCount : 0) {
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

    visibleRows() {
        return Math.max(1, Math.floor(this.element.clientHeight / this.rowHeight));
    }

    scaled() {
        return this.shown * this.rowHeight > tallest;
    }

    // The first line in view for the scroll position, and back.
    lineAtScroll() {
        const top = this.element.scrollTop;
        if (!this.scaled()) return Math.floor(top / this.rowHeight);
        const room = tallest - this.element.clientHeight;
        const lines = this.shown - this.visibleRows();
        return room <= 0 ? 0 : Math.round((top / room) * lines);
    }

    scrollForLine(line) {
        if (!this.scaled()) return line * this.rowHeight;
        const lines = this.shown - this.visibleRows();
        return lines <= 0 ? 0 : (line / lines) * (tallest - this.element.clientHeight);
    }

    render() {
        if (!this.listing) {
            const empty = document.createElement("div");
            empty.className = "empty";
            empty.textContent = "No ROM is open. Open one with the button above, or drop a .nes file here: " +
                "its listing shows here, one line per instruction.";
            this.rows.style.transform = "";
            this.rows.replaceChildren(empty);
            return;
        }
        const count = this.visibleRows() + 2;
        const first = Math.max(0, Math.min(this.lineAtScroll(), this.shown - 1));
        this.first = first;
        const last = Math.min(this.shown - 1, first + count - 1);
        const top = this.scaled() ? this.element.scrollTop : first * this.rowHeight;
        this.rows.style.transform = `translateY(${top}px)`;
        const low = Math.min(this.anchor, this.cursor);
        const high = Math.max(this.anchor, this.cursor);
        const children = [];
        for (let line = first; line <= last; ++line) {
            const row = document.createElement("div");
            row.className = "line";
            row.dataset.line = line;
            row.setAttribute("role", "option");
            const selected = this.cursor >= 0 && line >= low && line <= high;
            row.setAttribute("aria-selected", selected ? "true" : "false");
            if (selected) row.classList.add("selected");
            else if (this.stepFrom >= 0 && line === this.shown - 1) row.classList.add("stepped");
            row.textContent = this.listing.line(line);
            children.push(row);
        }
        this.rows.replaceChildren(...children);
    }

    // Scrolls so that `line` is in view, as little as needed.
    reveal(line) {
        const first = this.lineAtScroll();
        const rows = this.visibleRows();
        if (line < first) this.element.scrollTop = this.scrollForLine(line);
        else if (line >= first + rows) this.element.scrollTop = this.scrollForLine(line - rows + 1);
        this.render();
    }

    // Puts `line` at the top of the view.
    scrollTo(line) {
        this.element.scrollTop = this.scrollForLine(line);
        this.render();
    }

    select(line, extend = false) {
        if (!this.listing || this.shown === 0) return;
        line = Math.max(0, Math.min(line, this.shown - 1));
        this.cursor = line;
        if (!extend || this.anchor < 0) this.anchor = line;
        this.reveal(line);
        this.onSelect(Math.min(this.anchor, this.cursor), Math.max(this.anchor, this.cursor));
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
        const at = this.cursor < 0 ? this.lineAtScroll() : this.cursor;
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
