/*
 * quorvan.js: the Quorvan signing methods for web pages, one object for every way in.
 *
 *   Quorvan.connect({timeout: 300000}).then(function (q) {
 *       return q.SignData("pay 100 to Alice", 1);
 *   }).then(function (signature) { ... }, function (error) { ... error.code ... });
 *
 * connect() finds the way in that the browser has: the ActiveX control (Internet Explorer),
 * the NPAPI plug-in (older Chrome and Firefox), or the Quorvan extension and its host (today's
 * Chrome, Edge and Firefox), and resolves to an object with the 19 page methods, each returning
 * a Promise of what the plug-in returns. Failures reject with an Error whose `code` is one of
 * Quorvan.codes. docs/bridge.md is the reference.
 *
 * One file without dependencies: a plain <script>, or `import "./quorvan.js"` in a module (both
 * set globalThis.Quorvan), or require() where there is a CommonJS `module`. Written in the
 * language of old script engines (no arrow functions, let or classes), because the ActiveX and
 * NPAPI ways in run in old browsers; Promise is the browser's where it has one.
 */
(function (root) {
    "use strict";

    var codes = {
        FAILED: "FAILED",
        UNKNOWN_METHOD: "UNKNOWN_METHOD",
        DENIED: "DENIED",
        INSECURE_ORIGIN: "INSECURE_ORIGIN",
        TOO_LARGE: "TOO_LARGE",
        BAD_REQUEST: "BAD_REQUEST",
        EXTENSION_UNAVAILABLE: "EXTENSION_UNAVAILABLE",
        HOST_UNAVAILABLE: "HOST_UNAVAILABLE",
        TIMEOUT: "TIMEOUT"
    };

    // The page methods: name, number of arguments, and whether the result is an integer.
    var methods = [
        ["Base64Encode", 1, false], ["Base64Decode", 1, false], ["HashData", 2, false],
        ["HashFile", 2, false], ["SignData", 2, false], ["SignFile", 2, false],
        ["P7SignData", 2, false], ["GetCert", 2, false], ["GetCertList", 1, false],
        ["GetCSPList", 0, false], ["ImportP12Cert", 4, true], ["UpdateCert", 3, true],
        ["DelCert", 2, true], ["DelContainer", 2, true], ["CreatePKCS10", 10, false],
        ["AcceptPKCS7", 1, true], ["InstallPKCS7", 1, true], ["StartUKeyMonitoring", 3, true],
        ["Clear", 0, true]
    ];

    var MIME_TYPE = "application/x-vexsign";
    var PROG_ID = "Quorvan.Sign";
    var ACK_WAIT = 1000;            // the extension acknowledges at once; no answer: not there
    var DEFAULT_TIMEOUT = 300000;   // a user at the PIN dialog may take minutes

    function failure(code, message) {
        var e = new Error(message);
        e.name = "QuorvanError";
        e.code = code;
        return e;
    }

    function later(fn) {
        if (typeof root.setTimeout === "function") {
            root.setTimeout(fn, 0);
        } else {
            fn();
        }
    }

    // A small Promise for engines without one (Internet Explorer, the platform's script host):
    // then() and catch() with callbacks run after the current script, as far as the engine can.
    function SimplePromise(executor) {
        var self = this;
        self.settled = false;
        self.callbacks = [];
        function settle(ok, value) {
            if (self.settled) return;
            if (ok && value && typeof value.then === "function") {
                value.then(function (v) { settle(true, v); }, function (e) { settle(false, e); });
                return;
            }
            self.settled = true;
            self.ok = ok;
            self.value = value;
            for (var i = 0; i < self.callbacks.length; ++i) self.callbacks[i]();
            self.callbacks = [];
        }
        try {
            executor(function (v) { settle(true, v); }, function (e) { settle(false, e); });
        } catch (e) {
            settle(false, e);
        }
    }
    SimplePromise.prototype.then = function (onResolved, onRejected) {
        var self = this;
        return new SimplePromise(function (resolve, reject) {
            function run() {
                later(function () {
                    var fn = self.ok ? onResolved : onRejected;
                    if (typeof fn !== "function") {
                        (self.ok ? resolve : reject)(self.value);
                        return;
                    }
                    try {
                        resolve(fn(self.value));
                    } catch (e) {
                        reject(e);
                    }
                });
            }
            if (self.settled) {
                run();
            } else {
                self.callbacks.push(run);
            }
        });
    };
    SimplePromise.prototype["catch"] = function (onRejected) {
        return this.then(null, onRejected);
    };

    var Promise_ = typeof root.Promise === "function" ? root.Promise : SimplePromise;

    // Key events: the page's handlers, and the function named in StartUKeyMonitoring, called
    // as the plug-in calls it (a global function, or a dotted path such as "app.onKey").
    var keyHandlers = [];
    function callByName(name, pullOut) {
        if (typeof name !== "string" || name === "") return;
        var parts = name.split(".");
        var owner = root;
        for (var i = 0; i < parts.length - 1; ++i) {
            owner = owner === null || owner === undefined ? undefined : owner[parts[i]];
        }
        var fn = owner === null || owner === undefined ? undefined : owner[parts[parts.length - 1]];
        if (typeof fn === "function") fn.call(owner, pullOut);
    }
    function keyEvent(callbackName, pullOut) {
        var handlers = keyHandlers.slice(0);
        for (var i = 0; i < handlers.length; ++i) {
            try {
                handlers[i](pullOut);
            } catch (e) {
                later(function () { throw e; });   // reported, without stopping the others
            }
        }
        callByName(callbackName, pullOut);
    }

    // Calls a method of an object of the plug-in or the control with the arguments given (their
    // methods have no apply()).
    function callDirect(target, name, a) {
        switch (a.length) {
        case 0: return target[name]();
        case 1: return target[name](a[0]);
        case 2: return target[name](a[0], a[1]);
        case 3: return target[name](a[0], a[1], a[2]);
        case 4: return target[name](a[0], a[1], a[2], a[3]);
        default:
            return target[name](a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
        }
    }

    function argumentsOf(args, count) {
        var out = [];
        for (var i = 0; i < args.length && i < count; ++i) out.push(args[i]);
        return out;
    }

    // The object a page gets: the 19 methods over send(name, args) -> Promise.
    function makeObject(host, send) {
        var q = {host: host, codes: codes};
        for (var i = 0; i < methods.length; ++i) {
            (function (name, count) {
                q[name] = function () {
                    return send(name, argumentsOf(arguments, count));
                };
            })(methods[i][0], methods[i][1]);
        }
        // fn(pullOut) after StartUKeyMonitoring: 1 the key was pulled out, 0 put back. Returns a
        // function that removes fn again.
        q.onKeyEvent = function (fn) {
            if (typeof fn !== "function") throw failure(codes.BAD_REQUEST, "onKeyEvent takes a function.");
            keyHandlers.push(fn);
            return function () {
                for (var k = 0; k < keyHandlers.length; ++k) {
                    if (keyHandlers[k] === fn) {
                        keyHandlers.splice(k, 1);
                        return;
                    }
                }
            };
        };
        return q;
    }

    // ---- The ActiveX control and the NPAPI plug-in: synchronous calls on a script object. ----

    function integerMethod(name) {
        for (var i = 0; i < methods.length; ++i) {
            if (methods[i][0] === name) return methods[i][2];
        }
        return false;
    }

    // The control answers a failed text call with an empty (or null) string and nothing for
    // Clear and StartUKeyMonitoring; the plug-in raises an exception for a failed call. Both
    // become what the page gets through the extension.
    function directSender(target, renameCallback) {
        return function (name, args) {
            return new Promise_(function (resolve, reject) {
                try {
                    if (name === "StartUKeyMonitoring" && renameCallback) args = renameCallback(args);
                    var value = callDirect(target, name, args);
                    if (integerMethod(name)) {
                        resolve(typeof value === "number" ? value : 0);
                    } else {
                        resolve(value === null || value === undefined ? "" : String(value));
                    }
                } catch (e) {
                    var text = e && (e.message || e.description) ? String(e.message || e.description) : "";
                    reject(text === "Unknown method!" ? failure(codes.UNKNOWN_METHOD, text)
                                                      : failure(codes.FAILED, text || "The call failed."));
                }
            });
        };
    }

    // As in the plug-in, only the first StartUKeyMonitoring counts: the function it names is the
    // one key events call, for the ActiveX and the NPAPI ways in.
    var monitorName = "";
    var monitoring = false;
    function rememberMonitor(args) {
        if (!monitoring) monitorName = args.length > 0 ? args[0] : "";
        monitoring = true;
    }

    function connectActiveX() {
        var control;
        try {
            control = new ActiveXObject(PROG_ID);
        } catch (e) {
            return null;
        }
        var q = makeObject("activex", directSender(control, function (args) {
            rememberMonitor(args);
            return args;   // the control does not read the name
        }));
        // The control reports key events as its CallBack event, which script reaches where the
        // engine lets it attach to the control's events.
        if (typeof control.attachEvent !== "undefined") {
            try {
                control.attachEvent("CallBack", function (pullOut) { keyEvent(monitorName, pullOut); });
            } catch (e) {
                // Not attachable here: the page's own CallBack handler still gets the events.
            }
        }
        return q;
    }

    // The plug-in calls "javascript:NAME(pullOut)" in the page; NAME is this global function,
    // which calls the page's handlers and the function the page named.
    var PLUGIN_CALLBACK = "__quorvanKeyEvent";

    function connectPlugin(timeout) {
        var doc = root.document;
        var nav = root.navigator;
        var type = nav && nav.mimeTypes ? nav.mimeTypes[MIME_TYPE] : undefined;
        if (!doc || !type || !type.enabledPlugin) return null;
        return new Promise_(function (resolve) {
            var embed = doc.createElement("embed");
            embed.setAttribute("type", MIME_TYPE);
            embed.setAttribute("width", "1");
            embed.setAttribute("height", "1");
            embed.style.position = "absolute";
            embed.style.left = "0";
            embed.style.top = "0";
            // A plug-in's script object appears once the element is laid out.
            var waited = 0;
            function ready() {
                var t = typeof embed.Base64Encode;
                if (t === "function" || t === "object" || t === "unknown") {
                    root[PLUGIN_CALLBACK] = function (pullOut) { keyEvent(monitorName, pullOut); };
                    resolve(makeObject("npapi", directSender(embed, function (args) {
                        rememberMonitor(args);
                        var renamed = args.slice(0);
                        renamed[0] = PLUGIN_CALLBACK;
                        return renamed;
                    })));
                } else if (waited >= Math.min(timeout || 5000, 5000)) {
                    if (embed.parentNode) embed.parentNode.removeChild(embed);
                    resolve(null);   // listed but not loadable: try the extension
                } else {
                    waited += 50;
                    root.setTimeout(ready, 50);
                }
            }
            function place() {
                (doc.body || doc.documentElement).appendChild(embed);
                ready();
            }
            if (doc.body) {
                place();
            } else {
                doc.addEventListener("DOMContentLoaded", place, false);
            }
        });
    }

    // ---- The extension: window messages to its content script, which acknowledges each. ----

    var REQUEST = "quorvan-request";
    var pending = {};   // id -> {resolve, reject, ackTimer, timer}
    var serial = 0;
    var idPrefix = "q" + Math.floor(Math.random() * 1e9).toString(36) + "-";
    var listening = false;

    function settle(id, error, result) {
        var p = pending[id];
        if (!p) return;
        delete pending[id];
        if (p.ackTimer) root.clearTimeout(p.ackTimer);
        if (p.timer) root.clearTimeout(p.timer);
        if (error) {
            p.reject(error);
        } else {
            p.resolve(result);
        }
    }

    function onMessage(event) {
        if (event.source !== root) return;
        var data = event.data;
        if (!data || typeof data !== "object") return;
        if (data.type === "quorvan-ack") {
            var p = pending[data.id];
            if (p && p.ackTimer) {
                root.clearTimeout(p.ackTimer);
                p.ackTimer = null;
            }
        } else if (data.type === "quorvan-reply") {
            if (data.error) {
                var code = data.error.code;
                settle(data.id, failure(typeof code === "string" ? code : codes.FAILED, String(data.error.message || code)));
            } else {
                settle(data.id, null, data.result);
            }
        } else if (data.type === "quorvan-event" && data.event === "ukey") {
            keyEvent(data.callback, data.pullOut);
        }
    }

    // One request to the extension; extra holds {method, args} or {connect: true}.
    function request(extra, timeout) {
        return new Promise_(function (resolve, reject) {
            if (typeof root.postMessage !== "function" || typeof root.addEventListener !== "function") {
                reject(failure(codes.EXTENSION_UNAVAILABLE, "This page has no window to reach the extension from."));
                return;
            }
            if (!listening) {
                root.addEventListener("message", onMessage, false);
                listening = true;
            }
            var id = idPrefix + (++serial);
            var message = {type: REQUEST, id: id};
            for (var k in extra) {
                if (Object.prototype.hasOwnProperty.call(extra, k)) message[k] = extra[k];
            }
            var p = {resolve: resolve, reject: reject, ackTimer: null, timer: null};
            pending[id] = p;
            p.ackTimer = root.setTimeout(function () {
                settle(id, failure(codes.EXTENSION_UNAVAILABLE, "The Quorvan extension is not installed or not enabled for this page."));
            }, ACK_WAIT);
            if (timeout > 0) {
                p.timer = root.setTimeout(function () {
                    settle(id, failure(codes.TIMEOUT, "No answer came within " + timeout + " ms."));
                }, timeout);
            }
            try {
                root.postMessage(message, "/");
            } catch (e) {
                // Arguments that cannot be sent (functions, DOM nodes).
                settle(id, failure(codes.BAD_REQUEST, "The arguments cannot be sent: " + e.message));
            }
        });
    }

    function connectExtension(timeout) {
        return request({connect: true}, timeout).then(function (hello) {
            var q = makeObject("extension", function (name, args) {
                return request({method: name, args: args}, timeout);
            });
            q.version = hello && hello.version;
            return q;
        });
    }

    // options.timeout: milliseconds each answer may take (default 5 minutes; 0 waits forever).
    function connect(options) {
        var timeout = options && typeof options.timeout === "number" ? options.timeout : DEFAULT_TIMEOUT;
        // Internet Explorer 11 hides ActiveXObject from typeof but not from "in".
        if (typeof ActiveXObject !== "undefined" || "ActiveXObject" in root) {
            var control = connectActiveX();
            if (control) return Promise_.resolve ? Promise_.resolve(control) : new Promise_(function (r) { r(control); });
        }
        var plugin = connectPlugin(timeout);
        if (plugin) {
            return plugin.then(function (q) { return q || connectExtension(timeout); });
        }
        return connectExtension(timeout);
    }

    var Quorvan = {connect: connect, codes: codes};
    root.Quorvan = Quorvan;
    if (typeof module === "object" && module && module.exports) module.exports = Quorvan;
})(typeof globalThis !== "undefined" ? globalThis : typeof window !== "undefined" ? window : this);
