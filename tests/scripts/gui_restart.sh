#!/usr/bin/env bash
# Deleting all data in the real window restarts the application: the old process ends, a new
# one shows the window, and no "failed to restart" warning is printed. The page's call goes
# through WebKitWebDriver (the --automation flag). Usage: gui_restart.sh <velmora> [<tests>]
set -u

velmora=${1:?usage: gui_restart.sh <velmora-binary> [tests-binary]}

if [[ -z ${VELMORA_GUI_INNER:-} ]]; then
    if ! command -v WebKitWebDriver >/dev/null; then
        echo "skip: WebKitWebDriver is not installed (package webkit2gtk-driver)"
        exit 0
    fi
    for tool in dbus-run-session Xvfb curl xdotool pgrep gnome-keyring-daemon; do
        command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
    done
    export VELMORA_GUI_INNER=1
    # -noreset: the old process may be the server's last client; a server resetting as it
    # leaves refuses the new process's connection ("cannot open the display").
    exec timeout 3300 bash "$(dirname "$0")/lib/own_session.sh" \
        "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi

. "$(dirname "$0")/lib/wait.sh"

work=$(mktemp -d)
driver_pid=
new_pid=
cleanup() {
    for pid in $new_pid $driver_pid; do
        kill "$pid" 2>/dev/null
    done
    [[ -n $driver_pid ]] && wait "$driver_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# A keyring of its own, unlocked: without a login collection the first key read asks for a
# password that nobody here types, and every later command waits behind that read.
echo -n test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
eval "$(gnome-keyring-daemon --start --components=secrets)" >/dev/null

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The application's standard error (and so its restarted copy's) ends up in the driver's log.
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!
base=http://127.0.0.1:$port
for _ in $(seq 1 480); do
    curl -s -m 2 "$base/status" >/dev/null && break
    sleep 0.25
done

failures=0
check() {  # check <description> <actual> <expected>
    if [[ $2 == "$3" ]]; then echo "ok: $1"; else
        echo "FAIL: $1: got '$2', expected '$3'"
        failures=$((failures + 1))
    fi
}
value_of() {
    /usr/bin/python3 -c '
import json, sys
try:
    v = json.load(sys.stdin)["value"]
except Exception:
    print("<no answer>"); sys.exit(0)
print(v if isinstance(v, str) else json.dumps(v, sort_keys=True))'
}
post() { curl -s -m 30 -X POST -H 'Content-Type: application/json' -d "$2" "$base$1"; }
# The pids of running copies of the application, oldest first.
app_pids() { session_pids "$velmora --automation" | sort -n; }
# A pid counts as gone once it no longer runs (a zombie waiting for its parent counts too).
is_gone() { [[ ! -e /proc/$1 ]] || [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) == Z ]]; }

caps=$(printf '{"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":"%s","args":["--automation"]}}}}' "$velmora")
# Starting the browser is the slowest step, more so in an instrumented build on a busy machine.
session=$(webdriver_session "$base" "$caps")
sid=$(value_of <<<"$session" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin).get("sessionId", ""))' 2>/dev/null)
if [[ -z $sid ]]; then
    echo "FAIL: no session: $session"
    cat "$work/driver.log"
    exit 1
fi
old_pid=$(app_pids | head -n 1)
[[ -n $old_pid ]] || { echo "FAIL: the application is not running"; exit 1; }
echo "ok: application running as $old_pid"

# Started without waiting for its answer: the process may be gone before the driver hears it.
call_js='window.__VELMORA__.invoke("delete_all_data", {}); return "called";'
body=$(/usr/bin/python3 -c 'import json, sys; print(json.dumps({"script": sys.argv[1], "args": []}))' "$call_js")
check "delete_all_data called" "$(post "/session/$sid/execute/sync" "$body" | value_of)" called

gone=no
for _ in $(seq 1 160); do
    is_gone "$old_pid" && { gone=yes; break; }
    sleep 0.25
done
check "the old process ends" "$gone" yes

for _ in $(seq 1 160); do
    new_pid=$(app_pids | grep -v -x "$old_pid" | head -n 1)
    [[ -n $new_pid ]] && break
    sleep 0.25
done
check "a new process runs" "$([[ -n $new_pid ]] && echo yes || echo no)" yes

wid=
if [[ -n $new_pid ]]; then
    for _ in $(seq 1 240); do
        wid=$(xdotool search --onlyvisible --pid "$new_pid" --name '^Velmora$' 2>/dev/null | head -n 1)
        [[ -n $wid ]] && break
        sleep 0.25
    done
fi
check "the new process shows the window" "$([[ -n $wid ]] && echo yes || echo no)" yes

check "no restart warning" "$(grep -c 'failed to restart' "$work/driver.log")" 0
# The new process's start-up line can reach the log after its window shows.
startups() { grep -c '^\[startup\] SUPABASE_URL = ' "$work/driver.log"; }
for _ in $(seq 1 240); do
    (($(startups) >= 2)) && break
    sleep 0.25
done
check "start-up ran twice" "$(startups)" 2

if ((failures > 0)); then
    echo "--- driver log"
    cat "$work/driver.log"
    exit 1
fi
exit 0
