#!/usr/bin/env bash
# The chat page in the real window through WebKitWebDriver, against a loopback OpenAI-compatible
# fake: sending with the typing state and the reply, regenerating, earlier conversations, rename
# and delete, an attached image, the context bar, memory chips, a spoken reply and a recording
# through the mock microphone. Screenshots go to screenshots/web/chat beside the app.
# Usage: gui_web_chat.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_web_chat.sh <velmora-binary> [tests-binary]}
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/gui_web.sh"
gui_web_enter 3300 "$0" "$@"
gui_web_setup "$velmora"

gui_web_serve openai /usr/bin/python3 "$here/web/fake_openai_service.py"
gui_web_driver
shots=$(dirname "$velmora")/screenshots/web/chat
/usr/bin/python3 "$here/web/e2e_chat.py" "$app" "$work" "$shots" "$driver_port" "$openai_port"
status=$?
echo "screenshots: $shots"
gui_web_report $status
