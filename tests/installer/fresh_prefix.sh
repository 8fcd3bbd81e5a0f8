#!/usr/bin/env bash
# fresh_prefix.sh STATE CASE PROGRAM [ARGS...]: runs a Windows program in a Wine prefix made for
# this one case, as a machine on which the control has never been installed.
# STATE is a test state folder brought up by tests/wine/up.sh: its prefix, never run in after
# up.sh, is the pattern, and its Xvfb the display. A case prefix is a copy of the pattern in
# which the files that Wine only reads (the DLLs and programs, 1.3 GB) are hard links and the
# rest (registry, ini files, ~25 files) real copies: 0.3 s instead of 20 s for wineboot. Nothing
# writes into a program or DLL file of a prefix in place (installers delete and create files),
# so the pattern stays as it was. The case prefix gets a wineserver of its own, which is ended
# with it; the prefix is removed when the case passes and kept for a look when it fails.
set -uo pipefail
here=$(dirname "$0")
source "$here/../wine/env.sh" "$1" 2>/dev/null
pattern=$WINEPREFIX
[ -f "$pattern/system.reg" ] || { echo "no pattern prefix in $1 (tests/wine/up.sh first)" >&2; exit 1; }
prefix="$state/cases/$2"
shift 2

rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cp -al "$pattern" "$prefix" || exit 1
find "$prefix" -type f ! \( -name '*.dll' -o -name '*.exe' -o -name '*.nls' -o -name '*.drv' -o -name '*.sys' \
    -o -name '*.vxd' -o -name '*.ocx' -o -name '*.cpl' -o -name '*.acm' -o -name '*.tlb' -o -name '*.ds' \
    -o -name '*.ax' -o -name '*.com' -o -name '*.manifest' -o -name '*.msstyles' \) -print0 |
    while IFS= read -r -d '' f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done
export WINEPREFIX=$prefix

# As in tests/wine/run.sh, the output goes through a file: Wine's desktop process, started by
# the first window, must not hold ctest's pipe open.
out=$(mktemp)
"$WINE" "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
if [ $rc -eq 0 ]; then
    rm -rf "$prefix"
else
    echo "case prefix kept: $prefix"
fi
exit $rc
