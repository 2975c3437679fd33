#!/usr/bin/env bash
# The setup wizard, the settings panel, memory, voice and the profile page in the real window,
# against a loopback OpenAI-compatible fake with a private keyring: a new user's setup to a working
# chat with a custom server, a provider switch that fails, the export saved through the save
# dialog, memory browsed, searched and deleted, a voice sample, the profile kept across a
# restart, and delete everything back to the wizard. Screenshots go to screenshots/web/settings.
# Usage: gui_web_settings.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_web_settings.sh <velmora-binary> [tests-binary]}
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/gui_web.sh"
gui_web_enter 3300 "$0" "$@"
command -v secret-tool >/dev/null || { echo "missing secret-tool (package libsecret-tools)"; exit 1; }
gui_web_setup "$velmora"

gui_web_serve fake /usr/bin/python3 "$here/web/fake_openai_service.py"
gui_web_driver
shots=$(dirname "$velmora")/screenshots/web/settings
/usr/bin/python3 "$here/web/e2e_settings.py" "$app" "$work" "$shots" "$driver_port" "$fake_port"
status=$?
echo "screenshots: $shots"
gui_web_report $status
