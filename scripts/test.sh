#!/usr/bin/env bash
# Installs what is missing, builds both configurations and runs every test (sanitizers in debug).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The run command builds the release configuration: make sure it still builds.
cmake --preset release
cmake --build --preset release
# Concurrent turns again in the optimised build, where races show differently.
ctest --test-dir build/release -R "\\.TurnLoad$" --no-tests=error --output-on-failure
cmake --preset debug
cmake --build --preset debug
# The interface's own checks; the builds above installed its packages.
(cd web && npm run --silent check && npm test --silent)
ctest --preset debug "$@"
