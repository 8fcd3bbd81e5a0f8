// Key events in Chromium: a page starts monitoring the software USB key through the library;
// pulling the key out and putting it back calls the page's handler and the function it named
// with 1 and 0. A frame of another origin in the same tab, which did not ask, gets nothing.
"use strict";

const assert = require("node:assert/strict");
const { after, before, test } = require("node:test");
const h = require("./harness");

let desktop, pages, browser;

before(async () => {
    desktop = await h.holdDesktop();
    pages = await h.servePages({
        "/framed.html": ["text/html", (p) => h.page(`<iframe src="${p.loopback}/"></iframe>`)],
    });
    browser = await h.launch();
    assert.equal((await h.softtoken(["insert"])).code, 0);
});

after(async () => {
    await h.softtoken(["insert"]);
    if (browser) await browser.close();
    if (pages) await pages.close();
    if (desktop) await desktop.stop();
});

// Handlers of a frame: what onKeyEvent and a named function got.
function listen(frame, start) {
    return frame.evaluate(async ([start, library]) => {
        window.handled = [];
        window.named = [];
        window.onKeyOut = (pullOut) => named.push(pullOut);
        const q = await Quorvan.connect({timeout: 60000});
        q.onKeyEvent((pullOut) => handled.push(pullOut));
        return start ? q.StartUKeyMonitoring("onKeyOut", 200, library) : null;
    }, [start, h.windowsPath(h.buildFile("testsupport/softtoken/QuorvanSoftP11.dll"))]);
}

function seen(frame) {
    return frame.evaluate(() => ({handled, named}));
}

test("pulling the key out and putting it back calls the page with 1 and 0", async () => {
    const tab = await h.open(browser, pages.local + "/framed.html");
    const frame = tab.frames().find((f) => f.url().startsWith(pages.loopback));
    assert.equal(await listen(frame, false), null);
    assert.equal(await listen(tab.mainFrame(), true), 0);

    assert.equal((await h.softtoken(["remove"])).code, 0);
    await tab.waitForFunction(() => named.length === 1 && handled.length === 1, null, {timeout: 60000});
    assert.equal((await h.softtoken(["insert"])).code, 0);
    await tab.waitForFunction(() => named.length === 2 && handled.length === 2, null, {timeout: 60000});
    assert.deepEqual(await seen(tab.mainFrame()), {handled: [1, 0], named: [1, 0]});
    // Requests go on between events, and the frame that did not ask heard nothing.
    assert.deepEqual(await h.call(tab, "Base64Encode", ["abc"]), {value: "YWJj"});
    assert.deepEqual(await seen(frame), {handled: [], named: []});
    await tab.close();
});
