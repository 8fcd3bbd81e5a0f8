#!/usr/bin/env bash
# run.sh STATE [--wine64] PROGRAM [ARGS...]: runs a Windows program in the test prefix of STATE;
# with --wine64 through the 64-bit loader (a 64-bit system program named without its path).
# The program's output goes through a file: Wine may start its desktop process (explorer.exe)
# from the program, and that process, which outlives it, must not hold ctest's pipe open.
set -uo pipefail
source "$(dirname "$0")/env.sh" "$1" 2>/dev/null
shift
loader=$WINE
if [ "${1:-}" = --wine64 ]; then
    loader=$WINE64
    shift
fi
out=$(mktemp)
"$loader" "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
