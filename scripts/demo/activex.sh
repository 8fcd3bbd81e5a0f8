#!/usr/bin/env bash
# Demo piece: the same page as the plug-in's, run by the platform's script host (cscript) against
# the ActiveX control: regsvr32 registers the DLL, the page does new ActiveXObject("Quorvan.Sign")
# and calls the methods, and a payment text is signed with the software USB key (dialoguser plays
# the user at the CSP chooser and the PIN dialog) and checked by OpenSSL.
# scripts/demo/activex.sh [BUILD [WINE_STATE]]: scripts/demo.sh passes its build tree and its
# running prefix; alone, the piece builds in build/demo and brings up a prefix of its own.
set -euo pipefail
demo_targets=(npQuorvan softtoken dialoguser)
source "$(dirname "$0")/common.sh"

out="$build/demo-output/activex"
token_ready "$out"
dll=$(winpath "$build/plugin/npQuorvan.dll")

echo "regsvr32 registers the control (ProgID Quorvan.Sign) from $build/plugin/npQuorvan.dll"
run --wine64 regsvr32.exe /s "$dll"

# The page: JScript as Internet Explorer would run it; the script host reads it in the system
# code page, so the Chinese text is written as \u escapes (and the page prints ASCII only).
page="$out/page.js"
cat >"$page" <<'JS'
var sign = new ActiveXObject("Quorvan.Sign");
function show(call, value) {
    WScript.Echo("  " + call + " -> " + (typeof value === "string" ? "\"" + value + "\"" : String(value)));
}
show('Base64Encode("abc")', sign.Base64Encode("abc"));
show('Base64Encode("\\u4e2d\\u6587") (the GBK bytes of the two characters)', sign.Base64Encode("\u4e2d\u6587"));
show('Base64Decode("YWJj")', sign.Base64Decode("YWJj"));
show('HashData("abc", 0) (MD5)', sign.HashData("abc", 0));
show('HashData("abc", 1) (SHA-1)', sign.HashData("abc", 1));
show('HashFile("C:\\no\\such.file", 1) (cannot be opened)', sign.HashFile("C:\\no\\such.file", 1));
show('GetCSPList()', sign.GetCSPList().split("||").length + " providers, among them \"" + "Quorvan Soft Token CSP" +
     "\": " + (sign.GetCSPList().indexOf("Quorvan Soft Token CSP") >= 0));
show('CreatePKCS10 with an empty name', sign.CreatePKCS10("CN", "", "", "", "", "", "", "", "", 1024));
show('GetLastErrorCode()', sign.GetLastErrorCode());
// The text is signed in the system code page (GBK); the CSP chooser and the PIN dialog open once.
var signature = sign.SignData("\u8f6c\u8d26 100.00 \u5143 to account 6222 0200 0000 1234", 1);
WScript.Echo("SIGNATURE " + signature.replace(/\r\n/g, "|"));
sign.Clear();
JS

echo "The page, run by cscript against the control:"
run "$build/testsupport/dialoguser/dialoguser.exe" --csp "$csp" --pin "$pin" --shots "$(winpath "$out")" \
    --timeout 60 >/dev/null &
user=$!
result=$(run --wine64 cscript.exe //nologo "$(winpath "$page")" | tr -d '\r')
wait "$user" || echo "  dialoguser could not answer the dialogs" >&2
grep -av '^SIGNATURE ' <<<"$result"

signature=$(sed -n 's/^SIGNATURE //p' <<<"$result")
[ -n "$signature" ] || { echo "  no signature came back" >&2; exit 1; }
echo "  SignData(text, 1) -> a $(tr '|' '\n' <<<"$signature" | base64 -d | wc -c)-byte signature (CSP chooser and PIN dialog answered by dialoguser)"
# CryptoAPI gives the signature least significant byte first; OpenSSL wants it the other way.
tr '|' '\n' <<<"$signature" | base64 -d | xxd -p -c1 | tac | xxd -r -p >"$out/signature.bin"
printf '%s' "转账 100.00 元 to account 6222 0200 0000 1234" | iconv -f UTF-8 -t GBK >"$out/signed-text.gbk"
printf '  OpenSSL: '
openssl dgst -sha1 -verify "$out/token-public.der" -keyform DER -signature "$out/signature.bin" "$out/signed-text.gbk"

run --wine64 regsvr32.exe /u /s "$dll"
run "$tool" uninstall >/dev/null
echo "regsvr32 /u removed the registration again. Pictures of the dialogs: $out/"
