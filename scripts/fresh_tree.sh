#!/usr/bin/env bash
# fresh_tree.sh BUILD_DIR: CMake keeps the compilers it found when a tree was first configured.
# A tree configured with other toolchain files (another MinGW thread flavour, say) is removed,
# so that the next configure starts afresh instead of building with stale compilers. A tree
# without the stamp that this script leaves (configured by hand, say) is kept unless it names
# the "-posix" compilers the project used before.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
stamp=$(cat "$root"/cmake/mingw-*.cmake | sha1sum | cut -d' ' -f1)
if [ -f "$dir/CMakeCache.txt" ]; then
    if [ -f "$dir/.toolchain" ]; then
        stale=$([ "$(cat "$dir/.toolchain")" != "$stamp" ] && echo yes || true)
    else
        stale=$(grep -q -- '-posix' "$dir/CMakeCache.txt" && echo yes || true)
    fi
    if [ -n "$stale" ]; then
        echo "toolchain files changed: configuring $dir afresh"
        rm -rf "$dir"
    fi
fi
mkdir -p "$dir"
echo "$stamp" >"$dir/.toolchain"
