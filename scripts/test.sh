#!/usr/bin/env bash
# Installs what is missing, builds the debug build (with sanitizers) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The run command builds the release configuration: make sure it still builds.
cmake --preset release
cmake --build --preset release
cmake --preset debug
cmake --build --preset debug
ctest --preset debug "$@"
