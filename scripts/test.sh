#!/usr/bin/env bash
# Installs what is missing, builds both configurations and runs every test (sanitizers in debug).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The Node.js that install-deps.sh fetched when the system's is too old (the build finds it itself).
[[ -x build/node/node_modules/.bin/node ]] && export PATH=$PWD/build/node/node_modules/.bin:$PATH
# The release build makes what the run command makes (the program, which builds the interface
# for both presets) and the load tests (`*_load_test.cpp`), which run again optimised, where races
# show differently.
cmake --preset release
cmake --build --preset release --target velmora velmora_load_tests
ctest --test-dir build/release -L "^load$" --no-tests=error --output-on-failure
cmake --preset debug
cmake --build --preset debug
# Set-up: the real Codex program for the protocol check. Offline, that check is skipped.
cmake --build --preset debug --target velmora_codex_peer ||
    echo "set-up: the Codex program could not be installed; integration.RealCodex will be skipped"
# The interface's own checks, in the build folder where the build installed its packages.
(cd build/debug/web && npm run --silent check && npm test --silent)
# As many jobs as this machine has cores (the preset assumes eight): the window scripts count two
# each, so a small machine runs fewer of them at once.
ctest --preset debug -j "$(nproc)" "$@"
