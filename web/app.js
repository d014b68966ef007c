// kovrel's web page: the composition root. It makes the session, the views
// and the job modules, hands each what it needs, and binds the controls to
// them. Nothing leaves the machine.
//
// The session (session.js) owns what is open; the page view (page-view.js)
// makes every write to the page from it, the listing box (listing-view.js)
// shows the lines, the selection and step mode, and the controls
// (controls.js) hold every listener of the page outside those views.
import { Clipboard } from "./clipboard.js";
import { Controls } from "./controls.js";
import { Finding } from "./finding.js";
import { labelIn } from "./labels.js";
import { Lister } from "./lister.js";
import { ListingView } from "./listing-view.js";
import { Naming } from "./naming.js";
import { Navigator } from "./navigate.js";
import { Opening } from "./opening.js";
import { PageView } from "./page-view.js";
import { Parts } from "./parts.js";
import { Saving, save } from "./saving.js";
import { Session } from "./session.js";
import { SessionShown } from "./session-shown.js";
import { StepMode } from "./step-mode.js";
import { TraceActions } from "./trace-actions.js";
import { TraceView } from "./trace-view.js";

const $ = (id) => document.getElementById(id);
const ui = {
    file: $("rom-file"),
    skip: $("skip-header"),
    download: $("download"),
    copy: $("copy"),
    summary: $("summary"),
    status: $("status"),
    progress: $("progress"),
    jumpForm: $("jump-form"),
    jump: $("jump"),
    findForm: $("find-form"),
    find: $("find"),
    findPrevious: $("find-previous"),
    step: $("step"),
    follow: $("follow"),
    back: $("back"),
    listOn: $("list-on"),
    partBefore: $("part-before"),
    part: $("part"),
    offer: $("offer"),
    offerText: $("offer-text"),
    offerShow: $("offer-show"),
    choices: $("choices"),
    empty: $("empty"),
    listing: $("listing"),
    selection: $("selection-text"),
    chr: $("chr"),
    chrText: $("chr-text"),
    chrMissing: $("chr-missing"),
    chrPager: $("chr-pager"),
    chrPage: $("chr-page"),
    chrPrevious: $("chr-previous"),
    chrNext: $("chr-next"),
    chrSave: $("chr-save"),
    dropZone: $("drop-zone"),
    traceText: $("trace-text"),
    vectors: $("vectors"),
    vectorReset: $("vector-reset"),
    vectorNmi: $("vector-nmi"),
    vectorIrq: $("vector-irq"),
    map: $("prg-map"),
    mapText: $("map-text"),
    mapMoves: $("map-moves"),
    previousCode: $("previous-code"),
    nextCode: $("next-code"),
    nextUnknown: $("next-unknown"),
    mapFiles: $("map-files"),
    saveInfo: $("save-info"),
    saveCdl: $("save-cdl"),
    saveMlb: $("save-mlb"),
    saveNl: $("save-nl"),
    nlFiles: $("nl-files"),
    saveTraced: $("save-traced"),
    saveSource: $("save-source"),
    hintsRow: $("hints-row"),
    saveHints: $("save-hints"),
    hintsFile: $("hints-file"),
    nameDialog: $("name-dialog"),
    nameForm: $("name-form"),
    nameTitle: $("name-title"),
    nameInput: $("name-input"),
    nameHelp: $("name-help"),
    nameCancel: $("name-cancel"),
    references: $("references"),
    referencesText: $("references-text"),
    referencesList: $("references-list"),
    reads: $("reads"),
    readsText: $("reads-text"),
    readsList: $("reads-list"),
};

// Timings of the last run, in milliseconds from choosing the file, for the
// benchmark and the tests.
window.kovrelTimes = {};

const session = new Session(new Lister());
const controls = new Controls(ui);
let shown = null;  // made below, once all it shows with is
const view = new ListingView(ui.listing, (first, last) => shown.selected(first, last));
const page = new PageView(ui, session, view);
const say = (text) => page.say(text);
const step = new StepMode(session, view, ui.step, say);

function selectLine(line) {
    step.leave(false);
    view.select(line);
    view.scrollTo(Math.max(0, line - 3));
    view.reveal(line);
}

