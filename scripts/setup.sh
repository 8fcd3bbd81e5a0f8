#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh Debian 12 machine.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(cmake ninja-build mingw-w64 mingw-w64-tools wine wine64 wine32:i386 wine64-tools
          xvfb xauth x11-apps imagemagick googletest openssl clang llvm coreutils
          fonts-wqy-zenhei fonts-wqy-microhei locales chromium)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node (20 or later, for playwright-core) comes with the machine; Debian's own where it does not.
command -v npm >/dev/null || missing+=(nodejs npm)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine takes the ANSI code page from the locale's name and converts command lines and file names
# with the locale's character set: the zh_CN.UTF-8 locale must exist for both to be GBK/UTF-8.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    ${SUDO:-} localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

# The browser tests drive Debian's chromium with playwright-core, pinned by the lock file; npm
# fetches no browser of its own. Installed again only when the lock file changed.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
    echo "setup: the browser tests need Node.js 20 or later (playwright-core); found $(node --version 2>/dev/null || echo none)." >&2
    echo "setup: install Node.js 20 (Debian 13's nodejs, or a Node.js 20 package for Debian 12) and run again." >&2
    exit 1
fi
if ! cmp -s "$browser_tests/package-lock.json" "$browser_tests/node_modules/.installed-lock.json"; then
    (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null &&
        cp package-lock.json node_modules/.installed-lock.json)
fi
