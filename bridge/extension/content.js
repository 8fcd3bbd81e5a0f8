// The Quorvan extension's content script, in every frame of every page: a relay between the
// page (window.postMessage, namespaced types, the page's own ids) and the extension's
// background, which decides everything else. Each request is acknowledged at once, so that the
// page can tell a missing extension from a slow user; replies and key events go back to this
// frame's page only. docs/bridge.md describes the messages.
(() => {
    "use strict";
    const REQUEST = "quorvan-request";
    const ACK = "quorvan-ack";
    const REPLY = "quorvan-reply";
    const EVENT = "quorvan-event";

    let port = null;
    let pageOrigin = null;   // as the browser reported it on the page's requests
    const waiting = new Set();   // page ids sent to the background and not yet answered

    function toPage(message) {
        // An opaque origin ("null") cannot be named as a target; such a page is refused anyway.
        window.postMessage(message, pageOrigin === "null" ? "*" : pageOrigin);
    }

    function answer(id, error) {
        if (!waiting.delete(id)) return;
        toPage({type: REPLY, id, error});
    }

    // The background's end of this frame: made on the first request, and again after the
    // background has gone (a service worker that the browser stopped, an updated extension).
    function background() {
        if (port !== null) return port;
        port = chrome.runtime.connect({name: "quorvan"});
        port.onMessage.addListener((message) => {
            if (message === null || typeof message !== "object") return;
            if (message.event !== undefined) {
                toPage(Object.assign({type: EVENT}, message));
            } else if (waiting.delete(message.id)) {
                toPage(Object.assign({type: REPLY}, message));
            }
        });
        port.onDisconnect.addListener(() => {
            port = null;
            for (const id of [...waiting]) {
                answer(id, {code: "EXTENSION_UNAVAILABLE", message: "The Quorvan extension was stopped or updated."});
            }
        });
        return port;
    }

    window.addEventListener("message", (event) => {
        if (event.source !== window) return;
        const data = event.data;
        if (data === null || typeof data !== "object" || data.type !== REQUEST) return;
        if (typeof data.id !== "string" || data.id.length === 0 || data.id.length > 200) return;
        pageOrigin = event.origin;
        toPage({type: ACK, id: data.id});
        if (waiting.has(data.id)) {
            toPage({type: REPLY, id: data.id, error: {code: "BAD_REQUEST", message: "A request with this id is still waiting."}});
            return;
        }
        waiting.add(data.id);
        try {
            background().postMessage({id: data.id, connect: data.connect === true, method: data.method, args: data.args});
        } catch (e) {
            // The extension was removed or updated under this page: its context is gone.
            port = null;
            answer(data.id, {code: "EXTENSION_UNAVAILABLE", message: "The Quorvan extension was stopped or updated."});
        }
    });
})();
