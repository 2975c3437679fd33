#!/usr/bin/env bash
# Builds the fuzz preset (the back end instrumented for edge coverage, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes every harness for a bounded time, a few side by side,
# then replays the committed corpora. Usage: scripts/fuzz.sh [SECONDS_PER_HARNESS] (default 600).
# Set FUZZ_SEED for a repeatable run, FUZZ_HARNESSES="a b" to run only some, FUZZ_JOBS for how
# many run at once (default 3).
# Inputs that reached new edges are kept in build/fuzz/fuzz/found/<harness>/; a failing input is
# saved in build/fuzz/fuzz/crashes/<harness>/ and makes the run end with an error. Each harness's
# log, with its runs and edges, is build/fuzz/fuzz/logs/<harness>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
jobs=${FUZZ_JOBS:-3}
harnesses=${FUZZ_HARNESSES:-"protocol_line command_args settings reply_tags provider_replies
  game_states learning_states minisign release_document account_replies codex_lines codex_auth
  stored_vectors memory_block web_paths image_replies codex_refresh codex_login memory_threads
  stored_times"}

cmake --preset fuzz >/dev/null
targets=()
for h in $harnesses; do targets+=("fuzz_$h"); done
cmake --build --preset fuzz --target "${targets[@]}"

out=build/fuzz/fuzz
mkdir -p "$out/logs"
# Leaks are found by the replays; in a long run they only end the run without naming an input.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

run_one() {
  local h=$1
  mkdir -p "$out/crashes/$h" "$out/found/$h"
  rm -f "$out/logs/$h.failed"
  local seed_args=()
  if [[ -n ${FUZZ_SEED:-} ]]; then seed_args=(--seed "$FUZZ_SEED"); fi
  # A later run starts from what earlier runs found.
  if nice -n 19 "$out/fuzz_$h" --fuzz "fuzz/corpus/$h" --fuzz "$out/found/$h" \
      --seconds "$seconds" "${seed_args[@]}" --crashes "$out/crashes/$h" --keep "$out/found/$h" \
      >"$out/logs/$h.log" 2>&1; then
    echo "== $h: $(tail -n 1 "$out/logs/$h.log")"
  else
    echo "== $h failed; the input is in $out/crashes/$h, the log in $out/logs/$h.log" >&2
    touch "$out/logs/$h.failed"
  fi
}

for h in $harnesses; do
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  echo "== fuzz $h for ${seconds}s"
  run_one "$h" &
done
wait
status=0
for h in $harnesses; do
  if [[ -e $out/logs/$h.failed ]]; then status=1; fi
done

echo "== replay"
for h in $harnesses; do
  ASAN_OPTIONS=detect_leaks=1 "$out/fuzz_$h" --replay "fuzz/corpus/$h" "$out/found/$h" || status=1
done
exit $status
