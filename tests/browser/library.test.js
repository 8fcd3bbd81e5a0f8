// quorvan.js in Chromium without the extension: it says so within a second, it loads as a
// module too, and it chooses the ActiveX control or the NPAPI plug-in where the browser has one.
// Chromium has neither, so the pages put small stand-ins in their place: an ActiveXObject that
// answers as the control does, and a navigator.mimeTypes entry with an <embed> whose methods
// answer as the plug-in's do (raising an exception for a failed call, and calling the page
// back through a javascript: URL).
"use strict";

const assert = require("node:assert/strict");
const { after, before, test } = require("node:test");
const h = require("./harness");

let pages, browser;

// Runs in the page: connects, calls a few methods and reports what came back.
async function exercise() {
    const q = await Quorvan.connect({timeout: 10000});
    const outcome = async (promise) => promise.then((value) => ({value}), (e) => ({code: e.code, message: e.message}));
    return {
        host: q.host,
        encode: await outcome(q.Base64Encode("abc")),
        extra: await outcome(q.Base64Encode("abc", "ignored", 3)),
        failed: await outcome(q.HashFile("C:\\no\\such\\file", 1)),
        clear: await outcome(q.Clear()),
        flag: await outcome(q.DelCert("nobody", "nobody")),
        calls: window.calls,
    };
}

const control = `<script>
window.calls = [];
window.named = [];
window.onKey = function (pullOut) { named.push(["onKey", pullOut]); };
// The control: a failed text call gives "", Clear and StartUKeyMonitoring give nothing, a
// wrong argument raises a type mismatch; key events come as its CallBack event, whatever the
// first argument of StartUKeyMonitoring named.
window.ActiveXObject = function (progId) {
    if (progId !== "Quorvan.Sign") throw new Error("Automation server can't create object");
    const sinks = [];
    return {
        Base64Encode: function () { calls.push(arguments.length); return btoa(arguments[0]); },
        HashFile: function () { return ""; },
        Clear: function () {},
        DelCert: function () { throw new Error("Type mismatch"); },
        attachEvent: function (name, fn) { if (name === "CallBack") sinks.push(fn); },
        StartUKeyMonitoring: function () {
            setTimeout(function () { sinks.forEach(function (fn) { fn(1); fn(0); }); }, 50);
        },
    };
};
</script>`;

const plugin = `<script>
window.calls = [];
window.named = [];
window.app = {onKey: function (pullOut) { named.push(["app.onKey", pullOut, this === app]); }};
window.onKey = function (pullOut) { named.push(["onKey", pullOut]); };
Object.defineProperty(navigator, "mimeTypes", {value: {"application/x-vexsign": {enabledPlugin: {}}}});
// The plug-in's script object appears on the element once it is laid out.
new MutationObserver(function (changes) {
    changes.forEach(function (change) {
        change.addedNodes.forEach(function (node) {
            if (node.tagName !== "EMBED" || node.type !== "application/x-vexsign" || window.broken) return;
            setTimeout(function () {
                node.Base64Encode = function () { calls.push(arguments.length); return btoa(arguments[0]); };
                node.HashFile = function () { throw new Error("Error calling method on NPObject."); };
                node.Clear = function () { return 0; };
                node.DelCert = function () { return 0; };
                node.StartUKeyMonitoring = function (name) {
                    // The plug-in's window procedure opens "javascript:NAME(1)" in the page.
                    setTimeout(function () { location.href = "javascript:" + name + "(1)"; }, 50);
                    setTimeout(function () { location.href = "javascript:" + name + "(0)"; }, 150);
                    return 0;
                };
            }, 100);
        });
    });
}).observe(document.documentElement, {childList: true, subtree: true});
</script>`;

before(async () => {
    pages = await h.servePages({
        "/control.html": ["text/html", control + h.page("")],
        "/plugin.html": ["text/html", plugin + h.page("")],
        "/plugin-broken.html": ["text/html", "<script>window.broken = true;</script>" + plugin + h.page("")],
        "/module.html": ["text/html", '<!doctype html><script type="module">import "/quorvan.js"; window.Quorvan2 = globalThis.Quorvan;</script>'],
    });
    browser = await h.launch({extension: false});
});

after(async () => {
    if (browser) await browser.close();
    if (pages) await pages.close();
});

