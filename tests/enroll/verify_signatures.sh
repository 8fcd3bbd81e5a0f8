#!/usr/bin/env bash
# verify_signatures.sh SIGNATURES P12DIR: the signatures that the key-store tests made with
# imported keys, checked by OpenSSL against the certificate of the PKCS#12 each key came from
# (NAME.signer names it): the public key is taken from OpenSSL's own certificate file, then the
# signing tests' check runs over the folder.
set -euo pipefail
dir=$1
p12=$2
shopt -s nullglob
signers=("$dir"/*.signer)
[ ${#signers[@]} -gt 0 ] || { echo "no signatures in $dir" >&2; exit 1; }
for signer in "${signers[@]}"; do
    openssl x509 -in "$p12/$(cat "$signer").crt" -noout -pubkey | openssl pkey -pubin -outform DER -out "${signer%.signer}.pub"
done
exec "$(dirname "$0")/../core/verify_signatures.sh" "$dir"
