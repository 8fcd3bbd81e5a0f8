#!/usr/bin/env bash
# Demo piece: today's browsers. A page in headless Chromium signs a payment text with the
# software USB key through the page library quorvan.js, the Quorvan extension and the
# native-messaging host QuorvanHost.exe (dialoguser answers the host's dialogs, which name the
# page's origin); OpenSSL verifies the signature; then the page is called back when the key is
# pulled out and put back.
# scripts/demo/browser.sh [BUILD [WINE_STATE]]: scripts/demo.sh passes its build tree and its
# running prefix; alone, the piece builds in build/demo and brings up a prefix of its own.
set -euo pipefail
demo_targets=(QuorvanHost softtoken dialoguser wine_desktop)
source "$(dirname "$0")/common.sh"

out="$build/demo-output/browser"
token_ready "$out"
text="转账 100.00 元 to account 6222 0200 0000 1234"

QUORVAN_BUILD="$build" QUORVAN_WINE_STATE="$state" node "$root/scripts/demo/browser.js" "$out" "$text"

# As with the plug-in: the signature comes least significant byte first, over the GBK text.
tr -d '\r\n' <"$out/browser-signature.b64" | base64 -d | xxd -p -c1 | tac | xxd -r -p >"$out/signature.bin"
printf '%s' "$text" | iconv -f UTF-8 -t GBK >"$out/signed-text.gbk"
printf 'OpenSSL checks the page'"'"'s signature with the key'"'"'s public half: '
openssl dgst -sha1 -verify "$out/token-public.der" -keyform DER -signature "$out/signature.bin" "$out/signed-text.gbk"
run "$tool" uninstall >/dev/null
