// Prints which DLL this script host's registry view names for the control, and what the control
// it creates answers: "inproc=<path> encode=<Base64Encode("abc")>".
var shell = new ActiveXObject("WScript.Shell");
var path = "none";
try {
    path = shell.RegRead("HKCR\\CLSID\\" + WScript.Arguments(0) + "\\InprocServer32\\");
} catch (e) {
}
var encoded = "none";
try {
    encoded = new ActiveXObject("Quorvan.Sign").Base64Encode("abc");
} catch (e) {
}
WScript.Echo("inproc=" + path + " encode=" + encoded);