test("without the extension, connect says EXTENSION_UNAVAILABLE within about a second", async () => {
    const tab = await h.open(browser, pages.local + "/");
    const got = await tab.evaluate(async () => {
        const start = performance.now();
        try {
            await Quorvan.connect();
            return {code: "connected"};
        } catch (e) {
            return {code: e.code, name: e.name, ms: performance.now() - start, isError: e instanceof Error};
        }
    });
    assert.equal(got.code, "EXTENSION_UNAVAILABLE");
    assert.equal(got.isError, true);
    assert.ok(got.ms >= 900 && got.ms < 5000, `${got.ms} ms`);
    assert.deepEqual(await tab.evaluate(() => Object.keys(Quorvan.codes).sort()), [
        "BAD_REQUEST", "DENIED", "EXTENSION_UNAVAILABLE", "FAILED", "HOST_UNAVAILABLE", "INSECURE_ORIGIN",
        "TIMEOUT", "TOO_LARGE", "UNKNOWN_METHOD",
    ]);
    await tab.close();
});

test("the library loads as an ES module as well as a plain script", async () => {
    const tab = await browser.context.newPage();
    await tab.goto(pages.local + "/module.html");
    await tab.waitForFunction(() => window.Quorvan2 !== undefined);
    assert.equal(await tab.evaluate(() => typeof window.Quorvan2.connect), "function");
    await tab.close();
});

// Runs in the page: starts monitoring through the library (the second start names another
// function, which must not count; each stand-in reports 1 and 0 for every start) and waits for
// the four calls of the named function.
async function keyEvents(name) {
    const q = await Quorvan.connect();
    const handled = [];
    q.onKeyEvent((pullOut) => handled.push(pullOut));
    const started = await q.StartUKeyMonitoring(name, 200, "ShuttleCsp11_3003.dll");
    await q.StartUKeyMonitoring("nobody", 200, "ShuttleCsp11_3003.dll");
    await new Promise((resolve) => { const t = setInterval(() => { if (named.length >= 4) { clearInterval(t); resolve(); } }, 20); });
    await new Promise((resolve) => setTimeout(resolve, 100));
    // The two starts' events may interleave: in order of pullOut.
    const byPullOut = (a, b) => (Array.isArray(a) ? a[1] - b[1] : a - b);
    return {started, handled: handled.sort(byPullOut), named: named.slice().sort(byPullOut)};
}

test("the ActiveX control is used where the browser has it, its answers given as the plug-in's", async () => {
    const tab = await h.open(browser, pages.local + "/control.html");
    const got = await tab.evaluate(exercise);
    assert.equal(got.host, "activex");
    assert.deepEqual(got.encode, {value: "YWJj"});
    assert.deepEqual(got.extra, {value: "YWJj"});
    assert.deepEqual(got.failed, {value: ""}, "the control answers a failed text call with an empty text");
    assert.deepEqual(got.clear, {value: 0}, "Clear gives 0 as in the plug-in");
    assert.equal(got.flag.code, "FAILED");
    assert.deepEqual(got.calls, [1, 1], "a method gets only the arguments it takes");
    // Its CallBack events reach the handlers and the function the first start named.
    assert.deepEqual(await tab.evaluate(keyEvents, "onKey"),
                     {started: 0, handled: [0, 0, 1, 1], named: [["onKey", 0], ["onKey", 0], ["onKey", 1], ["onKey", 1]]});
    await tab.close();
});

test("the NPAPI plug-in is used where the browser lists it, and it calls the page back", async () => {
    const tab = await h.open(browser, pages.local + "/plugin.html");
    const got = await tab.evaluate(exercise);
    assert.equal(got.host, "npapi");
    assert.deepEqual(got.encode, {value: "YWJj"});
    assert.deepEqual(got.failed, {code: "FAILED", message: "Error calling method on NPObject."});
    assert.deepEqual(got.clear, {value: 0});
    assert.deepEqual(got.flag, {value: 0});
    assert.deepEqual(got.calls, [1, 1]);
    // The named function (a dotted path works too) and the handlers are called with pullOut.
    const events = await tab.evaluate(keyEvents, "app.onKey");
    const on = (pullOut) => ["app.onKey", pullOut, true];
    assert.deepEqual(events, {started: 0, handled: [0, 0, 1, 1], named: [on(0), on(0), on(1), on(1)]});
    await tab.close();
});

test("a plug-in that is listed but never loads leaves the choice to the extension", async () => {
    const tab = await h.open(browser, pages.local + "/plugin-broken.html");
    const got = await tab.evaluate(() => Quorvan.connect().then((q) => q.host, (e) => e.code));
    assert.equal(got, "EXTENSION_UNAVAILABLE");
    await tab.close();
});
