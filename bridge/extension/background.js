// The Quorvan extension's background: one native-messaging connection to QuorvanHost per tab,
// shared by the tab's frames. Every request gets the origin that the browser reports for the
// frame that sent it (never a value from the page) and an id of this connection's own; the
// host's replies are matched back to the frame and the page's id, key events go to the frames
// of the tab that asked for them, and every request is answered exactly once, with
// HOST_UNAVAILABLE when the host is not installed or has ended. docs/bridge.md describes the
// messages on both sides.
"use strict";

const HOST_NAME = "com.quorvan.signing";
// The host refuses longer requests and then ends the connection, so they are refused here.
const MAX_REQUEST = 1024 * 1024;

const sessions = new Map();   // tab id -> Session

function originOf(sender) {
    if (typeof sender.origin === "string") return sender.origin;
    try {
        return new URL(sender.url).origin;
    } catch (e) {
        return "null";
    }
}

function fail(code, message) {
    return {error: {code, message}};
}

class Session {
    constructor(tabId) {
        this.tabId = tabId;
        this.frames = new Set();     // ports of the tab's frames
        this.watchers = new Set();   // frames that called StartUKeyMonitoring
        this.native = null;
        this.version = null;         // from the host's hello
        this.serial = 0;
        this.waiting = new Map();    // host id -> {frame, id}, in the order sent
        this.greeting = [];          // connect requests waiting for the hello
    }

    // The host's connection, started when the tab first needs it and again after it ended.
    host() {
        if (this.native !== null) return this.native;
        const native = chrome.runtime.connectNative(HOST_NAME);
        this.native = native;
        native.onMessage.addListener((message) => this.fromHost(message));
        native.onDisconnect.addListener(() => {
            const why = chrome.runtime.lastError ? chrome.runtime.lastError.message : "";
            if (this.native !== native) return;
            const said = this.version !== null;
            this.native = null;
            this.version = null;
            this.watchers.clear();
            const message = said ? `The Quorvan host ended${why ? ` (${why})` : ""}.`
                                 : `The Quorvan host is not installed or could not start${why ? ` (${why})` : ""}.`;
            const waiting = [...this.waiting.values(), ...this.greeting];
            this.waiting.clear();
            this.greeting = [];
            for (const w of waiting) reply(w.frame, w.id, fail("HOST_UNAVAILABLE", message));
        });
        return native;
    }

    fromHost(message) {
        if (message === null || typeof message !== "object") return;
        if (message.event === "hello") {
            this.version = String(message.version);
            for (const w of this.greeting) reply(w.frame, w.id, {result: {version: this.version}});
            this.greeting = [];
        } else if (message.event === "ukey") {
            const event = {event: "ukey", pullOut: message.pullOut, callback: message.callback};
            const origin = String(message.origin).toLowerCase();
            for (const frame of this.watchers) {
                if (originOf(frame.sender).toLowerCase() === origin) frame.postMessage(event);
            }
        } else if ("id" in message) {
            // The host answers in order; a reply without an id (a request it could not read)
            // belongs to the oldest request still waiting.
            const key = typeof message.id === "string" ? message.id : this.waiting.keys().next().value;
            const w = this.waiting.get(key);
            if (w === undefined) return;
            this.waiting.delete(key);
            reply(w.frame, w.id, "error" in message ? {error: message.error} : {result: message.result});
        }
    }

    serve(frame, request) {
        if (request.connect) {
            if (this.version !== null) {
                reply(frame, request.id, {result: {version: this.version}});
            } else {
                this.greeting.push({frame, id: request.id});
                this.host();
            }
            return;
        }
        const key = String(++this.serial);
        const body = {id: key, origin: originOf(frame.sender), method: request.method, args: request.args};
        if (new TextEncoder().encode(JSON.stringify(body)).length > MAX_REQUEST) {
            reply(frame, request.id, fail("TOO_LARGE", "The request is larger than 1 MiB."));
            return;
        }
        if (request.method === "StartUKeyMonitoring") this.watchers.add(frame);
        this.waiting.set(key, {frame, id: request.id});
        this.host().postMessage(body);
    }

    // A frame went away: its requests are dropped (the host still answers them, to nobody);
    // the last frame of the tab takes the host's connection with it.
    leave(frame) {
        this.frames.delete(frame);
        this.watchers.delete(frame);
        for (const w of this.waiting.values()) {
            if (w.frame === frame) w.frame = null;
        }
        this.greeting = this.greeting.filter((w) => w.frame !== frame);
        if (this.frames.size === 0) {
            sessions.delete(this.tabId);
            if (this.native !== null) {
                const native = this.native;
                this.native = null;
                native.disconnect();
            }
        }
    }
}

function reply(frame, id, answer) {
    if (frame === null) return;
    try {
        frame.postMessage(Object.assign({id}, answer));
    } catch (e) {
        // The frame has gone meanwhile.
    }
}

chrome.runtime.onConnect.addListener((frame) => {
    const tab = frame.sender && frame.sender.tab;
    if (frame.name !== "quorvan" || !tab || typeof tab.id !== "number") {
        frame.disconnect();
        return;
    }
    let session = sessions.get(tab.id);
    if (session === undefined) {
        session = new Session(tab.id);
        sessions.set(tab.id, session);
    }
    const joined = session;
    joined.frames.add(frame);
    frame.onMessage.addListener((request) => {
        if (request === null || typeof request !== "object" || typeof request.id !== "string") return;
        joined.serve(frame, request);
    });
    frame.onDisconnect.addListener(() => joined.leave(frame));
});
