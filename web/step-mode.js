// Step mode: each key shows one more line of the listing, as kovrel -p
// does; Escape shows the rest.
// Keys that are no key press of their own, and Tab, which moves the focus.
const notSteps = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "NumLock", "AltGraph", "Fn", "OS", "Tab"]);

export class StepMode {
    // `button`: the control that turns it on and off; `view`: the listing box.
    constructor(session, view, button, say) {
        this.session = session;
        this.view = view;
        this.button = button;
        this.say = say;
    }

    toggle() {
        if (this.view.stepping) this.leave();
        else this.enter();
    }

    enter() {
        const { view } = this;
        if (!this.session.listing) return;
        view.enterStep(view.cursor >= 0 ? view.cursor : view.top);
        this.button.setAttribute("aria-pressed", "true");
        this.say("Step mode: each key shows one more line, as kovrel -p does. Escape shows the rest; Tab leaves the listing.");
        view.element.focus();
    }

    leave(showRest = true) {
        if (!this.view.leaveStep()) return;
        this.button.setAttribute("aria-pressed", "false");
        if (showRest) this.say("");
    }

    // A key on the listing: whether step mode took it, or null where it is
    // not on (in step mode no other use of a key applies).
    key(event) {
        if (!this.view.stepping) return null;
        if (event.key === "Escape") {
            this.leave();
            return true;
        }
        if (notSteps.has(event.key) || event.ctrlKey || event.metaKey || event.altKey) return false;
        this.view.step();
        return true;
    }
}
