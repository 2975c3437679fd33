#!/usr/bin/env bash
# The interface in the real window through WebKitWebDriver (Debian's python3-selenium): sign-in
# against a loopback fake account service, start-up to the main shell in QA mode, the settings
# autosave read back after a restart, a failed first load that writes nothing, and no resource
# refused by the content policy. Screenshots of each state go to screenshots/web beside the app.
# Usage: gui_web_window.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_web_window.sh <velmora-binary> [tests-binary]}
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/gui_web.sh"
gui_web_enter 3300 "$0" "$@"
gui_web_setup "$velmora"

gui_web_serve account /usr/bin/python3 "$here/web/fake_account_service.py" sam@example.com right-pass

# The update banner's run: a per-user install of this build, a key pair made here, and a signed
# newer release (this program with bytes appended, so the swap shows) from a loopback feed.
if command -v minisign >/dev/null; then
    install=$HOME/.local/lib/velmora
    mkdir -p "$install" "$work/keys"
    cp "$velmora" "$install/"
    minisign -G -W -p "$work/keys/key.pub" -s "$work/keys/key.sec" >/dev/null
    { cat "$velmora"; echo "release 99.0.0"; } >"$work/package"
    minisign -S -s "$work/keys/key.sec" -m "$work/package" -x "$work/package.minisig" \
        -t "version:99.0.0" >/dev/null
    gui_web_serve release /usr/bin/python3 "$here/web/fake_release_service.py" 99.0.0 "$work/package" \
        "$work/package.minisig"
    export E2E_RELEASE_PORT=$release_port E2E_INSTALLED=$install/velmora
    export E2E_PACKAGE=$work/package E2E_UPDATER_KEY=$(base64 -w0 "$work/keys/key.pub")
fi

gui_web_driver
shots=$(dirname "$velmora")/screenshots/web
/usr/bin/python3 "$here/web/e2e_window.py" "$app" "$work" "$shots" "$driver_port" "$account_port"
status=$?
echo "screenshots: $shots"
gui_web_report $status
