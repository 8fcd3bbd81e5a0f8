#!/usr/bin/env bash
# enroll_pages.sh BUILD WINE_STATE OUT: a page enrolls through the test browser on both back
# ends, with the software USB key as the CSP and OpenSSL as the certification authority, then
# signs with its new certificate:
#   1. CreatePKCS10 on the key (a page of its own);
#   2. OpenSSL checks the request (signature, subject with UTF-8 Chinese texts, key length,
#      client-authentication usage), issues the certificate and makes the PKCS#7 reply;
#   3. a second page: AcceptPKCS7 gives 1, GetCertList lists the new certificate, P7SignData
#      signs with it (OpenSSL verifies that message up to the authority), and InstallPKCS7 of
#      the same reply gives 0 through CertEnroll and 1 through XEnroll.
# CertEnroll runs in nphost.exe, where the authority's root must be trusted before the reply is
# accepted (it is refused before); XEnroll in nphost_xp.exe, which the prefix runs as Windows XP. Needs the prefix prepared: stand-ins registered, nphost_xp.exe set to XP, the soft
# token installed with PIN 1234 (the ctest fixtures, or scripts/demo/enroll.sh).
# Prints what the pages get; exits 1 when a check fails.
set -euo pipefail
build=$1
state=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
run() { "$root/tests/wine/run.sh" "$state" "$@"; }
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
failures=0
check() {   # check DESCRIPTION COMMAND...: runs the command quietly, reports the outcome
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then
        echo "  ok: $what"
    else
        echo "  FAILED: $what"
        failures=$((failures + 1))
    fi
}

plugin="$build/plugin/npQuorvan.dll"
store="$build/tests/enroll/enrollstore.exe"
tool="$build/testsupport/softtoken/softtoken.exe"
marker="Quorvan Enroll Page"
csp="Quorvan Soft Token CSP"
text="转账 100.00 元 to account 6222 0200 0000 1234"

# The authority, once for both back ends.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/ca.key" -out "$out/ca.pem" -days 30 \
    -subj "/CN=Quorvan Enroll Page CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl x509 -in "$out/ca.pem" -outform DER -out "$out/ca.der"
run "$store" clean "$marker" "$(winpath "$out/ca.der")"
# The pages reach the key without a PIN prompt: nobody sits at this display.
run "$tool" preauth --pin 1234 >/dev/null
trap 'run "$tool" preauth --off >/dev/null 2>&1; run "$store" clean "$marker" "$(winpath "$out/ca.der")" >/dev/null 2>&1' EXIT

