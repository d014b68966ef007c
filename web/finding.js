// Find: the next (or previous) line that holds the text typed, from the
// selected line, and Escape to stop a find still looking.
import { count } from "./words.js";

export class Finding {
    // `view`: the listing box; `step`: step mode (step-mode.js); `page`:
    // the page view, for the words and the progress bar.
    constructor(session, view, step, page) {
        this.session = session;
        this.view = view;
        this.step = step;
        this.say = (text) => page.say(text);
        this.progress = (share) => page.setProgress(share);
    }

    async find(query, backwards) {
        const { session, view, say } = this;
        if (!session.listing || !session.end) return;
        if (query === "") {
            session.stopFinding();
            say("Type the text to find first.");
            return;
        }
        const from = view.cursor >= 0 ? view.cursor : view.top - (backwards ? 0 : 1);
        say(`Finding “${query}”… (Escape stops it)`);
        const found = await session.find(query, from, backwards, (share) => this.progress(share));
        if (found === null) return;  // stopped, or disowned
        const { place, line } = found;
        if (line < 0) {
            say(`No line holds “${query}”.`);
            return;
        }
        this.step.leave(false);
        if (place) {
            session.remember(view.cursor);
            session.showPlace(place);
        }
        view.select(line);
        if (place) view.scrollTo(Math.max(0, line - 3));
        say(`Line ${count(line + 1)}${this.where()} holds “${query}”.${place ? " Back returns." : ""}`);
    }

    // Which part, or which traced code, the listing shown is, where there
    // is more than the one listing to tell it from.
    where() {
        const { session } = this;
        if (session.region) return ` of the code traced from ${session.region.how}`;
        return session.parts.length > 1 ? ` of part ${session.part + 1}` : "";
    }

    // Escape: whether a find was going, and is stopped.
    stop(query) {
        if (!this.session.finder) return false;
        this.session.stopFinding();
        this.say(`Stopped looking for “${query}”.`);
        return true;
    }
}
