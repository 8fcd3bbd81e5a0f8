#!/usr/bin/env bash
# Demo piece: a page deletes certificates with DelCert, first through CAPICOM (its test
# stand-in, registered in the demo prefix as CAPICOM would be), then with CAPICOM gone, where
# the control does the same through CryptoAPI. Test certificates made by OpenSSL are put into
# the user's "MY" store by a script (CAPICOM's Store.Load); after each call the page's
# GetCertList shows what is left.
# scripts/demo/delcert.sh [BUILD [WINE_STATE]]: scripts/demo.sh passes its build tree and its
# running prefix; alone, the piece builds in build/demo and brings up a prefix of its own.
set -euo pipefail
demo_targets=(npQuorvan nphost capicom_standin)
source "$(dirname "$0")/common.sh"

certs="$build/demo-certs"
"$root/tests/certs/make_certs.sh" "$certs" >/dev/null
standin=$(winpath "$build/testsupport/capicomstandin/capicom_standin.dll")
log="$build/demo-capicom-calls.log"
export QUORVAN_STANDIN_LOG
QUORVAN_STANDIN_LOG=$(winpath "$log")

page() { run "$build/testsupport/nphost/nphost.exe" "$build/plugin/npQuorvan.dll" "$@" || true; }
list() {
    local names
    names=$(page GetCertList "")
    [ "$names" = "call failed" ] && names="(none)"
    echo "    certificates in MY: $names"
}
delcert() {   # delcert ISSUER CN
    rm -f "$log"
    echo "  DelCert(\"$1\", \"$2\") -> $(page DelCert "$1" "$2")"
    if [ -s "$log" ]; then
        count() { grep -c "^$1" "$log" || true; }
        echo "    through CAPICOM: Store.Open, $(count Certificate.get_SubjectName) certificates read," \
            "$(count PrivateKey.Delete) PrivateKey.Delete, $(count Store.Remove) Store.Remove"
    else
        echo "    no CAPICOM call"
    fi
    list
}

run regsvr32 /s "$standin"
script="$certs/fill.js"
{
    echo 'var store = new ActiveXObject("CAPICOM.Store");'
    echo 'store.Open(2, "MY", 1);'
    for name in alice alicia bob carol nokey; do
        echo "store.Load(\"$(winpath "$certs/$name.der" | sed 's/\\/\\\\/g')\");"
    done
} >"$script"
# The 64-bit script host, which sees the 64-bit registration: with the 32-bit loader present,
# "wine cscript" would start the 32-bit one.
(source "$root/tests/wine/env.sh" "$state" && /usr/lib/wine/wine64 cscript //nologo "$(winpath "$script")" \
    </dev/null >/dev/null 2>&1)
echo "Five test certificates in the user's store; names are compared as \"CN=Bob, O=Example, C=CN\"."
list
echo "With CAPICOM registered (its test stand-in):"
delcert "" "bob"
delcert "" "Bob"
run regsvr32 /s /u "$standin"
echo "With CAPICOM gone (as on current Windows and in every 64-bit process):"
delcert "Second Test CA" ""
delcert "" "Alic"
delcert "" ""
