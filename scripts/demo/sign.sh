#!/usr/bin/env bash
# Demo piece: a page signs a payment text with the software USB key, and OpenSSL verifies the
# signature with the key's public half. Nobody sits at the demo's display, so dialoguser plays
# the user: it picks the key's CSP in the chooser, types the demo PIN and saves a picture of
# each dialog in the output folder.
# scripts/demo/sign.sh [BUILD [WINE_STATE]]: scripts/demo.sh passes its build tree and its
# running prefix; alone, the piece builds in build/demo and brings up a prefix of its own.
set -euo pipefail
demo_targets=(npQuorvan nphost softtoken dialoguser)
source "$(dirname "$0")/common.sh"

out="$build/demo-output"
token_ready "$out"

text="转账 100.00 元 to account 6222 0200 0000 1234"
page="$out/sign-page.js"
{
    echo "var text = \"$text\";"
    echo 'var first = plugin.SignData(text, 1);'
    echo 'print("SIGNATURE " + first.replace(/\r\n/g, "|"));'
    echo '// The CSP and the PIN are remembered: this one asks nothing.'
    echo 'var second = plugin.SignData("a second text", 0);'
    echo 'print("SECOND " + second.replace(/\r\n/g, "|"));'
    echo 'plugin.Clear();'
    echo 'done();'
} >"$page"

echo "A page signs \"$text\" with SignData(text, 1) (SHA-1):"
echo "  the CSP chooser and the PIN dialog open; dialoguser chooses \"$csp\" and types PIN $pin"
run_page_answering "$page" "$csp" "$pin" --shots "$(winpath "$out")"
result=$page_output

signature=$(tr -d '\r' <<<"$result" | sed -n 's/^SIGNATURE //p')
second=$(tr -d '\r' <<<"$result" | sed -n 's/^SECOND //p')
echo "  signature (Base64, its CR LF line ends shown as |):"
echo "    $signature"
echo "  a second SignData in the same page asked nothing: $(tr '|' '\n' <<<"$second" | base64 -d | wc -c)-byte signature"

# CryptoAPI gives the signature least significant byte first; PKCS#1 (OpenSSL) wants it the
# other way round. The page's text was signed in the system code page (GBK).
tr '|' '\n' <<<"$signature" | base64 -d >"$out/signature.le"
xxd -p -c1 "$out/signature.le" | tac | xxd -r -p >"$out/signature.bin"
printf '%s' "$text" | iconv -f UTF-8 -t GBK >"$out/signed-text.gbk"
echo "OpenSSL checks it with the key's public half ($(stat -c %s "$out/signature.bin")-byte signature):"
printf '  '
openssl dgst -sha1 -verify "$out/token-public.der" -keyform DER -signature "$out/signature.bin" \
    "$out/signed-text.gbk"
changed="${text/100.00/900.00}"
printf '%s' "$changed" | iconv -f UTF-8 -t GBK >"$out/changed-text.gbk"
printf '  the same signature over "%s": ' "$changed"
openssl dgst -sha1 -verify "$out/token-public.der" -keyform DER -signature "$out/signature.bin" \
    "$out/changed-text.gbk" 2>/dev/null || true
echo "Pictures of the two dialogs: $out/csp_chooser.png, $out/pin_dialog.png"
run "$tool" uninstall >/dev/null
