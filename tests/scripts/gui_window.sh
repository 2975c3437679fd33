#!/usr/bin/env bash
# The real window under Xvfb: title and size, the minimum size, and one round trip through the
# page bridge (VELMORA_BRIDGE_SELFTEST). Usage: gui_window.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_window.sh <velmora-binary> [tests-binary]}

if [[ -z ${VELMORA_GUI_INNER:-} ]]; then
    for tool in dbus-run-session Xvfb xdotool xwininfo; do
        command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
    done
    export VELMORA_GUI_INNER=1
    exec timeout 3300 bash "$(dirname "$0")/lib/own_session.sh" \
        "-screen 0 1920x1200x24" bash "$0" "$@"
fi

. "$(dirname "$0")/lib/wait.sh"
. "$(dirname "$0")/lib/close_window.sh"

work=$(mktemp -d)
app_pid=
cleanup() {
    if [[ -n $app_pid ]]; then
        kill "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# GTK and WebKit keep caches for the life of the process; leak reports would only be noise.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export VELMORA_BRIDGE_SELFTEST=1

failures=0
check() {  # check <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# "W H" of a window, from xwininfo.
window_size() {
    xwininfo -id "$1" | awk '/^ +Width:/ {w = $2} /^ +Height:/ {h = $2} END {print w, h}'
}

"$velmora" >"$work/stdout.log" 2>"$work/stderr.log" &
app_pid=$!

# GTK's hidden leader window carries the name too: only the mapped one counts.
# Polled rather than --sync: a short-lived window vanishing mid-search makes xdotool give up.
wid=
find_window() {
    wid=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n 1)
    [[ -n $wid ]]
}
if ! wait_until 60 find_window; then
    echo "FAIL: no visible window named Velmora"
    cat "$work/stderr.log"
    exit 1
fi
echo "ok: window $wid titled Velmora"

read -r width height < <(window_size "$wid")
check "opens at 1440x920 (got ${width}x${height})" test "$width" -eq 1440 -a "$height" -eq 920

expected="[bridge-selftest] get_app_version => \"$VELMORA_VERSION\"; nope => Command nope not found"
line=
selftest_line() {
    line=$(grep -m 1 '^\[bridge-selftest\]' "$work/stderr.log")
    [[ -n $line ]]
}
wait_until 30 selftest_line
check "bridge round trip (got: ${line:-nothing})" test "$line" = "$expected"

if command -v import >/dev/null && import -version >/dev/null 2>&1; then
    shot=${VELMORA_GUI_SHOT:-${TMPDIR:-/tmp}/velmora-gui-window.png}
    timeout 20 import -window root "$shot" && echo "screenshot: $shot"
fi

# With no window manager the server applies the request at once; GTK then puts the window back to
# its minimum. Seen at 500x400 first, so the check below is about GTK's answer.
xdotool windowsize --sync "$wid" 500 400
at_least_minimum() {
    read -r width height < <(window_size "$wid")
    ((width >= 960 && height >= 680))
}
wait_until 60 at_least_minimum
check "stays at least 960x680 (got ${width}x${height})" test "$width" -ge 960 -a "$height" -ge 680

# A close request with the tray present hides the window and keeps the process.
check "close request sent" request_close "$wid"
state=
unmapped() {
    state=$(xwininfo -id "$wid" 2>/dev/null | awk '/Map State:/ {print $3}')
    [[ $state == IsUnMapped ]]
}
wait_until 60 unmapped
# A window that still exists unmapped was hidden: the quitting path destroys it first.
check "close hides the window (map state ${state:-gone})" test "$state" = IsUnMapped
check "still running after close" kill -0 "$app_pid"

if ((failures > 0)); then
    echo "--- stderr of velmora"
    cat "$work/stderr.log"
    exit 1
fi
exit 0
