#!/usr/bin/env bash
# bench_pkcs10.sh BUILD: CreatePKCS10 through both back ends beside the bare CryptGenKey, 1024-
# and 2048-bit keys on the software USB key, in BUILD's test prefix; prints milliseconds and
# ratios. Do not run it while ctest runs in BUILD.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine_dir="$here/../wine"
run() { "$wine_dir/run.sh" "$build/wine" "$@"; }
dll=$(printf 'Z:%s' "${build//\//\\}\\testsupport\\enrollstandin\\QuorvanEnrollStandIn.dll")
tool="$build/testsupport/softtoken/softtoken.exe"
QUORVAN_KEEP_PREFIX=1 "$wine_dir/up.sh" "$build/wine" >/dev/null
trap 'run regsvr32 /s /u "$dll" >/dev/null 2>&1; run "$tool" uninstall >/dev/null 2>&1;
      "$wine_dir/down.sh" "$build/wine" >/dev/null 2>&1 || true' EXIT
run regsvr32 /s "$dll"
run "$tool" install >/dev/null
run "$tool" init --pin 1234 >/dev/null
run "$tool" preauth --pin 1234 >/dev/null
run "$build/tests/enroll/bench_pkcs10.exe" | tr -d '\r'
