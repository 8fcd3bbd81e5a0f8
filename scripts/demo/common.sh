# Sourced by the demo pieces with the piece's own arguments, [BUILD [WINE_STATE]], after it has
# set demo_targets: builds those targets in BUILD (build/demo by default) and, unless the caller
# passed a running prefix, brings one up for the piece and takes it down again at its end.
# Gives root, build, state, run (a Windows program in the prefix) and winpath (a Unix path as
# Wine shows it), and token_ready for the pieces that sign with the software USB key.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build/demo}
state=${2:-}
"$root/scripts/fresh_tree.sh" "$build"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" >/dev/null
fi
cmake --build "$build" -j2 --target "${demo_targets[@]}" >/dev/null
if [ -z "$state" ]; then
    state="$build/wine"
    "$root/tests/wine/up.sh" "$state" >/dev/null
    trap '"$root/tests/wine/down.sh" "$state" >/dev/null' EXIT
fi
run() { "$root/tests/wine/run.sh" "$state" "$@"; }
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
# token_ready OUT: a fresh software USB key (CSP "$csp", PIN $pin) installed in the prefix, its
# public key written to OUT/token-public.der; sets tool, pin and csp. OUT is made empty first.
token_ready() {
    rm -rf "$1"
    mkdir -p "$1"
    tool="$build/testsupport/softtoken/softtoken.exe"
    pin=1234
    csp="Quorvan Soft Token CSP"
    run "$tool" install >/dev/null
    run "$tool" init --pin "$pin" >/dev/null
    run "$tool" pubkey "$(winpath "$1/token-public.der")" >/dev/null
}
# Runs the page PAGE.js in nphost while dialoguser answers the CSP chooser with CSP and the PIN
# dialog with PIN (further arguments go to dialoguser); the page's output is left in
# page_output. Ends the piece when the page does not finish.
run_page_answering() {  # run_page_answering PAGE CSP PIN [dialoguser options...]
    local page=$1 csp=$2 pin=$3
    shift 3
    run "$build/testsupport/dialoguser/dialoguser.exe" --csp "$csp" --pin "$pin" --timeout 60 "$@" &
    local user=$! page_rc=0 user_rc=0
    page_output=$(run "$build/testsupport/nphost/nphost.exe" "$build/plugin/npQuorvan.dll" --page "$page" \
        --timeout 90) || page_rc=$?
    wait "$user" || user_rc=$?
    [ "$user_rc" -eq 0 ] || echo "  dialoguser could not answer the dialogs (exit $user_rc)" >&2
    [ "$page_rc" -eq 0 ] || { echo "  the page did not finish (exit $page_rc): $page_output" >&2; exit 1; }
}
