#!/usr/bin/env bash
# A headless start loads no GUI library: neither the executable's own dependencies nor the maps of
# a running `velmora --headless` hold GTK, GDK, WebKit, JavaScriptCore, AppIndicator or libnotify,
# nor the window module the executable carries, while that module (built in the build folder)
# links them. Usage: headless_no_gui.sh <velmora> [...]
set -u

velmora=${1:?usage: headless_no_gui.sh <velmora-binary>}
module=$(dirname "$velmora")/window-module/program/velmora_gtk.so
gui='lib(gtk-3|gdk-3|gdk_pixbuf|webkit2gtk|javascriptcoregtk|ayatana-appindicator|appindicator|notify)[.-]'

work=$(mktemp -d)
app_pid=
cleanup() {
    exec 3>&- 2>/dev/null
    if [[ -n $app_pid ]]; then
        kill "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
lists_gui() { grep -Eq "$gui" "$1"; }
lists_no_gui() { ! grep -E "$gui" "$1"; }

ldd "$velmora" >"$work/ldd.txt"
check "ldd of the executable lists no GUI library" lists_no_gui "$work/ldd.txt"
ldd "$module" >"$work/module.txt"
# The pattern must be able to see them, or the checks above prove nothing.
check "the window module links GTK and WebKit" grep -Eq 'libgtk-3.*libwebkit2gtk|libwebkit2gtk.*libgtk-3' \
    <(tr '\n' ' ' <"$work/module.txt")
check "the window module links libnotify" grep -q 'libnotify\.' "$work/module.txt"

export HOME=$work/home XDG_DATA_HOME=$work/home/data VELMORA_QA_MODE=
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-test-bus
mkdir -p "$HOME"
mkfifo "$work/in"
"$velmora" --headless <"$work/in" >"$work/out.txt" 2>"$work/err.txt" &
app_pid=$!
exec 3>"$work/in"
echo '{"id":1,"cmd":"get_app_version","args":{}}' >&3
for _ in $(seq 1 600); do
    grep -q '"id":1' "$work/out.txt" && break
    sleep 0.1
done
check "the headless shell answers" grep -q '^{"id":1,"ok":true' "$work/out.txt"
# Still running and past start-up: everything the headless path loads is mapped by now.
cp "/proc/$app_pid/maps" "$work/maps.txt" 2>/dev/null || : >"$work/maps.txt"
check "the running process mapped libraries" grep -q 'libsqlite3' "$work/maps.txt"
check "the running process maps no GUI library" lists_no_gui "$work/maps.txt"
check "the running process holds no window module" bash -c '! grep -q velmora_gtk "$1"' _ "$work/maps.txt"
exec 3>&-
wait "$app_pid"
status=$?
app_pid=
check "the headless shell ends with its input (exit $status)" test "$status" -eq 0

if ((failures > 0)); then
    echo "--- stderr of velmora --headless"
    cat "$work/err.txt"
    exit 1
fi
