#!/usr/bin/env bash
# A turn in the real window under Xvfb beside its floor, in one run: Enter in the composer to the
# reply on screen, and `send_message` asked from the page to its answer, against the relay floor
# (a bare WebKit window, compiled here from bench/web_turn/relay_window.c, whose page posts the
# same command through a script message handler to a `--headless` process, is answered through
# the call the app uses and draws the two bubbles), over the same database, settings and keyring.
# The same turn through `--headless` alone and the fake model's own latency are shown beside.
# Rounds interleave them; the medians, their spread, the ratios and the load go to standard output.
# With VELMORA_BENCH_BEFORE naming an earlier build's program, its window turns join the rounds.
# Usage: bench/web_turn.sh [build-dir] [rounds] [turns]   (default: build/bench, 8 rounds, 20 turns)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
rounds=${2:-8}
turns=${3:-20}
velmora=$build/velmora

# The build is used as it is; the window module is carried inside the program file.
[[ -x $velmora ]] || { echo "missing $velmora: build first"; exit 1; }
. "$root/tests/scripts/lib/gui_web.sh"
if [[ -n ${VELMORA_BENCH_BEFORE:-} ]]; then
    [[ -x $VELMORA_BENCH_BEFORE ]] || { echo "missing $VELMORA_BENCH_BEFORE"; exit 1; }
    VELMORA_BENCH_BEFORE=$(cd "$(dirname "$VELMORA_BENCH_BEFORE")" && pwd)/$(basename "$VELMORA_BENCH_BEFORE")
    export VELMORA_BENCH_BEFORE
fi
gui_web_enter 3600 "$0" "$@"
gui_web_setup "$velmora"
gcc -O2 -o "$work/relay_window" "$root/bench/web_turn/relay_window.c" \
    $(pkg-config --cflags --libs webkit2gtk-4.1 gio-unix-2.0) || exit 1
gui_web_serve openai /usr/bin/python3 "$root/tests/web/fake_openai_service.py"
gui_web_driver
/usr/bin/python3 "$root/bench/web_turn_driver.py" "$app" "$work" "$driver_port" "$openai_port" "$velmora" \
    "$rounds" "$turns" "$work/relay_window"
gui_web_report $?
