#!/usr/bin/env bash
# The tray icon against a stand-in tray on the session bus (tests/support/fake_tray_watcher.py):
# the icon's secondary activation (a middle click, all AppIndicator passes on from the icon) hides
# the shown window and shows the hidden one, and so does a host's Activate (a left click), which
# the library itself does not handle; the menu keeps its two items, "Show Velmora" showing the
# window whatever it was. Usage: gui_tray.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_tray.sh <velmora-binary> [tests-binary]}

if [[ -z ${VELMORA_GUI_INNER:-} ]]; then
    for tool in dbus-run-session Xvfb xwininfo xdotool; do
        command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
    done
    if ! /usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null; then
        echo "SKIP: python3-gi is not installed"
        exit 0
    fi
    export VELMORA_GUI_INNER=1
    exec timeout 280 bash "$(dirname "$0")/lib/own_session.sh" \
        "-screen 0 1920x1200x24" bash "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/wait.sh"
tray="/usr/bin/python3 $here/../support/fake_tray_watcher.py"

work=$(mktemp -d)
app_pid=
watcher_pid=
cleanup() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [[ -n $watcher_pid ]] && kill "$watcher_pid" 2>/dev/null && wait "$watcher_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

failures=0
check() {  # check <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

$tray "$work/tray.log" &
watcher_pid=$!
if ! wait_until 30 grep -q ready "$work/tray.log" 2>/dev/null; then
    echo "FAIL: the stand-in tray did not start"
    exit 1
fi

"$velmora" >"$work/stdout.log" 2>"$work/stderr.log" &
app_pid=$!

wid=
find_window() {
    wid=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n 1)
    [[ -n $wid ]]
}
if ! wait_until 90 find_window; then
    echo "FAIL: no visible window named Velmora"
    cat "$work/stderr.log"
    exit 1
fi
echo "ok: window $wid"
if ! wait_until 60 grep -q '^registered ' "$work/tray.log"; then
    echo "FAIL: the tray icon never registered with the tray"
    cat "$work/tray.log" "$work/stderr.log"
    exit 1
fi
read -r _ bus_name item_path < <(grep -m 1 '^registered ' "$work/tray.log")
echo "ok: tray item $bus_name $item_path"

state=
map_state() { state=$(xwininfo -id "$wid" 2>/dev/null | awk '/Map State:/ {print $3}'); }
is_state() { map_state; [[ $state == "$1" ]]; }
item_call() { $tray call "$bus_name" "$item_path" org.kde.StatusNotifierItem "$@" >/dev/null; }

# A left click (Activate) and a middle click (SecondaryActivate) on the icon, as tray hosts pass
# them on: each is the icon click, hiding the shown window and showing the hidden one.
for click in Activate SecondaryActivate; do
    check "$click sent" item_call $click '[0, 0]'
    wait_until 20 is_state IsUnMapped
    check "$click hides the shown window (map state ${state:-gone})" test "$state" = IsUnMapped
    check "still running when hidden" kill -0 "$app_pid"
    check "$click sent again" item_call $click '[0, 0]'
    wait_until 20 is_state IsViewable
    check "$click shows the hidden window (map state ${state:-gone})" test "$state" = IsViewable
done

# The menu the host draws: the two items, both visible, and no stand-in of the icon's own.
menu_path=$($tray call "$bus_name" "$item_path" org.freedesktop.DBus.Properties Get \
    '["org.kde.StatusNotifierItem", "Menu"]' 2>/dev/null | tr -d "()',")
menu_path=${menu_path:-/MenuBar}
/usr/bin/python3 - "$bus_name" "$menu_path" >"$work/menu.txt" 2>"$work/menu.err" <<'EOF'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
name, path = sys.argv[1], sys.argv[2]
reply = bus.call_sync(name, path, "com.canonical.dbusmenu", "GetLayout",
                      GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 20000, None)
_, (_, _, children) = reply.unpack()
for child_id, props, _ in children:
    if props.get("visible", True):
        print(child_id, props.get("label", ""))
EOF
check "the menu shows Show Velmora and Quit Velmora only ($(tr '\n' ';' <"$work/menu.txt"))" \
    test "$(cut -d' ' -f2- "$work/menu.txt" | tr '\n' ';')" = "Show Velmora;Quit Velmora;"

# Chosen from the menu, "Show Velmora" shows the window however often it is chosen.
show_id=$(awk '$2 == "Show" {print $1; exit}' "$work/menu.txt")
menu_click() {
    $tray call "$bus_name" "$menu_path" com.canonical.dbusmenu Event "[$show_id, \"clicked\", \"\", 0]" >/dev/null
}
if [[ -n $show_id ]]; then
    check "Show Velmora chosen" menu_click
    # Nothing to wait for: the window stays shown. A second icon click proves the menu event went
    # through first (the calls are answered in order).
    check "Show Velmora keeps the window shown" is_state IsViewable
    check "secondary activation sent a third time" item_call SecondaryActivate '[0, 0]'
    wait_until 20 is_state IsUnMapped
    check "then the icon hides it (map state ${state:-gone})" test "$state" = IsUnMapped
    check "Show Velmora chosen while hidden" menu_click
    wait_until 20 is_state IsViewable
    check "Show Velmora shows the hidden window (map state ${state:-gone})" test "$state" = IsViewable
fi
check "no GTK criticals" test -z "$(grep -F 'CRITICAL' "$work/stderr.log")"

if ((failures > 0)); then
    echo "--- tray"
    cat "$work/tray.log" "$work/menu.err"
    echo "--- stderr of velmora"
    cat "$work/stderr.log"
    exit 1
fi
exit 0
