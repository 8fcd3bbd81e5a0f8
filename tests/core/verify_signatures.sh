#!/usr/bin/env bash
# verify_signatures.sh DIR: checks with OpenSSL every signature the CSP signing tests left in DIR
# (NAME.data, NAME.sig in PKCS#1 byte order, NAME.alg md5|sha1, NAME.pub the token's public key
# as DER), and that each one fails for other data and for the other digest.
set -euo pipefail
dir=$1
shopt -s nullglob
sigs=("$dir"/*.sig)
[ ${#sigs[@]} -gt 0 ] || { echo "no signatures in $dir" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for sig in "${sigs[@]}"; do
    name=${sig%.sig}
    alg=$(cat "$name.alg")
    other=sha1; [ "$alg" = sha1 ] && other=md5
    verify() { openssl dgst "-$1" -verify "$name.pub" -keyform DER -signature "$sig" "$2" >/dev/null 2>&1; }
    { cat "$name.data"; printf 'x'; } >"$work/changed"
    if ! verify "$alg" "$name.data"; then
        echo "FAIL $(basename "$name"): $alg signature does not verify" >&2
        failures=$((failures + 1))
    elif verify "$alg" "$work/changed" || verify "$other" "$name.data"; then
        echo "FAIL $(basename "$name"): verifies for changed data or the other digest" >&2
        failures=$((failures + 1))
    else
        echo "ok $(basename "$name") ($alg, $(stat -c %s "$sig")-byte signature)"
    fi
done
echo "${#sigs[@]} signatures checked, $failures failed"
[ "$failures" -eq 0 ]
