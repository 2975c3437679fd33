#!/usr/bin/env bash
# Runs bench/show_more.bench.ts in a build folder's web stage (where its packages are) and prints
# Vitest's summary, whose "times faster than" lines are the ratios to compare within one run.
# Usage: bench/show_more.sh build/bench
set -euo pipefail
build=${1:?usage: show_more.sh <build folder>}
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$build/web" && pwd)
mkdir -p "$stage/bench"
cp "$here/show_more.bench.ts" "$stage/bench/"
node_bin=$(cd "$here/.." && pwd)/build/node/node_modules/.bin
[[ -d $node_bin ]] && PATH=$node_bin:$PATH
cd "$stage"
npx vitest bench --run bench/show_more.bench.ts
