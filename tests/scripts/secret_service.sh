#!/usr/bin/env bash
# Stores, reads and deletes provider keys through the shipped binary against a real Secret
# Service: a private session bus with its own gnome-keyring daemon, unlocked with a test
# password, in a throw-away home. Then runs the libsecret backend's own tests there.
# Usage: bash secret_service.sh <velmora> <velmora_tests>
set -euo pipefail

velmora=$1
velmora_tests=$2
# The account's keyring case talks to a fake account service, so it lives with the integration
# tests beside the unit tests.
velmora_integration_tests=$(dirname "$velmora_tests")/velmora_integration_tests

for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 0
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export VELMORA_BIN=$velmora VELMORA_TESTS_BIN=$velmora_tests WORK=$work
export VELMORA_INTEGRATION_TESTS_BIN=$velmora_integration_tests
# Everything runs on a private session bus that ends with the inner shell.
dbus-run-session -- bash -c '
set -euo pipefail
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset VELMORA_QA_MODE
# In the foreground the daemon stays our child, so we know exactly which process to stop.
printf %s velmora-test-pass >"$WORK/password"
gnome-keyring-daemon --foreground --unlock --components=secrets <"$WORK/password" \
    >"$WORK/keyring.log" 2>&1 &
keyring_pid=$!
stop_keyring() { kill "$keyring_pid" 2>/dev/null || true; wait "$keyring_pid" 2>/dev/null || true; }
trap stop_keyring EXIT
for _ in $(seq 600); do  # a hang guard: a loaded machine starts the keyring in seconds
    if dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true; then
        break
    fi
    sleep 0.1
done

failures=0
check() {  # label, expected, actual
    if [ "$2" == "$3" ]; then
        echo "ok: $1"
    else
        echo "FAIL: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}
answer() {  # the answer line of request id $1 in $out
    grep -F "{\"id\":$1," <<<"$out" || true
}
lookup() { secret-tool lookup service com.quentrel.velmora account "$1" 2>/dev/null || true; }

mask="\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored)\""
# The bullet as its UTF-8 bytes: "\u" escapes give the letters themselves outside a UTF-8 locale.
bullet=$(printf "\342\200\242")
mask_text="$bullet$bullet$bullet$bullet$bullet$bullet$bullet$bullet (stored)"

out=$("$VELMORA_BIN" --headless 2>"$WORK/stderr" <<JSON
{"id":1,"cmd":"save_chain_api_key","args":{"provider":" OpenAI ","key":" sk-x "}}
{"id":2,"cmd":"get_provider_api_key","args":{"provider":"openai"}}
{"id":3,"cmd":"get_provider_api_key","args":{"provider":"never-saved"}}
JSON
)
check "save trims and lower-cases" "{\"id\":1,\"ok\":true,\"result\":null}" "$(answer 1)"
check "stored under provider:openai" "sk-x" "$(lookup provider:openai)"
check "get answers the mask" "{\"id\":2,\"ok\":true,\"result\":\"$mask_text\"}" "$(answer 2)"
check "never-saved id answers empty" "{\"id\":3,\"ok\":true,\"result\":\"\"}" "$(answer 3)"
if grep -q "sk-x" <<<"$out" || grep -q "sk-x" "$WORK/stderr"; then
    check "the key never reaches the output" "absent" "present"
fi

out=$("$VELMORA_BIN" --headless <<JSON
{"id":4,"cmd":"save_chain_api_key","args":{"provider":"openai","key":$mask}}
JSON
)
check "the mask keeps the stored key" "sk-x" "$(lookup provider:openai)"

out=$("$VELMORA_BIN" --headless <<JSON
{"id":5,"cmd":"save_chain_api_key","args":{"provider":"openai","key":"   "}}
{"id":6,"cmd":"get_provider_api_key","args":{"provider":"openai"}}
JSON
)
check "a key of blanks deletes" "{\"id\":5,\"ok\":true,\"result\":null}" "$(answer 5)"
check "entry is gone" "" "$(lookup provider:openai)"
check "deleted key answers empty" "{\"id\":6,\"ok\":true,\"result\":\"\"}" "$(answer 6)"

# The backend tests that need a running service.
if ! VELMORA_TEST_SECRET_SERVICE=1 "$VELMORA_TESTS_BIN" --gtest_filter="LibsecretStore.*" --gtest_brief=1; then
    failures=$((failures + 1))
fi
if ! VELMORA_TEST_SECRET_SERVICE=1 "$VELMORA_INTEGRATION_TESTS_BIN" \
    --gtest_filter="PlatformKeyring.*" --gtest_brief=1; then
    failures=$((failures + 1))
fi

exit $((failures > 0))
'
