#!/usr/bin/env bash
# bench_base64.sh BUILD [ROUNDS]: calls per second of Base64Encode("abc") from JScript through the
# ActiveX control (the platform's script host, the control registered in BUILD's test prefix)
# and through the plug-in (a page of the test browser), timed in the same script loop, the two
# alternating over ROUNDS rounds (5 by default); prints each round and the median ratio.
# Do not run it while ctest runs in BUILD.
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
wine_dir="$here/../wine"
QUORVAN_KEEP_PREFIX=1 "$wine_dir/up.sh" "$build/wine" >/dev/null
work=$(mktemp -d)
trap '"$wine_dir/down.sh" "$build/wine" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
win() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
# The script host and regsvr32 of the DLL's own architecture (a 64-bit DLL is PE32+).
if ! x86_64-w64-mingw32-objdump -f "$build/plugin/npQuorvan.dll" | grep -q 'pei-x86-64'; then
    cscript=('C:\windows\syswow64\cscript.exe') regsvr32=('C:\windows\syswow64\regsvr32.exe')
else
    cscript=(--wine64 cscript.exe) regsvr32=(--wine64 regsvr32.exe)
fi
run() { "$wine_dir/run.sh" "$build/wine" "$@" | tr -d '\r'; }
dll=$(win "$build/plugin/npQuorvan.dll")
run "${regsvr32[@]}" /s "$dll"

calls=100000
loop() {  # the timed loop, on the object named $1, reporting through $2
    cat <<JS
var t0 = new Date().getTime(), last = "";
for (var i = 0; i < $calls; ++i) { last = $1.Base64Encode("abc"); }
var ms = new Date().getTime() - t0;
$2(last === "YWJj" ? Math.round($calls * 1000 / Math.max(ms, 1)) : "wrong result " + last);
JS
}
{ echo 'var control = new ActiveXObject("Quorvan.Sign");'; loop control WScript.Echo; } >"$work/control.js"
{ loop plugin print; echo 'done();'; } >"$work/plugin.js"

control=() plugin=() ratios=()
for r in $(seq "$rounds"); do
    c=$(run "${cscript[@]}" //nologo "$(win "$work/control.js")" | tail -n 1)
    p=$(run "$build/testsupport/nphost/nphost.exe" "$dll" --page "$(win "$work/plugin.js")" | tail -n 1)
    [[ "$c$p" =~ ^[0-9]+$ ]] || { echo "round $r: control [$c], plug-in [$p]" >&2; exit 1; }
    ratio=$(awk -v c="$c" -v p="$p" 'BEGIN { printf "%.2f", c / p }')
    printf 'round %d: control %s calls/s, plug-in %s calls/s, control/plug-in %s\n' "$r" "$c" "$p" "$ratio"
    ratios+=("$ratio")
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "Base64Encode(\"abc\") from JScript, $calls calls a round: median control/plug-in ratio $median"
run "${regsvr32[@]}" /u /s "$dll"
