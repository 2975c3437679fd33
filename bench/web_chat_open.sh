#!/usr/bin/env bash
# The chat page with a long conversation, in the real window under Xvfb: the time from choosing
# a conversation of 5,000 stored messages in the sidebar to its last message being shown, and the
# work of one key typed in that page's composer, each against a 10-message conversation measured
# the same way in the same run; then all of it again with 50,000 messages stored in other
# conversations. Figures and ratios go to standard output.
# Usage: bench/web_chat_open.sh [build-dir] [runs]   (default: build/release, 5 runs)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-5}
velmora=$build/velmora

# The build is used as it is; the window module is carried inside the program file.
[[ -x $velmora ]] || { echo "missing $velmora: build first"; exit 1; }
. "$root/tests/scripts/lib/gui_web.sh"
gui_web_enter 1200 "$0" "$@"
gui_web_setup "$velmora"
gui_web_driver
/usr/bin/python3 "$root/bench/web_chat_driver.py" "$app" "$work" "$driver_port" "$runs"
gui_web_report $?
