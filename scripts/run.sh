#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts Velmora.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target velmora
exec build/release/velmora "$@"
