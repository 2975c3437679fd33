#!/usr/bin/env bash
# Rewrites the committed command manifest and the page's TypeScript argument and result types
# from the command table, the settings defaults the page takes its own from, the
# provider table and the failure texts the page reads. Usage: scripts/gen-command-types.sh [build-dir]  (default: build/debug)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/debug}
if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "no configured build in $build; configure one first, e.g." >&2
    echo "  cmake --preset debug" >&2
    exit 1
fi
cmake --build "$build" --target velmora_manifest

write() {
    local what=$1 target=$2
    mkdir -p "$(dirname "$target")"
    # A failed run leaves the committed file as it was.
    "$build/velmora_manifest" "$what" >"$target.tmp"
    mv "$target.tmp" "$target"
    echo "wrote $target"
}
write json "$root/tests/dispatch/golden/command-manifest.json"
write ts "$root/web/src/generated/command-args.ts"
write results "$root/web/src/generated/command-results.ts"
write defaults "$root/web/src/generated/settings-defaults.json"
write providers "$root/web/src/generated/providers.json"
write failures "$root/web/src/generated/failure-texts.json"
