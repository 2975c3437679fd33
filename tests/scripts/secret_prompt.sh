#!/usr/bin/env bash
# A keyring that asks for its password: the shipped binary against a fake Secret Service on a
# private session bus whose one item is locked. A dismissed unlock prompt answers the held read
# with a clear message (never as "no key stored"); a prompt nobody answers is withdrawn when
# input ends, the read answers that the app is closing, and the process ends.
# Usage: bash secret_prompt.sh <velmora> [<velmora_tests>]
set -euo pipefail

velmora=$1
here=$(cd "$(dirname "$0")" && pwd)
fake=$here/../support/fake_secret_service.py

if ! command -v dbus-run-session >/dev/null; then
    echo "SKIP: dbus-run-session is not installed"
    exit 0
fi
if ! /usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null; then
    echo "SKIP: python3-gi is not installed"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VELMORA_BIN=$velmora WORK=$work FAKE=$fake HERE=$here

dbus-run-session -- bash -c '
set -euo pipefail
. "$HERE/lib/wait.sh"
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data
mkdir -p "$HOME" "$XDG_DATA_HOME"
unset VELMORA_QA_MODE
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

failures=0
check() {  # label, expected, actual
    if [ "$2" == "$3" ]; then
        echo "ok: $1"
    else
        echo "FAIL: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}
fake_pid=
start_fake() {  # mode
    rm -f "$WORK/fake.log"
    /usr/bin/python3 "$FAKE" "$1" "$WORK/fake.log" &
    fake_pid=$!
    wait_until 30 grep -q ready "$WORK/fake.log" 2>/dev/null
}
stop_fake() {
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
}
trap stop_fake EXIT
request="{\"id\":1,\"cmd\":\"get_provider_api_key\",\"args\":{\"provider\":\"openai\"}}"

start_fake dismiss
out=$(timeout 120 "$VELMORA_BIN" --headless 2>"$WORK/dismiss.err" <<<"$request" || true)
check "a dismissed prompt answers that the keyring stayed locked" \
    "{\"id\":1,\"ok\":false,\"error\":\"secure storage is locked: its unlock prompt was dismissed\"}" \
    "$(grep -F "{\"id\":1," <<<"$out" || true)"
check "the prompt was shown" "1" "$(grep -c prompted "$WORK/fake.log" || true)"
stop_fake

start_fake hold
mkfifo "$WORK/in"
"$VELMORA_BIN" --headless <"$WORK/in" >"$WORK/hold.out" 2>"$WORK/hold.err" &
app=$!
exec 3>"$WORK/in"
echo "$request" >&3
if wait_until 60 grep -q prompted "$WORK/fake.log"; then
    check "the read waits at the prompt" "" "$(cat "$WORK/hold.out")"
else
    check "the prompt was shown" "prompted" "$(cat "$WORK/fake.log")"
fi
exec 3>&-  # input ends: the app quits
gone() { ! kill -0 "$app" 2>/dev/null; }
if wait_until 60 gone; then
    check "quitting ends the process" "ended" "ended"
else
    check "quitting ends the process" "ended" "still running"
    kill "$app" 2>/dev/null || true
fi
wait "$app" 2>/dev/null || true
check "the held read answers that the app is closing" \
    "{\"id\":1,\"ok\":false,\"error\":\"request cancelled: the app is closing\"}" \
    "$(grep -F "{\"id\":1," "$WORK/hold.out" || true)"
check "the prompt was withdrawn" "1" "$(grep -c "dismissed by caller" "$WORK/fake.log" || true)"

if ((failures > 0)); then
    echo "--- stderr"
    cat "$WORK"/*.err
    exit 1
fi
'
