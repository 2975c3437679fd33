#!/usr/bin/env bash
# Runs a command in a session of its own: a private runtime folder, an X display and a D-Bus
# session bus. Xvfb picks a free display number itself and writes it to a pipe (-displayfd), so
# scripts running side by side never race for one. The runtime folder comes first: the
# accessibility bus the bus starts for the window puts its socket there, and without it every run
# shares ~/.cache/at-spi/bus and they stall one another.
# Usage: own_session.sh "<Xvfb arguments>" <command...>
set -u
server_args=$1
shift
for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

dir=$(mktemp -d)
mkdir -m 700 "$dir/run"
export XDG_RUNTIME_DIR=$dir/run
mkfifo "$dir/display"
# shellcheck disable=SC2086  # the server's arguments are words
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
stop_xvfb() {
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap 'stop_xvfb; exit 143' TERM INT
# The number arrives once the server accepts clients; end of file means it failed to start.
number=
read -r -t 30 number <"$dir/display"
if [[ ! $number =~ ^[0-9]+$ ]]; then
    echo "Xvfb did not start:"
    cat "$dir/xvfb.log"
    stop_xvfb
    exit 1
fi
DISPLAY=:$number dbus-run-session -- "$@"
status=$?
stop_xvfb
exit "$status"
