// Benchmark, run by hand (prints figures; not a test), after building the x86_64 tree:
//   node tests/browser/bench.js [BUILD]
// In Chromium through quorvan.js, the extension and QuorvanHost.exe under Wine: milliseconds
// per Base64Encode("abc") round trip (median and 99th percentile), and from connect() in a
// fresh tab (a host started under Wine) to its first answer; then the host's own round trip
// over a pipe (tests/bridge/bench_bridge.exe) beside them. Brings up a Wine prefix of its own.
"use strict";

const child_process = require("node:child_process");
const path = require("node:path");

const source = path.resolve(__dirname, "../..");
process.env.QUORVAN_BUILD = path.resolve(process.argv[2] || path.join(source, "build/x86_64"));
process.env.QUORVAN_WINE_STATE = path.join(process.env.QUORVAN_BUILD, "bench-wine");
const h = require("./harness");

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

function figures(label, values) {
    const sorted = [...values].sort((a, b) => a - b);
    console.log(`${label}: median ${percentile(sorted, 0.5).toFixed(2)} ms, p99 ${percentile(sorted, 0.99).toFixed(2)} ms, ` +
                `fastest ${sorted[0].toFixed(2)} ms, slowest ${sorted[sorted.length - 1].toFixed(2)} ms (${sorted.length} runs)`);
}

async function main() {
    child_process.execFileSync(path.join(source, "tests/wine/up.sh"), [h.state], {stdio: "ignore"});
    let desktop, pages, browser;
    try {
        desktop = await h.holdDesktop();
        pages = await h.servePages();
        browser = await h.launch();
        const firsts = [];
        for (let i = 0; i < 10; ++i) {
            const tab = await h.open(browser, pages.local + "/");
            firsts.push(await tab.evaluate(async () => {
                const start = performance.now();
                const q = await Quorvan.connect();
                await q.Base64Encode("abc");
                return performance.now() - start;
            }));
            await tab.close();
        }
        figures("connect() in a fresh tab to the first answer (host started under Wine)", firsts);

        const tab = await h.open(browser, pages.local + "/");
        const trips = await tab.evaluate(async () => {
            const q = await Quorvan.connect();
            const times = [];
            for (let i = 0; i < 2000; ++i) {
                const start = performance.now();
                await q.Base64Encode("abc");
                times.push(performance.now() - start);
            }
            return times.slice(200);   // after warming up
        });
        figures('Base64Encode("abc") round trip page -> extension -> host -> page', trips);
        await tab.close();
    } finally {
        if (browser) await browser.close();
        if (pages) await pages.close();
        if (desktop) await desktop.stop();
    }
    console.log("The host alone, over a pipe (tests/bridge/bench_bridge.exe):");
    const bench = await h.runWindows(h.buildFile("tests/bridge/bench_bridge.exe"));
    process.stdout.write(bench.output.replace(/\r/g, "").replace(/^(?=.)/gm, "  "));
    child_process.execFileSync(path.join(source, "tests/wine/down.sh"), [h.state], {stdio: "ignore"});
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
