#!/usr/bin/env bash
# The chat page with a long conversation, in the real window under Xvfb: the time from choosing
# a conversation of 5,000 stored messages in the sidebar to its last message being shown, and the
# work of one key typed in that page's composer, each against a 10-message conversation measured
# the same way in the same run; then all of it again with 50,000 messages stored in other
# conversations. Figures and ratios go to standard output. With VELMORA_BENCH_BEFORE naming an
# earlier build's program, the open times of both are measured in interleaved rounds instead.
# Usage: bench/web_chat_open.sh [build-dir] [runs]   (default: build/bench, 5 runs)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
runs=${2:-5}
velmora=$build/velmora

# The build is used as it is; the window module is carried inside the program file.
[[ -x $velmora ]] || { echo "missing $velmora: build first"; exit 1; }
. "$root/tests/scripts/lib/gui_web.sh"
# Rounds of two builds take longer than one build's run.
limit=1200
[[ -n ${VELMORA_BENCH_BEFORE:-} ]] && limit=3600
gui_web_enter "$limit" "$0" "$@"
if [[ -n ${VELMORA_BENCH_BEFORE:-} ]]; then
    [[ -x $VELMORA_BENCH_BEFORE ]] || { echo "missing $VELMORA_BENCH_BEFORE"; exit 1; }
    VELMORA_BENCH_BEFORE=$(cd "$(dirname "$VELMORA_BENCH_BEFORE")" && pwd)/$(basename "$VELMORA_BENCH_BEFORE")
    export VELMORA_BENCH_BEFORE
fi
gui_web_setup "$velmora"
gui_web_driver
/usr/bin/python3 "$root/bench/web_chat_driver.py" "$app" "$work" "$driver_port" "$runs"
gui_web_report $?
