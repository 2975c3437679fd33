#!/usr/bin/env bash
# A long session in the real window under Xvfb, against the loopback fake model: turn after turn
# typed in the composer and answered, moving to the next of a few conversations every few turns,
# with the memory of the web process and of all the app's processes read at rest after the first
# 50 turns and every 50 after, with counts of what the page holds. Every round's figures, the
# median and the worst round go to standard output; the exit status is 1 when a round breaks the
# bounds the driver names.
# Usage: bench/web_long_session.sh [build-dir] [turns] [rounds] [warm-up turns]
#   (default: build/bench, 300 turns, 1 round, no warm-up; each round is a fresh app over a fresh
#   database; warm-up turns go before the counted ones, the same in every round)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
turns=${2:-300}
rounds=${3:-1}
warm_up=${4:-0}
velmora=$build/velmora

# The build is used as it is; the window module is carried inside the program file.
[[ -x $velmora ]] || { echo "missing $velmora: build first"; exit 1; }
. "$root/tests/scripts/lib/gui_web.sh"
gui_web_enter 3600 "$0" "$@"
gui_web_setup "$velmora"
gui_web_serve openai /usr/bin/python3 "$root/tests/web/fake_openai_service.py"
gui_web_driver
/usr/bin/python3 "$root/bench/web_long_session_driver.py" "$app" "$work" "$driver_port" "$openai_port" "$turns" "$rounds" "$warm_up"
gui_web_report $?
