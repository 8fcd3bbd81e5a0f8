#!/usr/bin/env bash
# Demo piece: OpenSSL makes a key and a certificate and packs them into a PKCS#12 file with a
# Chinese password; a page moves them onto the software USB key with ImportP12Cert, shows what
# the other key-maintenance methods answer, and signs with the imported key through SignData
# (dialoguser plays the user at the CSP chooser and the PIN dialog). OpenSSL then verifies the
# signature against the certificate that went into the PKCS#12.
# scripts/demo/p12.sh [BUILD [WINE_STATE]]: scripts/demo.sh passes its build tree and its
# running prefix; alone, the piece builds in build/demo and brings up a prefix of its own.
set -euo pipefail
demo_targets=(npQuorvan nphost softtoken dialoguser)
source "$(dirname "$0")/common.sh"

out="$build/demo-output/p12"
rm -rf "$out"
mkdir -p "$out"
tool="$build/testsupport/softtoken/softtoken.exe"
csp="Quorvan Soft Token CSP"
pin=1234
password="演示密码2024"

# The page developer's test identity, made with OpenSSL.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/demo.key" -out "$out/demo.crt" -days 365 \
    -subj "/C=CN/O=Example/CN=Demo Page User" 2>/dev/null
openssl pkcs12 -export -in "$out/demo.crt" -inkey "$out/demo.key" -out "$out/demo.p12" -passout "pass:$password"
echo "OpenSSL made demo.p12 ($(stat -c %s "$out/demo.p12") bytes): the key and certificate of" \
    "\"$(openssl x509 -in "$out/demo.crt" -noout -subject -nameopt oneline | sed 's/^subject=//')\"," \
    "password \"$password\"."

run "$tool" install >/dev/null
run "$tool" init --pin "$pin" >/dev/null
# Writing a private key onto the key needs its PIN: a real key's CSP asks for it in a dialog of
# its own. Nobody sits at the demo's display, so the PIN is remembered for the session instead.
run "$tool" preauth --pin "$pin" >/dev/null

text="付款 2,500.00 元 to account 6222 0200 0000 5678"
page="$out/p12-page.js"
{
    echo "var csp = \"$csp\";"
    # The Base64 text as a page would have it, CR LF after every 76 characters.
    printf 'var pfx = "%s";\n' "$(base64 -w 76 "$out/demo.p12" | sed 's/$/\\r\\n/' | tr -d '\n')"
    echo "var password = \"$password\";"
    echo 'print("page: csp = \"" + csp + "\", pfx = the Base64 of demo.p12 (" + pfx.length + " characters), password = \"" + password + "\"");'
    echo 'print("page: ImportP12Cert(csp, \"\", pfx, \"wrong\") -> " + plugin.ImportP12Cert(csp, "", pfx, "wrong") + "   (wrong password)");'
    echo 'print("page: ImportP12Cert(csp, \"\", \"not a PKCS#12\", password) -> " + plugin.ImportP12Cert(csp, "", "not a PKCS#12", password));'
    echo 'print("page: ImportP12Cert(csp, \"\", pfx, password) -> " + plugin.ImportP12Cert(csp, "", pfx, password) + "   (into the default container)");'
    echo 'print("page: ImportP12Cert(csp, \"备用\", pfx, password) -> " + plugin.ImportP12Cert(csp, "备用", pfx, password) + "   (into a container of its own)");'
    echo 'print("page: DelContainer(csp, \"备用\") -> " + plugin.DelContainer(csp, "备用"));'
    echo 'print("page: DelContainer(csp, \"备用\") -> " + plugin.DelContainer(csp, "备用") + "   (gone already)");'
    echo 'print("page: UpdateCert(csp, \"\", \"not a certificate\") -> " + plugin.UpdateCert(csp, "", "not a certificate"));'
    echo "var text = \"$text\";"
    echo 'var signature = plugin.SignData(text, 1);'
    echo 'print("SIGNATURE " + signature.replace(/\r\n/g, "|"));'
    echo 'done();'
} >"$page"

echo "A page moves it onto the software USB key (\"$csp\") and signs with it:"
run_page_answering "$page" "$csp" "$pin"
result=$page_output
# Wine's own messages (GnuTLS reports each password it could not use) are left out.
tr -d '\r' <<<"$result" | grep '^page: ' | sed 's/^/  /'
signature=$(tr -d '\r' <<<"$result" | sed -n 's/^SIGNATURE //p')
echo "  page: SignData(\"$text\", 1) -> (the CSP chooser and the PIN dialog, answered by dialoguser)"
echo "        ${signature:0:76}..."
echo "        a $(tr '|' '\n' <<<"$signature" | base64 -d | wc -c)-byte signature: the imported 2048-bit key signed, not the token's own 1024-bit key"

# CryptoAPI gives the signature least significant byte first; OpenSSL wants PKCS#1 order. The
# text was signed in the system code page (GBK).
tr '|' '\n' <<<"$signature" | base64 -d | xxd -p -c1 | tac | xxd -r -p >"$out/signature.bin"
printf '%s' "$text" | iconv -f UTF-8 -t GBK >"$out/signed-text.gbk"
openssl x509 -in "$out/demo.crt" -noout -pubkey >"$out/demo-public.pem"
printf 'OpenSSL checks the signature against the certificate in demo.p12: '
openssl dgst -sha1 -verify "$out/demo-public.pem" -signature "$out/signature.bin" "$out/signed-text.gbk"
changed="${text/2,500.00/9,500.00}"
printf '%s' "$changed" | iconv -f UTF-8 -t GBK >"$out/changed-text.gbk"
printf '  the same signature over "%s": ' "$changed"
openssl dgst -sha1 -verify "$out/demo-public.pem" -signature "$out/signature.bin" "$out/changed-text.gbk" 2>/dev/null || true
run "$tool" init --pin "$pin" >/dev/null   # forgets the remembered PIN
run "$tool" uninstall >/dev/null
