#!/usr/bin/env bash
# check_imports_test.sh OBJDUMP PROBE LISTDIR: the import check rejects the probe with exactly
# the lines expected for its architecture, and nothing else.
set -uo pipefail
objdump=$1 probe=$2 lists=$3
here=$(dirname "$0")
name=$(basename "$probe")
out=$("$here/check_imports.sh" "$objdump" "$probe" "$lists")
rc=$?
case $("$objdump" -f "$probe" | sed -nE 's/.*file format (\S+).*/\1/p') in
    pei-i386) target="Windows XP SP3 (x86)" ;;
    *) target="Windows Vista (x64)" ;;
esac
expected=(
    "$name: KERNEL32.dll!K32GetProcessMemoryInfo is not on $target: it came with Windows 7 ($lists/kernel32.txt)"
    "$name: KERNEL32.dll!GetSystemTimePreciseAsFileTime is not in $lists/kernel32.txt: look up its minimum supported client and add it under that release"
    "$name: bcrypt.dll!BCryptGenRandom: no list for bcrypt.dll ($lists/bcrypt.txt); check that $target has the DLL, then write its list"
    "$name: comctl32.dll!@17 is not in $lists/comctl32.txt: look up its minimum supported client and add it under that release"
    "$name: subsystem version 6.1 is newer than $target accepts"
)
[ "$target" = "Windows XP SP3 (x86)" ] &&
    expected+=("$name: KERNEL32.dll!GetTickCount64 is not on $target: it came with Windows Vista ($lists/kernel32.txt)")

status=0
same() {   # same WHAT RC OUTPUT EXPECTED-LINES...: the check failed with exactly these lines
    local what=$1 rc=$2 out=$3
    shift 3
    echo "$out"
    [ "$rc" -ne 0 ] || { echo "FAIL: the check passed $what"; status=1; }
    diff <(printf '%s\n' "$@" | sort) <(sort <<<"$out") >/dev/null || {
        echo "FAIL: expected exactly these lines for $what:"
        printf '%s\n' "$@"
        status=1
    }
}
same "the probe" $rc "$out" "${expected[@]}"

# A mistake in any list, even one of a DLL the file does not import, fails the check.
broken=$(mktemp -d)
trap 'rm -rf "$broken"' EXIT
cp "$lists"/*.txt "$broken"/
printf '[Vista]\nGetTickCount64\n' >>"$broken/kernel32.txt"
printf 'GetFileVersionInfoW\n' >"$broken/winver.txt"
printf '[2000]\nFoo Bar\n' >>"$broken/version.txt"
k=$(wc -l <"$broken/kernel32.txt") v=$(wc -l <"$broken/version.txt")
out=$("$here/check_imports.sh" "$objdump" "$probe" "$broken")
rc=$?
out=$(grep -F "$broken/" <<<"$out" | grep -E '\.txt:[0-9]+: ')   # the lines about the lists
same "broken lists" $rc "$out" \
    "$name: $broken/kernel32.txt:$((k - 1)): not a function name: [Vista]" \
    "$name: $broken/kernel32.txt:$k: GetTickCount64 is listed twice" \
    "$name: $broken/winver.txt:1: GetFileVersionInfoW is in no section" \
    "$name: $broken/version.txt:$((v - 1)): unknown release [2000]" \
    "$name: $broken/version.txt:$v: Foo Bar is in no section"
exit $status
