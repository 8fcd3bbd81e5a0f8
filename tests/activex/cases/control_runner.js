// The shared method cases (prepended) on the ActiveX control, run by the platform's script host.
// The outcome is the last line: "method cases: all N as expected" and exit code 0.
(function () {
    var failed = 1;
    try {
        var control = new ActiveXObject("Quorvan.Sign");
        failed = runMethodCases(function (method, args) {
            try {
                return {value: callMethod(control, method, args)};
            } catch (e) {
                return {exception: e.number + " " + e.message};
            }
        }, false, function (text) { WScript.Echo(text); });
    } catch (e) {
        WScript.Echo("ERROR " + e.number + " " + e.message);
    }
    WScript.Quit(failed === 0 ? 0 : 1);
})();
