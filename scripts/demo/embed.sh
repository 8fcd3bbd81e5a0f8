#!/usr/bin/env bash
# Demo piece: the control as a page shows it. regsvr32 registers the DLL; axhost embeds the
# control in a window of the platform's ATL host (class "AtlAxWin", created by the ProgID
# Quorvan.Sign, as a container does for an object element), saves a picture of it, and prints
# the CallBack events the control fires to its sink while the software USB key is pulled out and
# put back.
# scripts/demo/embed.sh [BUILD [WINE_STATE]]: scripts/demo.sh passes its build tree and its
# running prefix; alone, the piece builds in build/demo and brings up a prefix of its own.
set -euo pipefail
demo_targets=(npQuorvan softtoken axhost)
source "$(dirname "$0")/common.sh"

out="$build/demo-output/embed"
token_ready "$out"
dll=$(winpath "$build/plugin/npQuorvan.dll")
run --wine64 regsvr32.exe /s "$dll"

echo "The control embedded in the platform's ATL host (AtlAxWin, ProgID Quorvan.Sign):"
# The tool's own messages ("token removed") are left out; axhost prints what the page sees.
run "$build/testsupport/axhost/axhost.exe" --size 300x80 --shot "$(winpath "$out/embedded.png")" \
    --monitor "$(winpath "$build/testsupport/softtoken/QuorvanSoftP11.dll")" --tool "$(winpath "$tool")" \
    | grep -v '^token ' | sed 's/^/  /'

run --wine64 regsvr32.exe /u /s "$dll"
run "$tool" uninstall >/dev/null
echo "Picture of the embedded control: $out/embedded.png"
