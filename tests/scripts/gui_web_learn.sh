#!/usr/bin/env bash
# The learn page in the real window through WebKitWebDriver, on the real course back end in QA
# mode: the hub, the roadmap, a lesson with a wrong and a right answer, the celebration, the
# hand-off into chat and a rated review word; then a tutor at a loopback OpenAI-compatible fake
# that fails and one that holds its reply. Screenshots go to screenshots/web/learn beside the app.
# Usage: gui_web_learn.sh <velmora>
set -u

velmora=${1:?usage: gui_web_learn.sh <velmora-binary>}
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/gui_web.sh"
gui_web_enter 3300 "$0" "$@"
gui_web_setup "$velmora"
gui_web_serve openai /usr/bin/python3 "$here/web/fake_openai_service.py"
gui_web_driver
shots=$(dirname "$velmora")/screenshots/web/learn
/usr/bin/python3 "$here/web/e2e_learn.py" "$app" "$work" "$shots" "$driver_port" "$openai_port"
status=$?
echo "screenshots: $shots"
gui_web_report $status
