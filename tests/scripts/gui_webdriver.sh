#!/usr/bin/env bash
# Drives the real window through WebKitWebDriver (the --automation flag): a session starts with
# the application's name and version, the page is ours, bridge calls resolve with the parsed
# value and reject with a plain string, and ending the session ends the app.
# Usage: gui_webdriver.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_webdriver.sh <velmora-binary> [tests-binary]}

if [[ -z ${VELMORA_GUI_INNER:-} ]]; then
    if ! command -v WebKitWebDriver >/dev/null; then
        echo "skip: WebKitWebDriver is not installed (package webkit2gtk-driver)"
        exit 0
    fi
    for tool in dbus-run-session Xvfb curl; do
        command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
    done
    export VELMORA_GUI_INNER=1
    exec timeout 3300 bash "$(dirname "$0")/lib/own_session.sh" \
        "-screen 0 1280x1024x24" bash "$0" "$@"
fi

. "$(dirname "$0")/lib/wait.sh"

work=$(mktemp -d)
driver_pid=
cleanup() {
    if [[ -n $driver_pid ]]; then
        kill "$driver_pid" 2>/dev/null
        wait "$driver_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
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

# Prints the JSON "value" of a WebDriver answer (strings bare, anything else as JSON).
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

caps=$(printf '{"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":"%s","args":["--automation"]}}}}' "$velmora")
# Starting the browser is the slowest step, more so in an instrumented build on a busy machine.
session=$(webdriver_session "$base" "$caps")
sid=$(value_of <<<"$session" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin).get("sessionId", ""))' 2>/dev/null)
if [[ -z $sid ]]; then
    echo "FAIL: no session: $session"
    cat "$work/driver.log"
    exit 1
fi
caps_out=$(value_of <<<"$session")
check "browser name" "$(/usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])["capabilities"]["browserName"])' "$caps_out")" "Velmora"
check "browser version" "$(/usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])["capabilities"]["browserVersion"])' "$caps_out")" "$VELMORA_VERSION"

check "page" "$(curl -s -m 10 "$base/session/$sid/url" | value_of)" "velmora://localhost/index.html"

call_js='var done = arguments[arguments.length - 1];
window.__VELMORA__.invoke(arguments[0], {}).then(
  function (v) { done("resolved " + JSON.stringify(v)); },
  function (e) { done("rejected " + typeof e + " " + String(e)); });'
invoke() {
    local body
    body=$(/usr/bin/python3 -c 'import json, sys; print(json.dumps({"script": sys.argv[1], "args": [sys.argv[2]]}))' "$call_js" "$1")
    post "/session/$sid/execute/async" "$body" | value_of
}
check "known command resolves" "$(invoke get_app_version)" "resolved \"$VELMORA_VERSION\""
check "unknown command rejects with a string" "$(invoke Get_App_Version)" \
    "rejected string Command Get_App_Version not found"

post "/session/$sid/timeouts" '{"pageLoad":3000}' >/dev/null
post "/session/$sid/url" '{"url":"https://example.com/"}' >/dev/null
check "navigation away is refused" "$(curl -s -m 10 "$base/session/$sid/url" | value_of)" \
    "velmora://localhost/index.html"

curl -s -m 30 -X DELETE "$base/session/$sid" >/dev/null
app_ended() { [[ -z $(session_pids "$velmora --automation") ]]; }
gone=no
wait_until 30 app_ended && gone=yes
check "ending the session ends the app" "$gone" yes

if ((failures > 0)); then
    echo "--- driver log"
    cat "$work/driver.log"
    exit 1
fi
exit 0
