#!/usr/bin/env bash
# rsa_key.sh KEY_FILE BITS: a new RSA private key (PEM) that Wine imports from a PKCS#12 file
# correctly. Wine's PFXImportCertStore gets the key wrong when one of its private components is a
# byte shorter than the others of its kind (a leading zero byte): signatures made with the
# imported key then fail to verify (seen for exponent1 and coefficient, about 1 key in 150 of
# 1024 bits). Windows has no such trouble; on Wine, such keys are drawn again.
set -euo pipefail
file=$1 bits=$2
half=$((bits / 16))   # bytes of a prime, an exponent or the coefficient
for ((try = 0; try < 100; ++try)); do
    openssl genrsa -out "$file" "$bits" 2>/dev/null
    # Byte length of each component without leading zeros, from the text form.
    if openssl rsa -in "$file" -noout -text 2>/dev/null | awk -v half="$half" -v full=$((bits / 8)) '
        /^[a-zA-Z][a-zA-Z0-9]*:/ { name = $1; sub(/:.*/, "", name); hex[name] = ""; next }
        /^ +[0-9a-f:]+$/ { gsub(/[ :]/, ""); hex[name] = hex[name] $0 }
        END {
            split("prime1 prime2 exponent1 exponent2 coefficient", parts, " ")
            for (i in parts) if (length(Strip(hex[parts[i]])) != 2 * half) exit 1
            if (length(Strip(hex["privateExponent"])) != 2 * full) exit 1
        }
        function Strip(h) { sub(/^(00)+/, "", h); return h }'; then
        exit 0
    fi
done
echo "rsa_key.sh: no suitable $bits-bit key in 100 tries" >&2
exit 1
