#!/usr/bin/env bash
# check_imports.sh OBJDUMP FILE LISTDIR: FILE loads on the oldest Windows it must run on, Windows
# XP SP3 for a 32-bit file and Windows Vista for a 64-bit one: every function it imports is one
# that LISTDIR's list of the DLL puts on that release (tests/imports/README.md), and its
# subsystem version is not newer than the release. Names every import that fails, one a line.
set -uo pipefail
objdump=$1 file=$2 lists=$3
name=$(basename "$file")
dump=$("$objdump" -p "$file") || { echo "$name: cannot read $file"; exit 1; }

format=$(sed -nE 's/.*file format (\S+).*/\1/p' <<<"$dump" | head -n 1)
case $format in
    pei-i386) arch=x86 baseline=xp ;;
    pei-x86-64) arch=x64 baseline=vista ;;
    *) echo "$name: not a Windows x86 or x64 file ($format)"; exit 1 ;;
esac

# Releases in order, with the versions their loader accepts as the subsystem version.
levels=(xp vista 7 8 10)
declare -A release=([xp]="Windows XP SP3" [vista]="Windows Vista" [7]="Windows 7" [8]="Windows 8"
                    [10]="Windows 10")
declare -A subsystem=([xp]=501 [vista]=600)
rank() {
    local i
    for i in "${!levels[@]}"; do [ "${levels[$i]}" = "$1" ] && { echo "$i"; return; }; done
    echo -1
}
base_rank=$(rank "$baseline")
target="${release[$baseline]} ($arch)"

rc=0
fail() { echo "$name: $*"; rc=1; }

# C and C++ names, and @N for an ordinal.
name_pattern='^([A-Za-z_?][A-Za-z0-9_@?$]*|@[0-9]+)$'
# The lists, every one of them so that a mistake in any fails every check: has_list[dll] for
# each, and known["dll|function"] holds "level:arch" for each section that names the function.
declare -A has_list known
load_list() {   # load_list DLL (lower case, without .dll)
    local path="$lists/$1.txt" line level="" sarch="" n=0
    has_list[$1]=yes
    while IFS= read -r line || [ -n "$line" ]; do
        n=$((n + 1))
        line=${line%%#*}
        read -r line <<<"$line"   # trims
        [ -z "$line" ] && continue
        if [[ $line =~ ^\[([a-z0-9]+)(\ (x86|x64))?\]$ ]]; then
            level=${BASH_REMATCH[1]} sarch=${BASH_REMATCH[3]:-any}
            [ "$(rank "$level")" -ge 0 ] || { fail "$path:$n: unknown release [$level]"; level=""; }
            continue
        fi
        [ -n "$level" ] || { fail "$path:$n: $line is in no section"; continue; }
        [[ $line =~ $name_pattern ]] || { fail "$path:$n: not a function name: $line"; continue; }
        [[ " ${known["$1|$line"]:-}" == *":$sarch "* ]] && { fail "$path:$n: $line is listed twice"; continue; }
        known["$1|$line"]+="$level:$sarch "
    done <"$path"
}
for path in "$lists"/*.txt; do
    [ -f "$path" ] && load_list "$(basename "$path" .txt)"
done

# Imports: "DLL function" a line; an import by ordinal shows as "@N", as in the lists.
# The ordinal is the low 16 bits of the lookup entry (objdump prints it in decimal for 32-bit
# files and in hex for 64-bit ones).
imports=$(awk '
    function ordinal(entry,    i, n) {
        n = 0
        for (i = length(entry) - 3; i <= length(entry); i++)
            n = n * 16 + index("0123456789abcdef", tolower(substr(entry, i, 1))) - 1
        return n
    }
    /^The Import Tables/ { on = 1; next }
    on && /^[^ \t]/ { on = 0 }
    on && /^\tDLL Name:/ { dll = $3; next }
    on && /^\t[0-9a-fA-F]+\t/ { print dll, ($3 == "<none>" ? "@" ordinal($1) : $3) }
' <<<"$dump")

count=0
while read -r dll fn; do
    [ -z "$dll" ] && continue
    count=$((count + 1))
    key=$(tr 'A-Z' 'a-z' <<<"${dll%.[dD][lL][lL]}")
    if [ -z "${has_list[$key]:-}" ]; then
        fail "$dll!$fn: no list for $dll ($lists/$key.txt); check that $target has the DLL, then write its list"
        continue
    fi
    entries=${known["$key|$fn"]:-}
    if [ -z "$entries" ]; then
        fail "$dll!$fn is not in $lists/$key.txt: look up its minimum supported client and add it under that release"
        continue
    fi
    ok="" later="" other_arch=""
    for e in $entries; do
        level=${e%%:*} sarch=${e#*:}
        if [ "$sarch" != any ] && [ "$sarch" != "$arch" ]; then other_arch=$sarch; continue; fi
        if [ "$(rank "$level")" -le "$base_rank" ]; then ok=yes; else later=$level; fi
    done
    if [ -n "$ok" ]; then continue; fi
    if [ -n "$later" ]; then
        fail "$dll!$fn is not on $target: it came with ${release[$later]} ($lists/$key.txt)"
    else
        fail "$dll!$fn is listed for $other_arch only ($lists/$key.txt)"
    fi
done <<<"$imports"

# The loader refuses an image that asks for a newer subsystem than the system's own version.
major=$(sed -nE 's/^MajorSubsystemVersion\s+([0-9]+)$/\1/p' <<<"$dump")
minor=$(sed -nE 's/^MinorSubsystemVersion\s+([0-9]+)$/\1/p' <<<"$dump")
if [ -z "$major" ] || [ -z "$minor" ]; then
    fail "no subsystem version in the header"
elif [ $((major * 100 + minor)) -gt "${subsystem[$baseline]}" ]; then
    fail "subsystem version $major.$minor is newer than $target accepts"
fi

[ $rc -eq 0 ] && echo "$name: ok, $count imports, all on $target"
exit $rc
