#!/usr/bin/env bash
# Long-term memory through the shipped binary with the provider "openai", whose key lives in the
# Secret Service: a private session bus with its own gnome-keyring daemon, unlocked with a test
# password, in a throw-away home. The cases themselves are integration tests.
# Usage: bash memory_headless.sh <velmora> <velmora_tests>
set -euo pipefail

velmora_tests=$2
velmora_integration_tests=$(dirname "$velmora_tests")/velmora_integration_tests

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 0
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export VELMORA_INTEGRATION_TESTS_BIN=$velmora_integration_tests WORK=$work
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

VELMORA_TEST_SECRET_SERVICE=1 "$VELMORA_INTEGRATION_TESTS_BIN" \
    --gtest_filter="MemoryHeadless.OpenAi*" --gtest_brief=1
'
