#!/usr/bin/env bash
# Builds the sanitizer build and fuzzes every harness for a bounded time, then replays the
# committed corpora. Usage: scripts/fuzz.sh [SECONDS_PER_HARNESS] (default 600).
# Set FUZZ_SEED for a repeatable run, FUZZ_HARNESSES="a b" to run only some.
# Inputs that reached a new outcome are kept in build/debug/fuzz/found/<harness>/; a failing
# input is saved in build/debug/fuzz/crashes/<harness>/ and ends the run with an error.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
harnesses=${FUZZ_HARNESSES:-"protocol_line command_args settings reply_tags provider_replies game_states"}

cmake --preset debug -DVELMORA_BUILD_FUZZ=ON >/dev/null
targets=()
for h in $harnesses; do targets+=("fuzz_$h"); done
cmake --build --preset debug --target "${targets[@]}"

out=build/debug/fuzz
# Leaks are found by the replays; in a long run they only end the run without naming an input.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
status=0
for h in $harnesses; do
  echo "== fuzz $h for ${seconds}s"
  mkdir -p "$out/crashes/$h" "$out/found/$h"
  seed_args=()
  if [[ -n ${FUZZ_SEED:-} ]]; then seed_args=(--seed "$FUZZ_SEED"); fi
  # A later run starts from what earlier runs found.
  if ! "$out/fuzz_$h" --fuzz "fuzz/corpus/$h" --fuzz "$out/found/$h" --seconds "$seconds" "${seed_args[@]}" \
      --crashes "$out/crashes/$h" --keep "$out/found/$h"; then
    echo "== $h failed; the input is in $out/crashes/$h" >&2
    status=1
  fi
done

echo "== replay"
for h in $harnesses; do
  ASAN_OPTIONS=detect_leaks=1 "$out/fuzz_$h" --replay "fuzz/corpus/$h" "$out/found/$h" || status=1
done
exit $status
