// Script calls that both front ends answer alike: the test browser runs them on the plug-in
// (plugin_runner.js) and the platform's script host on the ActiveX control (control_runner.js).
// Each case is [method, arguments, expected]: a string or a number the call returns, a RegExp
// the returned text matches, or FAILS: the operation fails, so the plug-in's call raises a
// script exception and the control's call returns the empty string.
// Non-ASCII text is written as \u escapes: the script host reads script files in the system
// code page, the test browser in UTF-8.
var FAILS = {failure: true};
var methodCases = [
    ["Base64Encode", ["abc"], "YWJj"],
    ["Base64Encode", [""], ""],
    ["Base64Encode", [null], ""],
    ["Base64Encode", [5], ""],
    ["Base64Encode", ["\u4e2d\u6587"], "1tDOxA=="],              // the GBK bytes D6 D0 CE C4
    ["Base64Encode", ["a\u0000b"], "YQ=="],                     // a string ends at its first zero
    ["Base64Decode", ["YWJj"], "abc"],
    ["Base64Decode", ["AGE="], ""],                            // 00 61: text ends at the zero
    ["Base64Decode", ["YQBi"], "a"],
    ["Base64Decode", [""], ""],
    ["Base64Decode", ["Y W\r\nJ j !"], "abc"],                  // bytes outside the alphabet are skipped
    ["HashData", ["abc", 0], "kAFQmDzST7DWlj99KOF/cg=="],
    ["HashData", ["abc", 1], "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="],
    ["HashData", ["abc", -7], "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="],  // any alg but 0 is SHA-1
    ["HashData", ["\u4e2d\u6587", 0], "vM4Ql3Xo4Zcun1/No+EolQ=="],
    ["HashData", [null, 0], "1B2M2Y8AsgTpgAmY7PhCfg=="],       // no data: the empty input
    ["HashData", ["", 1], "2jmj7l5rSw0yVb/vlWAYkK/YBwk="],
    ["HashFile", ["C:\\no\\such\\file.txt", 1], FAILS],
    ["GetCSPList", [], /(^|\|\|)Microsoft Base Cryptographic Provider v1\.0(\|\||$)/],
    ["GetCertList", ["no such issuer qv7"], FAILS],
    ["GetCert", ["no such issuer qv7", "nobody qv7"], FAILS],
    ["P7SignData", ["nobody qv7", "abc"], FAILS],
    ["ImportP12Cert", ["Microsoft Base Cryptographic Provider v1.0", "qv7-none", "MIIB", "wrong"], 0],
    ["UpdateCert", ["Microsoft Base Cryptographic Provider v1.0", "qv7-none", "MIIB"], 0],
    ["DelContainer", ["no such csp qv7", "qv7-none"], 0],
    ["DelCert", ["no such issuer qv7", "nobody qv7"], 0],
    ["CreatePKCS10", ["CN", "Beijing", "Haidian", "Org", "Unit", "a@example.com", "", "no such csp qv7",
                      "qv7-none", 1024], FAILS],                // no common name
    ["AcceptPKCS7", ["not a reply"], 0],
    ["InstallPKCS7", ["not a reply"], 0]
];

// Calls method on target with the arguments of the array (host objects have no apply()).
function callMethod(target, method, a) {
    switch (a.length) {
    case 0: return target[method]();
    case 1: return target[method](a[0]);
    case 2: return target[method](a[0], a[1]);
    case 3: return target[method](a[0], a[1], a[2]);
    case 4: return target[method](a[0], a[1], a[2], a[3]);
    case 10: return target[method](a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    }
    throw new Error("no call form for " + a.length + " arguments");
}

function describe(value) {
    return typeof value + " [" + String(value).replace(/[^\x20-\x7e]/g, function (c) {
        return "\\u" + ("000" + c.charCodeAt(0).toString(16)).slice(-4);
    }) + "]";
}

// Runs every case; call(method, args) answers {value} or {exception}; failureIsException tells
// how this front end shows a failed operation. Reports each mismatch and answers their number.
function runMethodCases(call, failureIsException, report) {
    var failed = 0;
    for (var i = 0; i < methodCases.length; ++i) {
        var c = methodCases[i];
        var label = c[0] + "(" + describe(c[1].join(", ")) + ")";
        var outcome = call(c[0], c[1]);
        var ok;
        if (c[2] === FAILS && failureIsException) {
            ok = outcome.exception !== undefined;
        } else if (outcome.exception !== undefined) {
            ok = false;
        } else if (c[2] === FAILS) {
            ok = outcome.value === "";
        } else if (c[2] instanceof RegExp) {
            ok = typeof outcome.value === "string" && c[2].test(outcome.value);
        } else {
            ok = outcome.value === c[2];
        }
        if (!ok) {
            ++failed;
            report("MISMATCH " + label + ": got " + (outcome.exception !== undefined
                   ? "exception " + outcome.exception : describe(outcome.value)) + ", expected " +
                   (c[2] === FAILS ? "a failure" : describe(c[2])));
        }
    }
    report(failed === 0 ? "method cases: all " + methodCases.length + " as expected"
                        : "method cases: " + failed + " of " + methodCases.length + " differ");
    return failed;
}
