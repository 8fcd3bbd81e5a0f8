// The page methods through quorvan.js, the extension and QuorvanHost.exe in Chromium: the
// plug-in's table of method cases, concurrent calls, each frame served for its own origin,
// requests the host refuses, a missing or broken host, and a host that ends.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const h = require("./harness");

let desktop, pages, browser;

// A raw request to the content script, as a page without the library would make it: resolves
// to every message the page got for that id (the acknowledgement, then the reply).
const rawHelper = `<script>
window.raw = (fields) => new Promise((resolve) => {
    const got = [];
    addEventListener("message", function listen(e) {
        if (e.source !== window || !e.data || e.data.id !== fields.id || e.data.type === "quorvan-request") return;
        got.push(e.data);
        if (e.data.type === "quorvan-reply") {
            removeEventListener("message", listen);
            resolve(got);
        }
    });
    postMessage(Object.assign({type: "quorvan-request"}, fields), "/");
});
</script>`;

before(async () => {
    desktop = await h.holdDesktop();
    pages = await h.servePages({
        "/cases.html": ["text/html", h.page('<script src="/method_cases.js"></script>')],
        "/method_cases.js": ["text/javascript", fs.readFileSync(path.join(h.source, "tests/activex/cases/method_cases.js"))],
        "/raw.html": ["text/html", h.page(rawHelper)],
        "/framed-insecure.html": ["text/html", (p) => h.page(`<iframe src="${p.insecure}/"></iframe>`)],
        "/framed-local.html": ["text/html", (p) => h.page(`<iframe src="${p.local}/"></iframe>`)],
    });
    browser = await h.launch();
});

after(async () => {
    if (browser) await browser.close();
    if (pages) await pages.close();
    if (desktop) await desktop.stop();
});

// The table that the plug-in and the control run (tests/activex/cases), through the library:
// every case must give what the plug-in gives, a failed call rejecting with FAILED where the
// plug-in raises its script error. The methods that change keys ask once; the user allows.
test("every method answers as the plug-in does, for the plug-in's table of cases", async () => {
    const tab = await h.open(browser, pages.local + "/cases.html");
    const user = h.dialoguser(["--consent", "allow", "--origin", pages.local, "--timeout", "120"]);
    const run = await tab.evaluate(async () => {
        const q = await Quorvan.connect({timeout: 120000});
        const outcomes = [];
        for (const c of methodCases) {
            try {
                outcomes.push({value: await q[c[0]](...c[1])});
            } catch (e) {
                outcomes.push({exception: e.code + ": " + e.message, code: e.code});
            }
        }
        const lines = [];
        let i = 0;
        const failed = runMethodCases(() => outcomes[i++], true, (line) => lines.push(line));
        return {failed, lines, count: methodCases.length, codes: outcomes.filter((o) => o.code).map((o) => o.code)};
    });
    assert.equal(run.failed, 0, run.lines.join("\n"));
    assert.ok(run.count >= 25, `the table has ${run.count} cases`);
    assert.ok(run.codes.length >= 4, "the table reaches failures");
    assert.deepEqual([...new Set(run.codes)], ["FAILED"]);
    assert.equal((await user).code, 0, "the consent question came once and named the page");
    await tab.close();
});

test("concurrent calls from one page resolve to their own results", async () => {
    const tab = await h.open(browser, pages.local + "/");
    const mismatches = await tab.evaluate(async () => {
        const q = await Quorvan.connect();
        const calls = [];
        for (let i = 0; i < 60; ++i) {
            const text = "text " + i;
            calls.push(i % 3 === 2 ? q.HashFile("C:\\no\\such\\file" + i, 1).then(() => "resolved", (e) => e.code)
                                   : q.Base64Encode(text));
        }
        const results = await Promise.all(calls);
        return results.filter((r, i) => r !== (i % 3 === 2 ? "FAILED" : btoa("text " + i)));
    });
    assert.deepEqual(mismatches, []);
    await tab.close();
});

// Each frame's requests carry the origin the browser reports for that frame: a page that is
// neither https nor localhost is refused, the frame of another origin inside it is served, and
// the other way round.
test("each frame is answered for its own origin", async () => {
    for (const [top, framed, topServed] of [
        [pages.local + "/framed-insecure.html", pages.insecure, true],
        [pages.insecure + "/framed-local.html", pages.local, false],
    ]) {
        const tab = await h.open(browser, top);
        const topResult = await h.call(tab.mainFrame(), "Base64Encode", ["abc"]);
        const frame = tab.frames().find((f) => f.url().startsWith(framed));
        const frameResult = await h.call(frame, "Base64Encode", ["abc"]);
        const served = {value: "YWJj"};
        const refused = {code: "INSECURE_ORIGIN"};
        assert.deepEqual(pick(topResult), topServed ? served : refused, top);
        assert.deepEqual(pick(frameResult), topServed ? refused : served, framed);
        await tab.close();
    }
});

function pick(outcome) {
    return "value" in outcome ? {value: outcome.value} : {code: outcome.code};
}

