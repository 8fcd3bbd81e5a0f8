// The browser demo's page and its user (scripts/demo/browser.sh runs it): a page in headless
// Chromium signs a payment text through quorvan.js, the Quorvan extension and QuorvanHost.exe
// while dialoguser plays the user at the host's dialogs, then watches the USB key while the
// demo pulls it out and puts it back. Prints what happens; leaves the signature in OUT.
// node scripts/demo/browser.js OUT TEXT   (QUORVAN_BUILD and QUORVAN_WINE_STATE set)
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const h = require("../../tests/browser/harness");

const [out, text] = process.argv.slice(2);

// The page as a site would write it: one library, the same calls as with the plug-in.
const demoPage = h.page(`
<p>Payment: <span id="text"></span></p>
<script>
function show(line) { console.log("page: " + line); }
function onKeyOut(pullOut) { show("onKeyOut(" + pullOut + ") - the key was " + (pullOut ? "pulled out" : "put back")); }
let q;
async function start() {
    q = await Quorvan.connect();
    show("Quorvan.connect() found the " + q.host + " (host version " + q.version + ")");
}
async function pay(text) {
    document.getElementById("text").textContent = text;
    show('SignData("' + text + '", 1) ...');
    const signature = await q.SignData(text, 1);
    show("signature: " + signature.replace(/\\r\\n/g, ""));
    return signature;
}
async function watch(library) {
    show('StartUKeyMonitoring("onKeyOut", 200, "QuorvanSoftP11.dll") -> ' + await q.StartUKeyMonitoring("onKeyOut", 200, library));
}
</script>`);

async function main() {
    const csp = "Quorvan Soft Token CSP";
    const desktop = await h.holdDesktop();
    const pages = await h.servePages({"/pay.html": ["text/html", demoPage]});
    const browser = await h.launch();
    try {
        const tab = await browser.context.newPage();
        const seen = [];
        tab.on("console", (message) => {
            if (!message.text().startsWith("page: ")) return;
            seen.push(message.text());
            console.log("  " + message.text());
        });
        const url = pages.local + "/pay.html";
        console.log(`Headless Chromium opens ${url}; the extension is loaded unpacked from ${h.extensionDir},`);
        console.log("the host is registered in the browser's profile and runs under Wine.");
        await tab.goto(url);
        await tab.evaluate(() => start());

        console.log(`The host shows the CSP chooser and the PIN dialog, each naming ${pages.local};`);
        console.log(`dialoguser chooses "${csp}" and types the PIN (pictures: ${out}/csp_chooser.png, pin_dialog.png).`);
        const user = h.dialoguser(["--csp", csp, "--pin", "1234", "--origin", pages.local, "--shots", h.windowsPath(out),
                                   "--timeout", "90"]);
        const signature = await tab.evaluate((text) => pay(text), text);
        const answered = await user;
        if (answered.code !== 0) throw new Error(`dialoguser could not answer the dialogs: ${answered.output}`);
        fs.writeFileSync(path.join(out, "browser-signature.b64"), signature);

        await tab.evaluate((library) => watch(library),
                           h.windowsPath(h.buildFile("testsupport/softtoken/QuorvanSoftP11.dll")));
        for (const [action, count] of [["remove", 1], ["insert", 2]]) {
            console.log(`demo: softtoken ${action}`);
            await h.softtoken([action]);
            await h.waitUntil(() => seen.filter((s) => s.startsWith("page: onKeyOut")).length >= count, 60000,
                              `the page's callback after softtoken ${action}`);
        }
    } finally {
        await browser.close();
        await pages.close();
        await desktop.stop();
    }
}

main().catch((e) => {
    console.error(`  the browser demo failed: ${e.message}`);
    process.exit(1);
});
