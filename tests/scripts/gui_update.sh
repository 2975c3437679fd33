#!/usr/bin/env bash
# The whole program is the update: a per-user install of this build takes the second test program
# (another window module: its own version, build identity and a shared record laid out
# differently) from a loopback release feed that serves the file behind a redirect, and after a
# "Restart" pressed just after a setting changed the window opens, reports the new version and
# holds the change, through WebKitWebDriver. This build carrying the second program's module
# refuses it with one line and shows no window.
# Usage: gui_update.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_update.sh <velmora-binary> [tests-binary]}
here=$(cd "$(dirname "$0")/.." && pwd)
fixture=$(dirname "$velmora")/update-fixture
. "$here/scripts/lib/gui_web.sh"
# A missing tool is a skip, and CTest shows it as one (SKIP_RETURN_CODE 77).
skip() { echo "skip: $1"; exit 77; }
command -v minisign >/dev/null || skip "minisign is not installed (scripts/install-deps.sh)"
command -v WebKitWebDriver >/dev/null ||
    skip "WebKitWebDriver is not installed (package webkit2gtk-driver)"
/usr/bin/python3 -c 'import selenium' 2>/dev/null || skip "python3-selenium is not installed"
gui_web_enter 3300 "$0" "$@"
gui_web_setup "$velmora"

failures=0
check() {  # check <description> <actual> <expected>
    if [[ $2 == "$3" ]]; then echo "ok: $1"; else
        echo "FAIL: $1: got '$2', expected '$3'"
        failures=$((failures + 1))
    fi
}

# A foreign module is refused before the window shell is reached: one line, exit 1, no window.
"$fixture/velmora_foreign" >"$work/foreign.out" 2>"$work/foreign.err"
check "a foreign module ends the start (exit status)" "$?" 1
check "a foreign module is refused in one line" "$(grep -v '^\[startup\]' "$work/foreign.err")" \
    "error while running Velmora: the window module does not belong to this program"

next_version=$(tr -d '\n' <"$fixture/next-version.txt")
install=$HOME/.local/lib/velmora
mkdir -p "$install" "$work/keys"
cp "$velmora" "$install/velmora"
minisign -G -W -p "$work/keys/key.pub" -s "$work/keys/key.sec" >/dev/null
cp "$fixture/velmora_next" "$work/package"
minisign -S -s "$work/keys/key.sec" -m "$work/package" -x "$work/package.minisig" \
    -t "version:$next_version" >/dev/null
gui_web_serve release /usr/bin/python3 "$here/web/fake_release_service.py" "$next_version" \
    "$work/package" "$work/package.minisig"

gui_web_driver
shots=$(dirname "$velmora")/screenshots/web/update
E2E_RELEASE_PORT=$release_port E2E_INSTALLED=$install/velmora E2E_PACKAGE=$work/package \
    E2E_UPDATER_KEY=$(base64 -w0 "$work/keys/key.pub") E2E_NEXT_VERSION=$next_version \
    /usr/bin/python3 "$here/web/e2e_update.py" "$app" "$work" "$shots" "$driver_port"
status=$?
((failures > 0)) && status=1
echo "screenshots: $shots"
gui_web_report $status
