// What the browser tests, the benchmark and the demo share: Debian's chromium with the Quorvan
// extension of a build tree, QuorvanHost.exe of that tree under its Wine prefix, pages served
// on this machine, and Windows programs of the prefix (dialoguser, softtoken).
"use strict";

const child_process = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const source = process.env.QUORVAN_SOURCE || path.resolve(__dirname, "../..");
const build = process.env.QUORVAN_BUILD || path.join(source, "build/x86_64");
const state = process.env.QUORVAN_WINE_STATE || path.join(build, "wine");
const extensionDir = path.join(build, "bridge/extension");
const hostExe = path.join(build, "bridge/QuorvanHost.exe");
const extensionId = "llpiibbfenaogekgfcljdaejcmfbfmke";
const hostName = "com.quorvan.signing";
// A name that resolves to this machine but is neither https nor localhost.
const insecureName = "insecure.test";

// A Unix path as the programs in the prefix see it.
function windowsPath(p) {
    return "Z:" + p.replace(/\//g, "\\");
}

function buildFile(relative) {
    return path.join(build, relative);
}

// ---- Windows programs in the prefix ----

// Runs PROGRAM ARGS... in the prefix (tests/wine/run.sh); resolves to {code, output}.
function runWindows(program, args = []) {
    return new Promise((resolve) => {
        const child = child_process.spawn(path.join(source, "tests/wine/run.sh"), [state, program, ...args],
                                          {stdio: ["ignore", "pipe", "pipe"]});
        let output = "";
        child.stdout.on("data", (d) => { output += d; });
        child.stderr.on("data", (d) => { output += d; });
        child.on("close", (code) => resolve({code, output}));
    });
}

// dialoguser with ARGS, started now; resolves to its exit code once it has answered (or given up).
function dialoguser(args) {
    return runWindows(buildFile("testsupport/dialoguser/dialoguser.exe"), args);
}

function softtoken(args) {
    return runWindows(buildFile("testsupport/softtoken/softtoken.exe"), args);
}

// Resolves once the host's dialog ("chooser", "pin" or "consent") shows on the display.
async function waitForDialog(which, seconds = 60) {
    const {code} = await runWindows(buildFile("tests/browser/wait_window.exe"), [which, String(seconds)]);
    if (code !== 0) throw new Error(`no ${which} dialog within ${seconds} s`);
}

// Resolves once check() is true; polls, up to timeoutMs.
async function waitUntil(check, timeoutMs, what) {
    const end = Date.now() + timeoutMs;
    while (!(await check())) {
        if (Date.now() > end) throw new Error(`timed out: ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

function alive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch (e) {
        return false;
    }
}

// The prefix's desktop process, started from a program of our own before any host starts and
// kept until stop() (see wine_desktop.cpp).
async function holdDesktop() {
    const env = wineEnvironment();
    const holder = child_process.spawn(env.WINE, [buildFile("tests/browser/wine_desktop.exe")],
                                       {env, stdio: ["pipe", "pipe", "ignore"]});
    await new Promise((resolve, reject) => {
        holder.stdout.once("data", resolve);
        holder.on("exit", (code) => reject(new Error(`wine_desktop ended (${code}) before the desktop was up`)));
    });
    // The desktop process inherits this pipe too: it is not read again.
    holder.stdout.destroy();
    return {stop: () => new Promise((resolve) => {
        if (holder.exitCode !== null) return resolve();
        holder.on("exit", resolve);
        holder.stdin.end();
    })};
}

// The prefix's environment (tests/wine/env.sh) with WINE, the loader to start programs with.
function wineEnvironment() {
    const out = child_process.execFileSync("bash", ["-c", 'source "$1" "$2" && export WINE && env -0',
                                                    "env", path.join(source, "tests/wine/env.sh"), state]);
    const env = {};
    for (const line of out.toString().split("\0")) {
        const eq = line.indexOf("=");
        if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
    }
    return env;
}

// ---- Pages ----

// An HTTP server on 127.0.0.1 for the test's pages: routes maps a path to [type, body] (or
// [type, (pages) => body] for a body that names the server's origins), and
// /quorvan.js is the build tree's page library. The same pages are reached as
// http://localhost:PORT, http://127.0.0.1:PORT and http://insecure.test:PORT, three origins.
async function servePages(routes = {}) {
    const library = fs.readFileSync(buildFile("bridge/page/quorvan.js"));
    const pages = {};
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, "http://localhost");
        let route = routes[url.pathname];
        if (url.pathname === "/quorvan.js") route = ["text/javascript", library];
        if (route === undefined && url.pathname === "/") route = ["text/html", page("")];
        if (route === undefined) {
            response.writeHead(404);
            response.end();
            return;
        }
        response.writeHead(200, {"Content-Type": route[0] + "; charset=utf-8", "Cache-Control": "no-store"});
        response.end(typeof route[1] === "function" ? route[1](pages) : route[1]);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = server.address().port;
    return Object.assign(pages, {
        port,
        local: `http://localhost:${port}`,
        loopback: `http://127.0.0.1:${port}`,
        insecure: `http://${insecureName}:${port}`,
        close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
    });
}

// An HTML page that loads the library, then BODY.
function page(body) {
    return `<!doctype html><meta charset="utf-8"><title>Quorvan test</title><script src="/quorvan.js"></script>${body}`;
}

// ---- The browser ----

// Chromium with a fresh profile. extension: load the build's extension; the host manifest is
// set per case with setHost().
async function launch({extension = true} = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quorvan-chromium-"));
    const args = [
        "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", `--host-resolver-rules=MAP ${insecureName} 127.0.0.1`,
    ];
    if (extension) args.push(`--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`);
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: "/usr/bin/chromium", headless: true, args,
    });
    const hosts = path.join(profile, "NativeMessagingHosts");
    fs.mkdirSync(hosts, {recursive: true});
    const manifest = path.join(hosts, `${hostName}.json`);
    const pidFile = path.join(profile, "host.pid");
    const browser = {
        context,
        profile,
        // "wine": the build's host under the prefix; "missing": no manifest; "forbidden": a
        // manifest that allows another extension; "broken": a host that cannot start.
        setHost(kind) {
            fs.rmSync(manifest, {force: true});
            if (kind === "missing") return;
            const script = path.join(profile, "host.sh");
            fs.writeFileSync(script, kind === "broken" ? "#!/bin/sh\nexit 1\n" : [
                "#!/bin/bash",
                "# QuorvanHost.exe under the test prefix's Wine, started by the browser.",
                `source "${source}/tests/wine/env.sh" "${state}"`,
                `echo $$ >"${pidFile}"`,
                `exec "$WINE" "${hostExe}" "$@"`,
                "",
            ].join("\n"), {mode: 0o755});
            const allowed = kind === "forbidden" ? "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" : extensionId;
            fs.writeFileSync(manifest, JSON.stringify({
                name: hostName, description: "Quorvan signing host (test)", path: script, type: "stdio",
                allowed_origins: [`chrome-extension://${allowed}/`],
            }));
        },
        // The pid of the host the browser started last.
        hostPid() {
            return Number(fs.readFileSync(pidFile, "utf8"));
        },
        async close() {
            await context.close();
            fs.rmSync(profile, {recursive: true, force: true});
        },
    };
    if (extension) browser.setHost("wine");
    return browser;
}

// Opens url in a new tab and waits until the library is there.
async function open(browser, url) {
    const tab = await browser.context.newPage();
    await tab.goto(url);
    await tab.waitForFunction(() => typeof window.Quorvan === "object");
    return tab;
}

// What a call through the library gave, in a form node can compare: {value} or {code, message}.
// Runs in the page (or frame): connects once per document and keeps the object in window.q.
async function call(frame, method, args, options = {}) {
    return frame.evaluate(async ([method, args, options]) => {
        try {
            if (!window.q) window.q = await Quorvan.connect(options);
            return {value: await window.q[method](...args)};
        } catch (e) {
            return {code: e.code, message: e.message};
        }
    }, [method, args, options]);
}

module.exports = {
    source, build, state, extensionDir, extensionId, windowsPath, buildFile, runWindows, dialoguser,
    softtoken, waitForDialog, waitUntil, alive, holdDesktop, servePages, page, launch, open, call,
};
