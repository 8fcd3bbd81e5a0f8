' The ActiveX control from VBScript, run by the platform's script host (cscript): every method
' that needs no dialog, and how VBScript passes its variables. The last line is
' "vbscript: all N checks as expected" and the exit code 0 when all hold.
Option Explicit
Dim passed, failed
passed = 0
failed = 0

' Letters, digits and common signs as they are, any other character as "?": the script host's
' output stays ASCII (string comparison follows the locale's sort order, so no range test).
Function Shown(value)
    Const plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 +/=.,:;-_()[]!'#*@|"
    Dim text, i, c
    text = CStr(value)
    Shown = ""
    For i = 1 To Len(text)
        c = Mid(text, i, 1)
        If InStr(1, plain, c, 0) > 0 Then Shown = Shown & c Else Shown = Shown & "?"
    Next
End Function

Sub Check(label, got, expected)
    If TypeName(got) = TypeName(expected) And got = expected Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "MISMATCH " & label & ": got " & TypeName(got) & " [" & Shown(got) & "], expected " & _
                     TypeName(expected) & " [" & Shown(expected) & "]"
    End If
End Sub

On Error Resume Next
Dim control, x, list, r
Set control = CreateObject("Quorvan.Sign")
If Err.Number <> 0 Then
    WScript.Echo "ERROR cannot create Quorvan.Sign: " & Hex(Err.Number)
    WScript.Quit 1
End If
On Error GoTo 0

Check "Base64Encode literal", control.Base64Encode("abc"), "YWJj"
' VBScript hands a variable over by reference (VT_BYREF | VT_VARIANT), which the data rule does
' not read; a value in parentheses, or CStr, is handed over as a string.
x = "abc"
Check "Base64Encode variable", control.Base64Encode(x), ""
Check "Base64Encode (variable)", control.Base64Encode((x)), "YWJj"
Check "Base64Encode CStr", control.Base64Encode(CStr(x)), "YWJj"
Check "Base64Encode Null", control.Base64Encode(Null), ""
Check "Base64Encode number", control.Base64Encode(5), ""
Check "Base64Decode", control.Base64Decode("YWJj"), "abc"
Check "Base64Decode type", TypeName(control.Base64Decode("YWJj")), "String"
Check "Base64Decode zero first", control.Base64Decode("AGE="), ""
Check "HashData MD5", control.HashData("abc", 0), "kAFQmDzST7DWlj99KOF/cg=="
Check "HashData SHA-1", control.HashData("abc", 1), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="
Check "HashFile missing", control.HashFile("C:\no\such\file.txt", 1), ""
list = control.GetCSPList()
Check "GetCSPList", InStr(list, "Microsoft Base Cryptographic Provider v1.0") > 0, True
Check "GetCertList no match", control.GetCertList("no such issuer qv7"), ""
Check "GetCert no match", control.GetCert("no such issuer qv7", "nobody qv7"), ""
Check "P7SignData no match", control.P7SignData("nobody qv7", "abc"), ""
Check "ImportP12Cert wrong", control.ImportP12Cert("Microsoft Base Cryptographic Provider v1.0", "qv7-none", "MIIB", "wrong"), CLng(0)
Check "UpdateCert wrong", control.UpdateCert("Microsoft Base Cryptographic Provider v1.0", "qv7-none", "MIIB"), CLng(0)
Check "DelCert no match", control.DelCert("no such issuer qv7", "nobody qv7"), CLng(0)
Check "DelCert type", TypeName(control.DelCert("no such issuer qv7", "nobody qv7")), "Long"
Check "GetLastErrorCode", control.GetLastErrorCode(), CLng(0)
Check "GetLastErrorCode type", TypeName(control.GetLastErrorCode()), "Long"
Check "GetLastErrorString", control.GetLastErrorString(), ""
Check "DelContainer no csp", control.DelContainer("no such csp qv7", "qv7-none"), CLng(0)
r = control.CreatePKCS10("CN", "Beijing", "Haidian", "Org", "Unit", "a@example.com", "", "no such csp qv7", "qv7-none", 1024)
Check "CreatePKCS10 without a name", r, ""
Check "CreatePKCS10 type", TypeName(r), "String"
Check "AcceptPKCS7 not a reply", control.AcceptPKCS7("not a reply"), CLng(0)
Check "InstallPKCS7 not a reply", control.InstallPKCS7("not a reply"), CLng(0)
control.Clear
control.StartUKeyMonitoring Nothing, 1000, "none-qv7.dll"
control.StartUKeyMonitoring "onKey", 1000, "none-qv7.dll"
Check "GetLastErrorCode after Clear", control.GetLastErrorCode(), CLng(0)
Check "GetLastErrorString after Clear", control.GetLastErrorString(), ""

If failed = 0 Then
    WScript.Echo "vbscript: all " & passed & " checks as expected"
    WScript.Quit 0
Else
    WScript.Echo "vbscript: " & failed & " of " & (passed + failed) & " checks differ"
    WScript.Quit 1
End If
