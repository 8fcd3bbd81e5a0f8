#!/usr/bin/env bash
# make_p12.sh OUT: the PKCS#12 files that the key-store tests import, made with OpenSSL at test
# time. A root CA, an intermediate CA and user certificates with their keys; for each NAME.p12
# also NAME.crt (PEM) and NAME.der of its user certificate. Passwords are in OUT/NAME.pass
# (UTF-8, no line end).
#
#   user         user certificate (from the root) and key, OpenSSL 3 protection (AES-256, PBKDF2)
#   legacy       the same key and certificate, SHA-1/3DES protection (what older platforms read)
#   pw63, pw200  passwords of 63 and 200 characters
#   chinese      a password in Chinese
#   big          one user certificate over 10 KB (a large private extension): the PKCS#12 too
#   chain        user certificate from the intermediate, with the intermediate and the root, each
#                certificate carrying a 4 KB extension: over 10 KB, CA certificates included
#   other        a second user certificate for UpdateCert (NAME.der only needed)
#   nokey        the user certificate without its key
# and user.prime1, the first prime of the user's key in the byte order of a PRIVATEKEYBLOB.
set -euo pipefail
rm -rf "$1"
mkdir -p "$1"
cd "$1"

pad() { head -c "$1" /dev/zero | tr '\0' 'Q'; }
# An extension file: CA or user constraints, and a private extension of N bytes (0: none).
ext() {  # ext FILE ca|user N
    {
        if [ "$2" = ca ]; then
            echo "basicConstraints=critical,CA:TRUE"
            echo "keyUsage=critical,keyCertSign,cRLSign"
        else
            echo "basicConstraints=CA:FALSE"
            echo "keyUsage=digitalSignature,nonRepudiation,keyEncipherment"
        fi
        echo "subjectKeyIdentifier=hash"
        if [ "$3" -gt 0 ]; then echo "1.3.6.1.4.1.55555.1.1=ASN1:UTF8String:$(pad "$3")"; fi
    } >"$1"
}
serial=1000
issue() {  # issue NAME SUBJECT ISSUER ca|user EXTRA_BYTES
    serial=$((serial + 1))
    openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
    ext "$1.ext" "$4" "$5"
    openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -set_serial "$serial" -days 3650 \
        -sha256 -extfile "$1.ext" -out "$1.crt" 2>/dev/null
    openssl x509 -in "$1.crt" -outform DER -out "$1.der"
}
export_p12() {  # export_p12 NAME KEYCERT PASSWORD [openssl pkcs12 options...]
    local name=$1 src=$2 pass=$3
    shift 3
    printf '%s' "$pass" >"$name.pass"
    openssl pkcs12 -export -in "$src.crt" -inkey "$src.key" -out "$name.p12" -passout "pass:$pass" "$@"
    if [ "$name" != "$src" ]; then
        cp "$src.crt" "$name.crt"
        cp "$src.der" "$name.der"
    fi
}

ext root.ext ca 0
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.crt -days 3650 -sha256 \
    -subj "/C=CN/O=Example/CN=Keystore Test Root" -extensions v3 \
    -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n[v3]\n'; cat root.ext) 2>/dev/null
openssl x509 -in root.crt -outform DER -out root.der

issue user "/C=CN/O=Example/CN=Keystore User" root user 0
export_p12 user user secret
export_p12 legacy user secret -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1
export_p12 pw63 user "$(printf 'p%.0s' {1..62})!"
export_p12 pw200 user "$(printf 'long-password-%03d/' {1..12} | head -c 190)0123456789"
export_p12 chinese user "中文密码：签名"

issue big "/C=CN/O=Example/CN=Keystore Big User" root user 11000
export_p12 big big secret

issue inter "/C=CN/O=Example/CN=Keystore Test Intermediate" root ca 4000
issue chainuser "/C=CN/O=Example/CN=Keystore Chain User" inter user 4000
cat inter.crt root.crt >chain-cas.pem
export_p12 chain chainuser secret -certfile chain-cas.pem

issue other "/C=CN/O=Example/CN=Keystore Other" root user 0

printf '%s' secret >nokey.pass
openssl pkcs12 -export -in user.crt -nokeys -out nokey.p12 -passout pass:secret

# The first prime of the user's key, least significant byte first, as a PRIVATEKEYBLOB holds it:
# the wipe test looks for it in freed memory.
openssl rsa -in user.key -noout -text 2>/dev/null | awk '/^prime1:/{f=1;next} /^prime2:/{f=0} f' |
    tr -d ' :\n' | sed 's/^00//' | fold -w2 | tac | tr -d '\n' | xxd -r -p >user.prime1
[ "$(stat -c %s user.prime1)" -eq 128 ]

rm -f ./*.csr ./*.ext
for f in big chain; do
    size=$(stat -c %s "$f.p12")
    [ "$size" -gt 10240 ] || { echo "$f.p12 is only $size bytes" >&2; exit 1; }
done
[ "$(wc -c <pw63.pass)" -eq 63 ] && [ "$(wc -c <pw200.pass)" -eq 200 ]
echo "PKCS#12 files in $(pwd): big.p12 $(stat -c %s big.p12) bytes, chain.p12 $(stat -c %s chain.p12) bytes"