const navigation = new Navigator(session, {
    say,
    selectLine,
    showChoices: (choices) => page.showChoices(choices),
    focusListing: () => ui.listing.focus(),
    cursor: () => view.cursor,
});
const parts = new Parts(session, page, say);
const saving = new Saving(session, parts, say);
const clipboard = new Clipboard(session, view, say);
const finding = new Finding(session, view, step, page);
const naming = new Naming(session, view, {
    dialog: ui.nameDialog, form: ui.nameForm, title: ui.nameTitle, input: ui.nameInput, help: ui.nameHelp,
    cancel: ui.nameCancel,
}, say, (name, text) => save(new Blob([text], { type: "text/plain" }), name), () => view.render());
const opening = new Opening(session, say, naming);
const traceActions = new TraceActions(session, navigation, say, (offset) => traced.markOffset(offset));
const traced = new TraceView(ui, session, {
    showVector: (entry) => traceActions.showVector(entry),
    showPlace: (offset) => traceActions.showPlace(offset),
    showData: (offset, address) => traceActions.showData(offset, address),
    move: (kind, backwards) => traceActions.move(kind, backwards, view.cursor),
    save: (which) => saving.mapFile(which),
    saveNamed: (file, why) => saving.namedFile(file, why),
    say,
    goTo: (offset, what = "The reference") => navigation.goToOffset(offset,
        (part) => `${what} at ${labelIn(session, part < 0 ? 0 : part, offset)}`, true),
});
shown = new SessionShown({ session, page, view, traced, parts, step, navigator: navigation, findText: () => controls.findText });
session.onChange((what, detail) => shown.changed(what, detail));
session.onChange((what) => what === "trace" && naming.traced());

// The keys of the listing: step mode's first, then the listing box's own
// moves; Enter or F follows, Backspace or B goes back, N lists on (Shift+N
// from where the traced code goes on), P shows the part before; R names the
// selected line of traced code, ; comments it.
const readOnKeys = {
    r: () => naming.ask("label"), R: () => naming.ask("label"), ";": () => naming.ask("comment"),
    Enter: () => navigation.follow(), f: () => navigation.follow(), F: () => navigation.follow(),
    Backspace: () => navigation.back(), b: () => navigation.back(), B: () => navigation.back(),
    n: () => parts.listOn(), N: () => parts.listOn(true), p: () => parts.before(), P: () => parts.before(),
};
controls.bindListingKeys((event) => {
    const stepped = step.key(event);
    if (stepped !== null) return stepped;
    if (view.key(event)) return true;
    const act = event.ctrlKey || event.metaKey || event.altKey ? undefined : readOnKeys[event.key];
    act?.();
    return act !== undefined;
});
controls.bindStep(() => step.toggle());
controls.bindOffer(() => shown.offered && traceActions.showVector(shown.offered));
controls.bindFollow(() => navigation.follow());
controls.bindBack(() => navigation.back());
controls.bindListOn((toCode) => parts.listOn(toCode));
controls.bindPartBefore(() => parts.before());
controls.bindJump((typed) => navigation.jump(typed));
controls.bindFind((query, backwards) => finding.find(query, backwards));
controls.bindFindStop((query) => finding.stop(query));
controls.bindDownload(() => saving.listing());
controls.bindSaveHints(() => naming.save());
controls.bindOpenHints((file) => naming.open(file));
controls.bindSaveSource(() => saving.source());
controls.bindCopy(() => clipboard.copy());
controls.bindCopyEvent(() => clipboard.copyEvent());
controls.bindChrSave((canvas) => saving.chrPage(canvas, page.chrPage + 1));
controls.bindChrTurn((by) => page.turnChrPage(by));
controls.bindFile((files) => opening.open(files, [], controls.skipHeader));
controls.bindSkip((skipHeader) => opening.skipChanged(skipHeader));
controls.bindDrop((files, folders) => opening.dropped(files, folders, controls.skipHeader));

page.showState();
session.lister.warm();
ui.file.disabled = false;
document.getElementById("not-started").remove();
