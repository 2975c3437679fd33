#!/usr/bin/env bash
# Runs a command on an X display of its own. Xvfb picks a free display number itself and writes
# it to a pipe (-displayfd), so scripts running side by side never race for one.
# Usage: own_display.sh "<Xvfb arguments>" <command...>
set -u
server_args=$1
shift
command -v Xvfb >/dev/null || { echo "missing Xvfb"; exit 1; }

dir=$(mktemp -d)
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
DISPLAY=:$number "$@"
status=$?
stop_xvfb
exit "$status"
