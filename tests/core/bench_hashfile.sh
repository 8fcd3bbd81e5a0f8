#!/usr/bin/env bash
# bench_hashfile.sh BUILD [SIZE_MIB] [ROUNDS]: the HashFile benchmark on a file of SIZE_MIB
# (default 1024) MiB in BUILD/bench: HashFile against the 1 MiB-read loop over ROUNDS
# (default 7) alternating rounds in one Wine process, the host's md5sum and sha1sum on the same
# file before and after it, and the peak working set of HashFile on a 64 MiB file and on the
# SIZE_MIB file, each in a fresh process. Prints figures and both ratios; no pass or fail.
# Uses BUILD's Wine prefix (BUILD/wine): do not run it while ctest runs in BUILD.
set -euo pipefail
build=$(cd "$1" && pwd)
size=${2:-1024}
rounds=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
wine_dir="$here/../wine"
exe="$build/tests/core/bench_hashfile.exe"
[ -f "$exe" ] || { echo "no $exe: cmake --build $1 --target bench_hashfile" >&2; exit 1; }
mkdir -p "$build/bench"

# Random contents (nothing a reader could shortcut), kept for the next run.
make_file() {
    local file="$build/bench/hash_$1MiB.bin"
    if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $(($1 * 1048576)) ]; then
        head -c $(($1 * 1048576)) /dev/urandom >"$file"
    fi
    echo "$file"
}
file=$(make_file "$size")
small=$(make_file 64)
# Into the page cache, for every contender alike; fincore shows how much of it is there.
cat "$file" "$small" >/dev/null
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
fincore "$file" 2>/dev/null | sed 's/^/page cache: /' || true

# Host tools, timed in rounds before and after the Wine process; the digests are kept to check
# HashFile's against them.
declare -A host_times host_digest
host_round() {
    local tool start out
    for tool in md5sum sha1sum; do
        start=$EPOCHREALTIME
        out=$("$tool" "$file")
        host_times[$tool]+="$(echo "$EPOCHREALTIME - $start" | bc -l) "
        host_digest[$tool]=$(cut -d' ' -f1 <<<"$out" | xxd -r -p | base64 -w0)
    done
}
for _ in 1 2 3; do host_round; done

QUORVAN_KEEP_PREFIX=1 "$wine_dir/up.sh" "$build/wine" >/dev/null
trap '"$wine_dir/down.sh" "$build/wine" >/dev/null 2>&1 || true' EXIT
run() { "$wine_dir/run.sh" "$build/wine" "$exe" "$@" | tr -d '\r'; }

# Peak working set (MiB), each file in a fresh process: before hashing, after HashFile of MD5
# and SHA-1, and the working set at the end.
echo "peak working set of HashFile (MD5 then SHA-1), fresh process per file:"
files=("$small"); [ "$file" = "$small" ] || files+=("$file")
for f in "${files[@]}"; do
    peak=$(run --peak "Z:$f") || { echo "$peak"; exit 1; }
    read -r _ before after now <<<"$(grep '^peak ' <<<"$peak")"
    printf '  %6d MiB file: %5.1f MiB before, %5.1f MiB peak after, %5.1f MiB working set after\n' \
        $(($(stat -c %s "$f") / 1048576)) "$before" "$after" "$now"
done

out=$(run "Z:$file" "$rounds") || { echo "$out"; exit 1; }
grep -v '^round ' <<<"$out" | grep -v -E '^(stat|ratio|digest) '
for _ in 1 2 3; do host_round; done

# field KIND ALG KEY COLUMNS: columns of the program's machine-readable line KIND ALG KEY.
field() { awk -v k="$1" -v a="$2" -v n="$3" "\$1 == k && \$2 == a && \$3 == n {print \$$4}" <<<"$out"; }
# Median, min and max of a list of numbers.
stats() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR]=$1} END {
    m = NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'; }

echo "summary ($size MiB, $rounds rounds; wall-clock medians; load $(cut -d' ' -f1-3 /proc/loadavg) at end):"
mismatch=0
for alg in md5 sha1; do
    tool=${alg}sum
    digest=$(awk -v a=$alg '$1 == "digest" && $2 == a {print $3}' <<<"$out")
    if [ "$digest" != "${host_digest[$tool]}" ]; then
        echo "$alg: HashFile gave '$digest', $tool '${host_digest[$tool]}'"
        mismatch=1
        continue
    fi
    read -r hf _ <<<"$(field stat $alg hashfile 5)"
    read -r loop _ <<<"$(field stat $alg loop1m 5)"
    read -r ratio rmin rmax rcpu <<<"$(field ratio $alg hashfile/loop1m '5, $7, $9, $11')"
    read -r host hmin hmax <<<"$(stats "${host_times[$tool]}")"
    printf '  %-4s HashFile %.3f s (%.0f MiB/s)  loop %.3f s (%.0f MiB/s)  %s %.3f s (%.0f MiB/s; min %.3f, max %.3f)\n' \
        $alg "$hf" "$(echo "$size / $hf" | bc -l)" "$loop" "$(echo "$size / $loop" | bc -l)" \
        $tool "$host" "$(echo "$size / $host" | bc -l)" "$hmin" "$hmax"
    printf '  %-4s HashFile/loop %.3f (per-round min %.3f, max %.3f; cpu time %.3f)  HashFile/host %.3f\n' \
        $alg "$ratio" "$rmin" "$rmax" "$rcpu" "$(echo "$hf / $host" | bc -l)"
done
# A wrong digest makes every figure above meaningless.
exit $mismatch
