#!/usr/bin/env bash
# The interface in the real window through WebKitWebDriver (Debian's python3-selenium): sign-in
# against a loopback fake account service, start-up to the main shell in QA mode, the settings
# autosave read back after a restart, a failed first load that writes nothing, and no resource
# refused by the content policy. Screenshots of each state go to screenshots/web beside the app.
# Usage: gui_web_window.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_web_window.sh <velmora-binary> [tests-binary]}
here=$(cd "$(dirname "$0")/.." && pwd)

if [[ -z ${VELMORA_GUI_INNER:-} ]]; then
    if ! command -v WebKitWebDriver >/dev/null; then
        echo "skip: WebKitWebDriver is not installed (package webkit2gtk-driver)"
        exit 0
    fi
    if ! /usr/bin/python3 -c 'import selenium' 2>/dev/null; then
        echo "skip: python3-selenium is not installed"
        exit 0
    fi
    for tool in dbus-run-session xvfb-run gnome-keyring-daemon; do
        command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
    done
    export VELMORA_GUI_INNER=1
    exec timeout 280 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

work=$(mktemp -d)
driver_pid= account_pid= release_pid=
cleanup() {
    for pid in $driver_pid $account_pid $release_pid; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1

echo -n test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
eval "$(gnome-keyring-daemon --start --components=secrets)" >/dev/null

# WebKitWebDriver starts the app with its own environment; the wrapper adds each phase's.
cat >"$work/app.sh" <<WRAP
#!/usr/bin/env bash
. "$work/app.env"
exec "\${VELMORA_E2E_PROGRAM:-$velmora}" "\$@"
WRAP
chmod +x "$work/app.sh"
: >"$work/app.env"

/usr/bin/python3 "$here/web/fake_account_service.py" sam@example.com right-pass >"$work/account.port" &
account_pid=$!
for _ in $(seq 1 40); do [[ -s $work/account.port ]] && break; sleep 0.1; done

# The update banner's run: a per-user install of this build, a key pair made here, and a signed
# newer release (this program with bytes appended, so the swap shows) from a loopback feed.
if command -v minisign >/dev/null; then
    install=$HOME/.local/lib/velmora
    mkdir -p "$install" "$work/keys"
    cp "$velmora" "$(dirname "$velmora")/velmora_gtk.so" "$install/"
    minisign -G -W -p "$work/keys/key.pub" -s "$work/keys/key.sec" >/dev/null
    { cat "$velmora"; echo "release 99.0.0"; } >"$work/package"
    minisign -S -s "$work/keys/key.sec" -m "$work/package" -x "$work/package.minisig" >/dev/null
    /usr/bin/python3 "$here/web/fake_release_service.py" 99.0.0 "$work/package" "$work/package.minisig" \
        >"$work/release.port" &
    release_pid=$!
    for _ in $(seq 1 40); do [[ -s $work/release.port ]] && break; sleep 0.1; done
    export E2E_RELEASE_PORT=$(head -1 "$work/release.port") E2E_INSTALLED=$install/velmora
    export E2E_PACKAGE=$work/package E2E_UPDATER_KEY=$(base64 -w0 "$work/keys/key.pub")
fi

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 1 120); do
    curl -s -m 2 "http://127.0.0.1:$port/status" >/dev/null && break
    sleep 0.25
done

shots=$(dirname "$velmora")/screenshots/web
/usr/bin/python3 "$here/web/e2e_window.py" "$work/app.sh" "$work" "$shots" "$port" "$(head -1 "$work/account.port")"
status=$?
if ((status != 0)); then
    echo "--- driver log"
    cat "$work/driver.log"
fi
echo "screenshots: $shots"
exit $status
