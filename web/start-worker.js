// Starts the worker that lists ROMs, from worker.js beside the page. The
// page in one file has its own version of this module, which starts the
// worker from text inlined in the page.
export function startWorker() {
    return new Worker(new URL("worker.js", import.meta.url));
}
