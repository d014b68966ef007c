// Lets the page handle what is waiting, without the few milliseconds a
// timer of 0 may wait.
export function pause() {
    return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
    });
}
