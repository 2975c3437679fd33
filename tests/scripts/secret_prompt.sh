#!/usr/bin/env bash
# A keyring that asks for its password: the shipped binary against a fake Secret Service on a
# private session bus whose one item is locked. A dismissed unlock prompt answers the held read
# with a clear message (never as "no key stored"), while the reads that only show keys answer as
# if none were stored; a prompt nobody answers is withdrawn when input ends, the read answers
# that the app is closing, and the process ends, also when the withdrawn prompt never says so.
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
# Escape on an unexpected prompt: the history, the conversation list, games and lessons still come,
# with no key shown and no second prompt for them; a key asked for by name says the keyring is
# locked; deleting everything says the keys stayed and how to remove them.
requests="{\"id\":2,\"cmd\":\"get_history\",\"args\":{}}
{\"id\":3,\"cmd\":\"get_start_history\",\"args\":{\"wantedIds\":[]}}
{\"id\":4,\"cmd\":\"get_games_dashboard\",\"args\":{}}
{\"id\":6,\"cmd\":\"get_learning_dashboard\",\"args\":{}}
$request
{\"id\":5,\"cmd\":\"delete_all_data\",\"args\":{}}"
out=$(timeout 120 "$VELMORA_BIN" --headless 2>"$WORK/dismiss.err" <<<"$requests" || true)
answer() { grep -F "{\"id\":$1," <<<"$out" || true; }
for id in 2 3 4 6; do
    check "read $id answers despite the dismissed prompt" "true" \
        "$(answer $id | /usr/bin/python3 -c "import json,sys; print(str(json.load(sys.stdin)[\"ok\"]).lower())" 2>/dev/null)"
done
check "the history shows no key" "" \
    "$(answer 2 | /usr/bin/python3 -c "import json,sys; print(json.load(sys.stdin)[\"result\"][\"settings\"][\"apiKey\"])" 2>/dev/null)"
check "a dismissed prompt answers that the keyring stayed locked" \
    "{\"id\":1,\"ok\":false,\"error\":\"secure storage is locked: its unlock prompt was dismissed\"}" \
    "$(answer 1)"
check "deleting everything says the keys stayed and how to remove them" "yes" \
    "$(answer 5 | grep -q "still in the keyring.*secret-tool clear service com.quentrel.velmora" && echo yes)"
check "said once that keys read as not stored" "1" "$(grep -c "keys read as not stored" "$WORK/dismiss.err" || true)"
# The history, then the key asked for by name: the reads after the first ask for nothing, and
# the deletion finds the keys locked without a prompt of its own.
check "one prompt per thing asked" "2" "$(grep -c prompted "$WORK/fake.log" || true)"
check "after the deletion the data is gone" "yes" \
    "$(test ! -e "$XDG_DATA_HOME/ai.quentrel.velmora/velmora.sqlite3" && echo yes)"
stop_fake

# "silent": the prompt is withdrawn but never says so, and the read still answers at once.
for mode in hold silent; do
start_fake $mode
rm -f "$WORK/in"
mkfifo "$WORK/in"
"$VELMORA_BIN" --headless <"$WORK/in" >"$WORK/$mode.out" 2>"$WORK/$mode.err" &
app=$!
exec 3>"$WORK/in"
echo "$request" >&3
if wait_until 60 grep -q prompted "$WORK/fake.log"; then
    check "$mode: the read waits at the prompt" "" "$(cat "$WORK/$mode.out")"
else
    check "$mode: the prompt was shown" "prompted" "$(cat "$WORK/fake.log")"
fi
exec 3>&-  # input ends: the app quits
gone() { ! kill -0 "$app" 2>/dev/null; }
if wait_until 60 gone; then
    check "$mode: quitting ends the process" "ended" "ended"
else
    check "$mode: quitting ends the process" "ended" "still running"
    kill "$app" 2>/dev/null || true
fi
wait "$app" 2>/dev/null || true
check "$mode: the held read answers that the app is closing" \
    "{\"id\":1,\"ok\":false,\"error\":\"request cancelled: the app is closing\"}" \
    "$(grep -F "{\"id\":1," "$WORK/$mode.out" || true)"
check "$mode: the prompt was withdrawn" "1" "$(grep -c "dismissed by caller" "$WORK/fake.log" || true)"
check "$mode: nothing left in flight" "" "$(grep -F "still in flight" "$WORK/$mode.err" || true)"
stop_fake
done

if ((failures > 0)); then
    echo "--- stderr"
    cat "$WORK"/*.err
    exit 1
fi
'