test("requests the host cannot take get their codes, each exactly once, and the host goes on", async () => {
    const tab = await h.open(browser, pages.local + "/raw.html");
    const first = await tab.evaluate(() => raw({id: "a", method: "Base64Encode", args: ["abc"]}));
    assert.deepEqual(first, [{type: "quorvan-ack", id: "a"}, {type: "quorvan-reply", id: "a", result: "YWJj"}]);
    const pid = browser.hostPid();
    const cases = [
        [{id: "unknown", method: "GetLastErrorCode", args: []}, "UNKNOWN_METHOD"],
        [{id: "lower", method: "base64encode", args: ["abc"]}, "UNKNOWN_METHOD"],
        [{id: "args", method: "Base64Encode", args: "abc"}, "BAD_REQUEST"],
        [{id: "method", method: 5, args: []}, "BAD_REQUEST"],
        [{id: "none", args: []}, "BAD_REQUEST"],
        [{id: "large", method: "Base64Encode", args: ["x".repeat(1100 * 1024)]}, "TOO_LARGE"],
    ];
    for (const [fields, code] of cases) {
        const got = await tab.evaluate((f) => raw(f), fields);
        assert.equal(got.length, 2, fields.id);
        assert.equal(got[0].type, "quorvan-ack", fields.id);
        assert.equal(got[1].error && got[1].error.code, code, `${fields.id}: ${JSON.stringify(got[1]).slice(0, 200)}`);
    }
    // Two requests under one id: the second is refused while the first waits; each is answered once.
    const twice = await tab.evaluate(async () => {
        const replies = [];
        addEventListener("message", (e) => {
            if (e.source === window && e.data && e.data.type === "quorvan-reply" && e.data.id === "same") replies.push(e.data);
        });
        postMessage({type: "quorvan-request", id: "same", method: "Base64Encode", args: ["1"]}, "/");
        postMessage({type: "quorvan-request", id: "same", method: "Base64Encode", args: ["2"]}, "/");
        await raw({id: "after", method: "Clear", args: []});
        await new Promise((r) => setTimeout(r, 300));
        return replies;
    });
    assert.equal(twice.length, 2);
    assert.deepEqual(twice.map((r) => r.result || r.error.code).sort(), ["BAD_REQUEST", "MQ=="]);
    const last = await tab.evaluate(() => raw({id: "z", method: "Base64Encode", args: ["abc"]}));
    assert.equal(last[1].result, "YWJj");
    assert.equal(browser.hostPid(), pid, "the same host served every request");
    await tab.close();
});

test("a missing, forbidden or broken host gives HOST_UNAVAILABLE; a registered one is then used", async () => {
    const tab = await h.open(browser, pages.local + "/");
    const connect = () => tab.evaluate(() => Quorvan.connect({timeout: 60000}).then(
        (q) => q.Base64Encode("abc").then((value) => ({value, host: q.host})), (e) => ({code: e.code, message: e.message})));
    try {
        for (const [kind, says] of [["missing", /not found/], ["forbidden", /forbidden/], ["broken", /exited|failed/i]]) {
            browser.setHost(kind);
            const got = await connect();
            assert.equal(got.code, "HOST_UNAVAILABLE", kind);
            assert.match(got.message, says, kind);
        }
    } finally {
        browser.setHost("wine");
    }
    assert.deepEqual(await connect(), {value: "YWJj", host: "extension"});
    await tab.close();
});

// A call that waits in a dialog when the host goes is answered HOST_UNAVAILABLE (one queued
// behind it with a short timeout has had TIMEOUT); the next call starts a new host. Closing the
// tab ends the host.
test("a host that ends answers what waited, is started again, and ends with its tab", async () => {
    const tab = await h.open(browser, pages.local + "/");
    assert.deepEqual(await h.call(tab, "Base64Encode", ["abc"]), {value: "YWJj"});
    const first = browser.hostPid();
    // The CSP chooser opens and nobody answers it.
    const waiting = h.call(tab, "SignData", ["abc", 1]);
    await h.waitForDialog("chooser");
    // A call queued behind the open dialog, from an object connected with a short timeout.
    const late = await tab.evaluate(async () => {
        const q = await Quorvan.connect({timeout: 1500});
        const start = performance.now();
        const outcome = await Promise.race([
            q.Base64Encode("late").then((value) => ({value}), (e) => ({code: e.code})),
            new Promise((resolve) => setTimeout(() => resolve({code: "nothing within 15 s"}), 15000)),
        ]);
        return {outcome, ms: performance.now() - start};
    });
    assert.deepEqual(late.outcome, {code: "TIMEOUT"});
    assert.ok(late.ms >= 1400 && late.ms < 10000, `${late.ms} ms`);
    process.kill(first, "SIGKILL");
    const ended = await waiting;
    assert.equal(ended.code, "HOST_UNAVAILABLE");
    assert.match(ended.message, /ended/);
    assert.deepEqual(await h.call(tab, "Base64Encode", ["again"]), {value: "YWdhaW4="});
    const second = browser.hostPid();
    assert.notEqual(second, first);
    await tab.close();
    await h.waitUntil(() => !h.alive(second), 30000, "the host ends when its tab closes");
});