enroll() {   # enroll LABEL HOST REPLY_FORM
    local label=$1 host=$2 form=$3
    local dir="$out/$label" cn="张三 $marker $label" container="quorvan-page-$label-$$"
    mkdir -p "$dir"
    echo "== $label (the test browser as $(basename "$host"))"
    cat >"$dir/create.js" <<EOF
var request = plugin.CreatePKCS10("CN", "北京市", "海淀区", "测试银行 Example", "Retail",
    "zhangsan@example.com", "$cn", "$csp", "$container", 2048);
print("REQUEST " + request.replace(/\r\n/g, "|"));
print("LAST " + request.charCodeAt(request.length - 1));
var outcome = "returned";
try { plugin.CreatePKCS10("CN", "", "", "", "", "", "", "$csp", "", 1024); } catch (e) { outcome = "failed"; }
print("EMPTYNAME " + outcome);
done();
EOF
    echo "A page asks the software USB key for a 2048-bit key and a request:"
    echo "  CreatePKCS10(\"CN\", \"北京市\", \"海淀区\", \"测试银行 Example\", \"Retail\", \"zhangsan@example.com\","
    echo "               \"$cn\", \"$csp\", \"$container\", 2048)"
    local result
    result=$(run "$host" "$plugin" --page "$dir/create.js" --timeout 120) || {
        echo "  FAILED: the page did not finish: $result"
        failures=$((failures + 1))
        return
    }
    local request
    request=$(tr -d '\r' <<<"$result" | sed -n 's/^REQUEST //p' | tr '|' '\n')
    echo "  the page gets $(wc -c <<<"$request") characters of Base64, first line: $(head -n1 <<<"$request")"
    local last emptyname
    last=$(tr -d '\r' <<<"$result" | sed -n 's/^LAST //p')
    emptyname=$(tr -d '\r' <<<"$result" | sed -n 's/^EMPTYNAME //p')
    check "the text ends with its last Base64 character, not a zero (code $last)" test "$last" -ne 0
    echo "  the same call with an empty common name: the call $emptyname"
    check "an empty common name fails the call" test "$emptyname" = failed
    { echo "-----BEGIN CERTIFICATE REQUEST-----"; echo "$request" | sed '/^$/d'; echo "-----END CERTIFICATE REQUEST-----"; } \
        >"$dir/request.pem"

    echo "OpenSSL reads the request:"
    openssl req -in "$dir/request.pem" -noout -subject -nameopt utf8,sep_comma_plus_space 2>&1 | sed 's/^/  /'
    check "signature verifies" openssl req -in "$dir/request.pem" -noout -verify
    local subject
    subject=$(openssl req -in "$dir/request.pem" -noout -subject -nameopt utf8,sep_comma_plus_space)
    check "subject holds CN, C, ST, L, O, OU and E as given" test "$subject" = \
        "subject=CN=$cn, C=CN, ST=北京市, L=海淀区, O=测试银行 Example, OU=Retail, emailAddress=zhangsan@example.com"
    local utf8
    utf8=$(openssl asn1parse -in "$dir/request.pem" | grep -c 'prim: UTF8STRING' || true)
    check "the four fields with Chinese text are UTF8String ($utf8)" test "$utf8" -eq 4
    local details
    details=$(openssl req -in "$dir/request.pem" -noout -text)
    check "2048-bit RSA key" grep -q 'Public-Key: (2048 bit)' <<<"$details"
    check "client-authentication usage requested" grep -q 'TLS Web Client Authentication' <<<"$details"

    openssl x509 -req -in "$dir/request.pem" -CA "$out/ca.pem" -CAkey "$out/ca.key" -CAcreateserial \
        -days 30 -copy_extensions copy -out "$dir/cert.pem" 2>/dev/null
    openssl crl2pkcs7 -nocrl -certfile "$dir/cert.pem" -certfile "$out/ca.pem" -out "$dir/reply.pem"
    local reply
    if [ "$form" = headers ]; then
        reply=$(awk '{printf "%s\\r\\n", $0}' "$dir/reply.pem")
        echo "The authority issues the certificate; its reply is PKCS#7, Base64 with header lines."
    else
        reply=$(grep -v -- '-----' "$dir/reply.pem" | awk '{printf "%s\\r\\n", $0}')
        echo "The authority issues the certificate; its reply is PKCS#7, Base64 without header lines."
    fi

    if [ "$label" = CertEnroll ]; then
        cat >"$dir/untrusted.js" <<EOF
print("ACCEPT " + plugin.AcceptPKCS7("$reply"));
done();
EOF
        result=$(run "$host" "$plugin" --page "$dir/untrusted.js" --timeout 60) || true
        echo "  AcceptPKCS7 while the authority's root is not trusted on this machine: $(tr -d '\r' <<<"$result" | sed -n 's/^ACCEPT //p')"
        check "refused before the root is trusted" test "$(tr -d '\r' <<<"$result" | sed -n 's/^ACCEPT //p')" = 0
        run "$store" trust "$(winpath "$out/ca.der")"
        echo "  the root is put into the user's Root store"
    fi

    cat >"$dir/accept.js" <<EOF
print("ACCEPT " + plugin.AcceptPKCS7("$reply"));
print("LIST " + plugin.GetCertList(""));
var signed = plugin.P7SignData("$marker $label", "$text");
print("P7 " + signed.replace(/\r\n/g, "|"));
print("INSTALL " + plugin.InstallPKCS7("$reply"));
done();
EOF
    echo "A second page accepts the reply, lists the certificates and signs \"$text\":"
    result=$(run "$host" "$plugin" --page "$dir/accept.js" --timeout 120) || {
        echo "  FAILED: the page did not finish: $result"
        failures=$((failures + 1))
        return
    }
    result=$(tr -d '\r' <<<"$result")
    local accepted list p7
    accepted=$(sed -n 's/^ACCEPT //p' <<<"$result")
    list=$(sed -n 's/^LIST //p' <<<"$result")
    p7=$(sed -n 's/^P7 //p' <<<"$result")
    echo "  AcceptPKCS7 -> $accepted"
    echo "  GetCertList(\"\") -> $list"
    echo "  P7SignData -> $(wc -c <<<"$p7") characters of Base64"
    check "AcceptPKCS7 gives 1" test "$accepted" = 1
    check "GetCertList lists the new certificate" grep -qF "$cn" <<<"$list"
    local installed
    installed=$(sed -n 's/^INSTALL //p' <<<"$result")
    if [ "$label" = CertEnroll ]; then
        echo "  InstallPKCS7(reply) -> $installed (no such installation through CertEnroll)"
        check "InstallPKCS7 gives 0 on Vista and later" test "$installed" = 0
    else
        echo "  InstallPKCS7(reply) -> $installed (XEnroll installs it again)"
        check "InstallPKCS7 gives 1 through XEnroll" test "$installed" = 1
    fi
    tr '|' '\n' <<<"$p7" | base64 -d >"$dir/signed.p7" 2>/dev/null || true
    printf '%s' "$text" | iconv -f UTF-8 -t GBK >"$dir/text.gbk"
    check "OpenSSL verifies the signed message up to the authority" openssl cms -verify -inform DER \
        -in "$dir/signed.p7" -CAfile "$out/ca.pem" -purpose any -binary -out "$dir/content" \
        -certsout "$dir/signer.pem"
    check "the signed content is the page's text (GBK)" cmp -s "$dir/content" "$dir/text.gbk"
    check "the signer is the new certificate" test \
        "$(openssl x509 -in "$dir/signer.pem" -noout -fingerprint -sha1 2>/dev/null)" = \
        "$(openssl x509 -in "$dir/cert.pem" -noout -fingerprint -sha1)"
}

# CertEnroll first: XEnroll puts the authority's root into "Root" by itself.
enroll CertEnroll "$build/testsupport/nphost/nphost.exe" headers
enroll XEnroll "$build/tests/enroll/nphost_xp.exe" plain
echo "$failures failed checks"
[ "$failures" -eq 0 ]
