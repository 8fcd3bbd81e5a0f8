#!/usr/bin/env bash
# Demo piece: QuorvanInstall puts the control on a machine where it has never been (the demo's
# fresh prefix, with a folder registered as Chrome's installation), then a page runs against
# what it installed: the DLL that Firefox's entry names, and the ActiveX control by its ProgID
# when this build's DLL registers one. dialoguser reads and closes the final message box and
# saves its picture.
# scripts/demo/install.sh [BUILD [WINE_STATE]]: scripts/demo.sh passes its build tree and its
# running prefix; alone, the piece builds in build/demo and brings up a prefix of its own.
set -euo pipefail
demo_targets=(QuorvanInstall npQuorvan nphost dialoguser)
source "$(dirname "$0")/common.sh"

out="$build/install-output"
rm -rf "$out"
mkdir -p "$out"
dll="$build/plugin/npQuorvan.dll"
firefox_key='HKLM\Software\MozillaPlugins\@quorvan.com/SignPlugin'
# The demo's installer is 64-bit: reg.exe and the script host are the 64-bit ones too, which the
# plain `wine` launcher would not start.
reg() { run --wine64 reg.exe "$@"; }
sha() { sha256sum "$1" | cut -c1-16; }
# Where the prefix's C: drive is on this side, and a C: path on it.
drive_c="$state/prefix/drive_c"
unix_c() { local p=${1#C:\\}; printf '%s/%s' "$drive_c" "${p//\\//}"; }

# Chrome registers its folder under App Paths; the installer copies the plug-in into its
# "plugins" folder.
reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe' /v Path /t REG_SZ \
    /d 'C:\Chrome\Application' /f >/dev/null
mkdir -p "$(unix_c 'C:\Chrome\Application\plugins')"

# grep reads all of objdump's output (no -q): an early exit would fail the pipe under pipefail.
if x86_64-w64-mingw32-objdump -p "$dll" | grep -w DllRegisterServer >/dev/null; then registers=1; else registers=0; fi
echo "QuorvanInstall.exe runs in the fresh prefix (carrying this build's npQuorvan.dll, $(sha "$dll")…):"
installer_rc=0
run "$build/installer/QuorvanInstall.exe" &
installer=$!
if [ $registers -eq 1 ]; then
    text=$(run "$build/testsupport/dialoguser/dialoguser.exe" --message-box 提示信息 --shots "$(winpath "$out")" \
        --timeout 120) || echo "  no final message box came" >&2
    echo "  final message box \"提示信息\": \"$(tr -d '\r' <<<"$text")\" - closed with OK (picture: $out/message_box.png)"
else
    echo "  this build's npQuorvan.dll exports no DllRegisterServer yet: nothing is registered with COM and,"
    echo "  as designed for that case, no final message is shown"
fi
wait "$installer" || installer_rc=$?
echo "  exit code $installer_rc"

echo "What it left:"
system_dll=$(unix_c 'C:\windows\system32\npQuorvan.dll')
echo "  C:\\windows\\system32\\npQuorvan.dll       $(sha "$system_dll")… $(cmp -s "$system_dll" "$dll" && echo '(the build'"'"'s DLL, byte for byte)')"
chrome_copy=$(unix_c 'C:\Chrome\Application\plugins\npQuorvan.dll')
echo "  C:\\Chrome\\Application\\plugins\\npQuorvan.dll $(sha "$chrome_copy")… $(cmp -s "$chrome_copy" "$dll" && echo '(Chrome'"'"'s copy)')"
# reg prints its labels in GBK: the values are read byte-wise.
installed=$(reg query "$firefox_key" /v Path | tr -d '\r' | LC_ALL=C sed -n 's/.*REG_SZ *//p')
echo "  $firefox_key: Path = $installed"
if [ $registers -eq 1 ]; then
    clsid=$(reg query 'HKCR\Quorvan.Sign\CLSID' /ve | LC_ALL=C grep -ao '{[0-9A-Fa-f-]*}')
    echo "  HKCR\\Quorvan.Sign -> $clsid"
fi

echo "A page in the test browser, with the plug-in Firefox's entry names ($installed):"
page="$out/installed-page.js"
cat >"$page" <<'PAGE'
print("  page: Base64Encode(\"abc\") = " + plugin.Base64Encode("abc"));
print("  page: HashData(\"abc\", 0) = " + plugin.HashData("abc", 0));
done();
PAGE
run "$build/testsupport/nphost/nphost.exe" "$installed" --page "$(winpath "$page")" --timeout 60 | tr -d '\r'
if [ $registers -eq 1 ]; then
    echo "The same through the registered ActiveX control, in the platform's script host (cscript):"
    script="$out/installed-control.js"
    cat >"$script" <<'PAGE'
var sign = new ActiveXObject("Quorvan.Sign");
WScript.Echo("  script: Base64Encode(\"abc\") = " + sign.Base64Encode("abc"));
WScript.Echo("  script: HashData(\"abc\", 0) = " + sign.HashData("abc", 0));
PAGE
    run --wine64 cscript.exe //nologo "$(winpath "$script")" | tr -d '\r'
fi
