#!/usr/bin/env bash
# Memory retrieval as a user waits for it: turns through `velmora --headless` (provider "openai",
# its key in a private Secret Service, the embeddings and Responses calls at a loopback fake)
# over databases seeded with N episodes plus N/10 facts and N/10 events, beside the floors
# measured on the same file in the same round. Rounds interleave the sizes; the medians, their
# spread and the machine's load go to standard output.
# Usage: bench/memory_turn.sh [build-dir] [rounds] [sizes...]
#        (default: build/bench, 8 rounds, 10000 50000 100000 200000 episodes)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
rounds=${2:-8}
shift $(( $# > 2 ? 2 : $# ))
sizes=${*:-10000 50000 100000 200000}
velmora=$build/velmora
helper=$build/bench/bench_memory_turn_helper
for program in "$velmora" "$helper"; do
    [[ -x $program ]] || { echo "missing $program: build first"; exit 1; }
done
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work=$(mktemp -d "${VELMORA_BENCH_DIR:-${TMPDIR:-/tmp}}/velmora-memory-turn-XXXXXX")
trap 'rm -rf "$work"' EXIT
export WORK=$work VELMORA=$velmora HELPER=$helper ROUNDS=$rounds SIZES=$sizes ROOT=$root
dbus-run-session -- bash -c '
set -euo pipefail
export XDG_RUNTIME_DIR=$WORK/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset VELMORA_QA_MODE
printf %s velmora-bench-pass >"$WORK/password"
gnome-keyring-daemon --foreground --unlock --components=secrets <"$WORK/password" \
    >"$WORK/keyring.log" 2>&1 &
keyring_pid=$!
trap "kill $keyring_pid 2>/dev/null || true; wait $keyring_pid 2>/dev/null || true" EXIT
for _ in $(seq 100); do
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true && break
    sleep 0.1
done
/usr/bin/python3 "$ROOT/bench/memory_turn_driver.py" "$VELMORA" "$HELPER" "$WORK" "$ROUNDS" $SIZES
'
