#!/usr/bin/env bash
# side_by_side.sh STATE DLL32 DLL64 PAGE CLSID: the 32-bit and the 64-bit npQuorvan registered in
# one prefix, each by the regsvr32 of its architecture in its own registry view; each script
# host finds its own DLL and uses its control. Only the class keys are per view: the ProgIDs
# (like AppID and TypeLib) are one key for both, so unregistering either DLL takes the ProgID
# from both, and the other architecture is whole again once it is registered again.
# Ends with the 32-bit DLL registered and the 64-bit one not, as the i686 tests found them.
set -uo pipefail
here=$(dirname "$0")
state=$1 dll32=$2 dll64=$3 page=$4 clsid=$5
win() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
run32() { "$here/../wine/run.sh" "$state" 'C:\windows\syswow64\'"$1" "${@:2}"; }
run64() { "$here/../wine/run.sh" "$state" --wine64 "$@"; }
[ -f "$dll64" ] || { echo "no 64-bit DLL at $dll64"; exit 1; }
failures=0
expect() {   # expect LABEL GOT WANT
    if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "MISMATCH $1: got [$2], expected [$3]"; failures=$((failures + 1)); fi
}
which() {    # which 32|64: the line the page prints in that architecture's script host
    "run$1" cscript.exe //nologo "$(win "$page")" "$clsid" | tr -d '\r' | grep '^inproc='
}
run32 regsvr32.exe /s "$(win "$dll32")" || { echo "32-bit registration failed"; exit 1; }
run64 regsvr32.exe /s "$(win "$dll64")" || { echo "64-bit registration failed"; exit 1; }
expect "32-bit host" "$(which 32)" "inproc=$(win "$dll32") encode=YWJj"
expect "64-bit host" "$(which 64)" "inproc=$(win "$dll64") encode=YWJj"
run32 regsvr32.exe /u /s "$(win "$dll32")"
expect "32-bit view after its unregistration" "$(which 32 | cut -d' ' -f1)" "inproc=none"
expect "64-bit view keeps its class, the shared ProgID is gone" "$(which 64)" "inproc=$(win "$dll64") encode=none"
run64 regsvr32.exe /s "$(win "$dll64")"
expect "64-bit host registered again" "$(which 64)" "inproc=$(win "$dll64") encode=YWJj"
run64 regsvr32.exe /u /s "$(win "$dll64")"
expect "64-bit view after its unregistration" "$(which 64 | cut -d' ' -f1)" "inproc=none"
run32 regsvr32.exe /s "$(win "$dll32")"
expect "32-bit host registered again" "$(which 32)" "inproc=$(win "$dll32") encode=YWJj"
[ "$failures" -eq 0 ] && echo "side by side: all as expected"
exit $(( failures > 0 ))
