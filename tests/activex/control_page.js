// What a JScript page sees of the ActiveX control beyond the cases it shares with the plug-in:
// the control's own methods and answers, and how the script host's IDispatch layer treats names
// and argument types. Run by the platform's script host (cscript); the last line is
// "jscript: all N checks as expected" and the exit code 0 when all hold.
var passed = 0, failed = 0;
function check(label, got, expected) {
    if (got === expected) {
        ++passed;
    } else {
        ++failed;
        WScript.Echo("MISMATCH " + label + ": got " + typeof got + " [" + got + "], expected " + typeof expected +
                     " [" + expected + "]");
    }
}
function raises(label, f) {
    try {
        f();
        check(label + " raises", "no exception", "an exception");
    } catch (e) {
        check(label + " raises", true, true);
    }
}

try {
    var control = new ActiveXObject("Quorvan.Sign");

    // The error state exists only here and never changes: 0 and "" before and after failures.
    check("GetLastErrorCode first", control.GetLastErrorCode(), 0);
    check("GetLastErrorString first", control.GetLastErrorString(), "");
    check("HashFile of a missing file", control.HashFile("C:\\no\\such\\file.txt", 0), "");
    check("CreatePKCS10 without a name", control.CreatePKCS10("CN", "", "", "", "", "", "", "", "", 1024), "");
    check("GetLastErrorCode after failures", control.GetLastErrorCode(), 0);
    check("GetLastErrorString after failures", control.GetLastErrorString(), "");

    // Decoded bytes are read as text of the code page: GBK bytes come back as characters.
    check("Base64Decode type", typeof control.Base64Decode("YWJj"), "string");
    check("Base64Decode of GBK bytes", control.Base64Decode("1tDOxA=="), "\u4e2d\u6587");

    // HashFile opens the file by its name in the system code page; a Chinese name works.
    var fso = new ActiveXObject("Scripting.FileSystemObject");
    var folder = fso.GetSpecialFolder(2).Path + "\\";
    var names = ["quorvan-hash.txt", "\u7b7e\u540d-quorvan.txt"];
    for (var i = 0; i < names.length; ++i) {
        var file = fso.CreateTextFile(folder + names[i], true);
        file.Write("abc");
        file.Close();
        check("HashFile MD5 of " + names[i], control.HashFile(folder + names[i], 0), "kAFQmDzST7DWlj99KOF/cg==");
        check("HashFile SHA-1 of " + names[i], control.HashFile(folder + names[i], 1), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
        fso.DeleteFile(folder + names[i]);
    }

    // A JScript array is an object, not a byte array: it gives no data.
    check("Base64Encode of a JScript array", control.Base64Encode([97, 98, 99]), "");
    check("HashData of an object", control.HashData({}, 0), "1B2M2Y8AsgTpgAmY7PhCfg==");

    // The type library's names are matched without regard to case, and arguments are converted
    // to the parameter types: a numeric text is a valid alg, other text is not.
    check("lower-case method name", control.base64encode("abc"), "YWJj");
    check("alg given as text", control.HashData("abc", "0"), "kAFQmDzST7DWlj99KOF/cg==");
    raises("alg that is no number", function () { control.HashData("abc", "x"); });
    raises("unknown method", function () { control.Base64Encodex("abc"); });
    raises("missing argument", function () { control.HashData("abc"); });

    // StartUKeyMonitoring ignores its first argument; Clear and StartUKeyMonitoring return nothing.
    check("StartUKeyMonitoring with a function", control.StartUKeyMonitoring(function (x) {}, 1000, "none-qv7.dll"),
          undefined);
    check("StartUKeyMonitoring with a name", control.StartUKeyMonitoring("onKey", 1000, "none-qv7.dll"), undefined);
    check("StartUKeyMonitoring with null", control.StartUKeyMonitoring(null, 1000, "none-qv7.dll"), undefined);
    check("Clear", control.Clear(), undefined);
    check("GetLastErrorCode after Clear", control.GetLastErrorCode(), 0);

    // Two controls in one process share nothing but the process-wide state.
    var second = new ActiveXObject("Quorvan.Sign.1");
    check("second control by the versioned ProgID", second.Base64Encode("abc"), "YWJj");
} catch (e) {
    ++failed;
    WScript.Echo("ERROR " + e.number + " " + e.message);
}
WScript.Echo(failed === 0 ? "jscript: all " + passed + " checks as expected"
                          : "jscript: " + failed + " of " + (passed + failed) + " checks differ");
WScript.Quit(failed === 0 ? 0 : 1);
