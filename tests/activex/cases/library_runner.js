// The shared method cases (prepended, after the page library quorvan.js) through the library's
// ActiveX way in, run by the platform's script host on the registered control: connect() finds
// the control and says so, and each call settles with the control's answer. The script host has
// neither Promise nor setTimeout, so this also runs the library's own promise, which settles at
// once there. The outcome is the last line: "library cases: all N as expected" and exit code 0.
(function () {
    var failed = 1;
    var echo = function (text) { WScript.Echo(text.replace(/^method cases/, "library cases")); };
    try {
        var connected = null;
        Quorvan.connect().then(function (q) { connected = q; }, function (e) {
            echo("ERROR connect: " + e.code + " " + e.message);
        });
        if (connected === null) {
            echo("ERROR connect did not settle");
        } else if (connected.host !== "activex") {
            echo("MISMATCH host: got " + connected.host + ", expected activex");
        } else {
            failed = runMethodCases(function (method, args) {
                var outcome = {exception: "the promise did not settle"};
                connected[method].apply(connected, args).then(function (value) {
                    outcome = {value: value};
                }, function (e) {
                    outcome = {exception: e.code + " " + e.message};
                });
                return outcome;
            }, false, echo);
        }
    } catch (e) {
        echo("ERROR " + e.number + " " + e.message);
    }
    WScript.Quit(failed === 0 ? 0 : 1);
})();
