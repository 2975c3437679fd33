#!/usr/bin/env bash
# The games page in the real window through WebKitWebDriver: each of the four games played to
# its end (the page's automation hook says what was drawn), the closing lines and the local
# record of sessions, typing in the settings panel opened over Razo Zize, keys on the page's
# buttons, and the boards at the smallest window. Screenshots go to screenshots/web/games.
# Usage: gui_web_games.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_web_games.sh <velmora-binary> [tests-binary]}
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/gui_web.sh"
gui_web_enter 3300 "$0" "$@"
gui_web_setup "$velmora"
gui_web_driver
shots=$(dirname "$velmora")/screenshots/web/games
/usr/bin/python3 "$here/web/e2e_games.py" "$app" "$work" "$shots" "$driver_port"
status=$?
echo "screenshots: $shots"
gui_web_report $status
