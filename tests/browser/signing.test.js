// SignData from pages in Chromium through the extension and QuorvanHost.exe, with the software
// USB key: dialoguser answers the host's CSP chooser and PIN dialog only when they name the
// calling page's origin, OpenSSL verifies each signature with the key's public half, the PIN
// typed for one origin signs again for it without dialogs but never for a frame of another
// origin, and a refused consent question gives DENIED.
"use strict";

const assert = require("node:assert/strict");
const child_process = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, test } = require("node:test");
const h = require("./harness");

const CSP = "Quorvan Soft Token CSP";
let desktop, pages, browser, work;

before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvan-signing-"));
    desktop = await h.holdDesktop();
    pages = await h.servePages({
        "/framed.html": ["text/html", (p) => h.page(`<iframe src="${p.loopback}/"></iframe>`)],
    });
    browser = await h.launch();
    const key = await h.softtoken(["pubkey", h.windowsPath(path.join(work, "token.der"))]);
    assert.equal(key.code, 0, key.output);
});

after(async () => {
    if (browser) await browser.close();
    if (pages) await pages.close();
    if (desktop) await desktop.stop();
    if (work) fs.rmSync(work, {recursive: true, force: true});
});

// OpenSSL's verdict on a SignData result: the platform gives the signature least significant
// byte first, and the page's text is signed in the system code page (GBK).
function opensslVerifies(text, base64, alg) {
    const signature = Buffer.from(base64.replace(/\r\n/g, ""), "base64").reverse();
    fs.writeFileSync(path.join(work, "sig.bin"), signature);
    fs.writeFileSync(path.join(work, "text.gbk"), child_process.execFileSync("iconv", ["-f", "UTF-8", "-t", "GBK"], {input: text}));
    const r = child_process.spawnSync("openssl", ["dgst", alg === 0 ? "-md5" : "-sha1", "-verify", path.join(work, "token.der"),
                                                  "-keyform", "DER", "-signature", path.join(work, "sig.bin"), path.join(work, "text.gbk")]);
    return r.status === 0 && /Verified OK/.test(r.stdout.toString());
}

// A call while dialoguser answers the dialogs that name origin.
async function signAnswered(frame, origin, text, alg) {
    const user = h.dialoguser(["--csp", CSP, "--pin", "1234", "--origin", origin, "--timeout", "90"]);
    const got = await h.call(frame, "SignData", [text, alg], {timeout: 120000});
    const answered = await user;
    assert.equal(answered.code, 0, `dialoguser: the dialogs named ${origin} and were answered\n${answered.output}`);
    return got;
}

test("a page signs with the USB key after the dialogs that name it; a frame of another origin is asked again", async () => {
    const tab = await h.open(browser, pages.local + "/framed.html");
    const text = "转账 100.00 元 to account 6222 0200 0000 1234";
    const first = await signAnswered(tab.mainFrame(), pages.local, text, 1);
    assert.ok(first.value, JSON.stringify(first));
    assert.ok(opensslVerifies(text, first.value, 1), "OpenSSL verifies the page's signature");
    assert.ok(!opensslVerifies(text.replace("100.00", "900.00"), first.value, 1), "and not over another text");

    // The same origin again: the CSP and PIN are remembered, no dialog opens.
    const again = await h.call(tab.mainFrame(), "SignData", ["a second text", 0], {timeout: 60000});
    assert.ok(again.value, JSON.stringify(again));
    assert.ok(opensslVerifies("a second text", again.value, 0));

    // The frame of another origin in the same tab (the same host): asked again, for itself.
    const frame = tab.frames().find((f) => f.url().startsWith(pages.loopback));
    const framed = await signAnswered(frame, pages.loopback, "framed text", 1);
    assert.ok(framed.value, JSON.stringify(framed));
    assert.ok(opensslVerifies("framed text", framed.value, 1));
    await tab.close();
});

test("a page the user refuses the management of keys gets DENIED", async () => {
    const tab = await h.open(browser, pages.local + "/");
    const user = h.dialoguser(["--consent", "refuse", "--origin", pages.local, "--timeout", "90"]);
    const got = await h.call(tab, "DelContainer", [CSP, "quorvan-browser-test"], {timeout: 120000});
    assert.equal((await user).code, 0);
    assert.equal(got.code, "DENIED");
    // Refused for the rest of the connection, without asking again.
    assert.equal((await h.call(tab, "ImportP12Cert", [CSP, "x", "", ""], {timeout: 30000})).code, "DENIED");
    await tab.close();
});
