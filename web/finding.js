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
        const line = await session.find(query, from, backwards, (share) => this.progress(share));
        if (line === null) return;  // stopped, or disowned
        if (line < 0) {
            say(`No line holds “${query}”.`);
            return;
        }
        this.step.leave(false);
        view.select(line);
        say(`Line ${count(line + 1)} holds “${query}”.`);
    }

    // Escape: whether a find was going, and is stopped.
    stop(query) {
        if (!this.session.finder) return false;
        this.session.stopFinding();
        this.say(`Stopped looking for “${query}”.`);
        return true;
    }
}
