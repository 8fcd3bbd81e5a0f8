#!/usr/bin/env bash
# fresh_tree.sh BUILD_DIR: CMake keeps the compilers it found when a tree was first configured.
# A tree configured with other toolchain files (another MinGW thread flavour, say) is removed,
# so that the next configure starts afresh instead of building with stale compilers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
stamp=$(cat "$root"/cmake/mingw-*.cmake | sha1sum | cut -d' ' -f1)
if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$dir/.toolchain" 2>/dev/null)" != "$stamp" ]; then
    echo "toolchain files changed: configuring $dir afresh"
    rm -rf "$dir"
fi
mkdir -p "$dir"
echo "$stamp" >"$dir/.toolchain"
