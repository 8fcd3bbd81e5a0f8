#!/usr/bin/env bash
# Builds the 64-bit DLL, its installer and the test browser in build/demo. First the installer
# puts the control into the demo's fresh prefix and a page runs against what it installed
# (scripts/demo/install.sh); then the demo shows what a page gets from the plug-in through
# nphost: Base64 and digests, a signature made with the software USB key after the CSP chooser
# and the PIN dialog (answered by dialoguser, pictures in build/demo/demo-output) and checked by
# OpenSSL, the callbacks of a page watching the key, the ActiveX control run by the script host
# and embedded in the platform's ATL host (a picture of it, and its CallBack events),
# certificate deletion with and without CAPICOM, an OpenSSL-made PKCS#12 moved onto the key by a
# page, which then signs with it, and a page that enrolls on the key (CertEnroll and XEnroll
# stand-ins, an OpenSSL authority) and signs with the result; last, a page in headless Chromium
# that signs through the extension and the native-messaging host and is called back when the
# key is pulled out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/demo"
"$root/scripts/setup.sh"
"$root/scripts/fresh_tree.sh" "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" >/dev/null
cmake --build "$build" -j2 --target npQuorvan QuorvanInstall nphost test_nphost_cli softtoken dialoguser nphost_xp \
    enrollstore QuorvanEnrollStandIn axhost QuorvanHost wine_desktop >/dev/null

state="$build/wine"
"$root/tests/wine/up.sh" "$state" >/dev/null
trap '"$root/tests/wine/down.sh" "$state" >/dev/null' EXIT
run() { "$root/tests/wine/run.sh" "$state" "$build/testsupport/nphost/nphost.exe" "$build/plugin/npQuorvan.dll" "$@"; }

"$root/scripts/demo/install.sh" "$build" "$state"

# What the page gets, as plain text: a string as it stands when it is printable ASCII, otherwise
# its bytes in hex and, where they are GBK text, what they read; a failed call; an exception.
describe() {   # describe FILE: a string result
    if [ ! -s "$1" ]; then
        echo '"" (the empty string)'
    elif LC_ALL=C grep -q '[^ -~]' "$1"; then
        local hex gbk
        hex=$(od -An -tx1 -v "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//' | tr a-f A-F)
        if gbk=$(iconv -f GBK -t UTF-8 "$1" 2>/dev/null); then
            echo "bytes $hex (GBK text: $gbk)"
        else
            echo "bytes $hex"
        fi
    else
        echo "\"$(cat "$1")\""
    fi
}
show() {
    local label=$1 file rc=0 answer
    shift
    file=$(mktemp)
    run "$@" >"$file" || rc=$?
    case $rc in
        0) answer=$(describe "$file")
           # A digest is Base64 of its bytes: shown in hex too, as sha1sum and md5sum print it.
           if [[ $1 == Hash* ]]; then answer+=" = hex $(base64 -d "$file" | od -An -tx1 -v | tr -d ' \n')"; fi ;;
        1) answer="the call failed (the browser raises a script error)" ;;
        2) answer="script exception \"$(sed -n '1s/^exception: //p' "$file")\", value $(tail -n +2 "$file")" ;;
        *) answer="nphost could not run the call (exit $rc)" ;;
    esac
    rm -f "$file"
    printf '  %-44s -> %s\n' "$label" "$answer"
}
echo 'What a page gets from the plug-in (nphost plays the browser):'
show 'Base64Encode("abc")' Base64Encode abc
show 'Base64Encode("")' Base64Encode ""
show 'Base64Decode("YWJj")' Base64Decode YWJj
show 'Base64Decode("YQBi") (zero byte ends it)' Base64Decode YQBi
show 'Base64Decode("1tDOxA==") (GBK bytes of 中文)' Base64Decode 1tDOxA==
show 'base64encode("abc") (unknown name)' base64encode abc
show 'HashData("abc", 1) (SHA-1)' HashData abc int:1
show 'HashData("abc", 0) (MD5)' HashData abc int:0
# Wine turns Unix command-line bytes into UTF-16 with the Unix locale, which is not generated
# on this machine; the Chinese case therefore runs nphost from a Windows process, which hands
# it a real UTF-16 command line.
echo 'Base64Encode("中文") through CreateProcessW (expects 1tDOxA==):'
"$root/tests/wine/run.sh" "$state" "$build/tests/plugin/test_nphost_cli.exe" | grep -E 'OK|FAILED|PASSED' || true
"$root/scripts/demo/sign.sh" "$build" "$state"
"$root/scripts/demo/monitor.sh" "$build" "$state"
"$root/scripts/demo/activex.sh" "$build" "$state"
"$root/scripts/demo/embed.sh" "$build" "$state"
"$root/scripts/demo/delcert.sh" "$build" "$state"
"$root/scripts/demo/p12.sh" "$build" "$state"
"$root/scripts/demo/enroll.sh" "$build" "$state"
"$root/scripts/demo/browser.sh" "$build" "$state"
