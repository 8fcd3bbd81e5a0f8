#!/usr/bin/env bash
# Demo piece: a page enrolls with the software USB key on both back ends (CertEnroll as on
# Windows Vista and later, XEnroll as on Windows XP), an OpenSSL authority answers its request,
# the page accepts the reply and signs with the new certificate, and OpenSSL checks it all.
# The platform's enrollment classes are stood in for by testsupport/enrollstandin, registered
# in the prefix with regsvr32 as the real ones are; the XP case runs the test browser under a
# name that the prefix runs as Windows XP.
# scripts/demo/enroll.sh [BUILD [WINE_STATE]]: scripts/demo.sh passes its build tree and its
# running prefix; alone, the piece builds in build/demo and brings up a prefix of its own.
set -euo pipefail
demo_targets=(npQuorvan nphost nphost_xp softtoken enrollstore QuorvanEnrollStandIn)
given_prefix=${2:-}
source "$(dirname "$0")/common.sh"

tool="$build/testsupport/softtoken/softtoken.exe"
dll=$(winpath "$build/testsupport/enrollstandin/QuorvanEnrollStandIn.dll")
xp_key='HKCU\Software\Wine\AppDefaults\nphost_xp.exe'
run regsvr32 /s "$dll"
run reg add "$xp_key" /v Version /t REG_SZ /d winxp /f >/dev/null
run "$tool" install >/dev/null
run "$tool" init --pin 1234 >/dev/null
cleanup() {
    run "$tool" uninstall >/dev/null 2>&1 || true
    run reg delete "$xp_key" /f >/dev/null 2>&1 || true
    run regsvr32 /s /u "$dll" >/dev/null 2>&1 || true
    [ -n "$given_prefix" ] || "$root/tests/wine/down.sh" "$state" >/dev/null 2>&1 || true
}
trap cleanup EXIT

"$root/tests/enroll/enroll_pages.sh" "$build" "$state" "$build/demo-output/enroll"
echo "Requests, certificates, replies and signed messages: $build/demo-output/enroll"
