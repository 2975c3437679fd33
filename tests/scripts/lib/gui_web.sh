# Shared by the window's end-to-end scripts (sourced): the Xvfb, D-Bus and keyring around the run,
# WebKitWebDriver, and the wrapper through which WebKitWebDriver starts the app with the
# environment each phase writes to $work/app.env. Each run has its own display, bus and keyring,
# so the scripts run side by side.
#
#   gui_web_enter <seconds> "$0" "$@"   re-runs the script in a session of its own (display,
#                                       bus, runtime folder); exits 0 with "skip:" when the
#                                       tools are missing
#   gui_web_setup <velmora>             private home, keyring, wrapper; sets $work and $app
#                                       (the wrapper writes the app's process id to $work/app.pid)
#   gui_web_serve <name> <command...>   starts a loopback fake that prints its port first;
#                                       sets $<name>_port
#   gui_web_driver                      starts WebKitWebDriver; sets $driver_port
#   gui_web_report <status>             prints the driver log on failure; exits with <status>

gui_web_pids=()
gui_web_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$gui_web_lib/wait.sh"

gui_web_enter() {
    local seconds=$1 script=$2
    shift 2
    [[ -n ${VELMORA_GUI_INNER:-} ]] && return 0
    if ! command -v WebKitWebDriver >/dev/null; then
        echo "skip: WebKitWebDriver is not installed (package webkit2gtk-driver)"
        exit 0
    fi
    if ! /usr/bin/python3 -c 'import selenium' 2>/dev/null; then
        echo "skip: python3-selenium is not installed"
        exit 0
    fi
    local tool
    for tool in dbus-run-session Xvfb gnome-keyring-daemon curl; do
        command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
    done
    export VELMORA_GUI_INNER=1
    exec timeout "$seconds" bash "$gui_web_lib/own_session.sh" \
        "-screen 0 1600x1000x24" bash "$script" "$@"
}

gui_web_cleanup() {
    local pid
    for pid in "${gui_web_pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    [[ -n ${work:-} ]] && rm -rf "$work"
}

gui_web_setup() {
    local velmora=$1
    work=$(mktemp -d)
    trap gui_web_cleanup EXIT
    export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
    export XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    # The build installs the interface's packages (axe-core among them) in its own folder.
    export E2E_WEB_MODULES=${E2E_WEB_MODULES:-$(cd "$(dirname "$velmora")" && pwd)/web/node_modules}
    export UBSAN_OPTIONS=print_stacktrace=1

    echo -n test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    eval "$(gnome-keyring-daemon --start --components=secrets)" >/dev/null

    app=$work/app.sh
    cat >"$app" <<WRAP
#!/usr/bin/env bash
. "$work/app.env"
# The app keeps this process id (exec), so a check can wait for it to end.
echo \$\$ >"$work/app.pid"
exec "\${VELMORA_E2E_PROGRAM:-$velmora}" "\$@"
WRAP
    chmod +x "$app"
    : >"$work/app.env"
}

gui_web_serve() {
    local name=$1
    shift
    "$@" >"$work/$name.port" &
    gui_web_pids+=($!)
    wait_until 15 test -s "$work/$name.port" || echo "FAIL: the $name fake printed no port in 15 s"
    printf -v "${name}_port" '%s' "$(head -1 "$work/$name.port")"
}

gui_web_driver() {
    driver_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    WebKitWebDriver --host=127.0.0.1 --port="$driver_port" >"$work/driver.log" 2>&1 &
    gui_web_pids+=($!)
    wait_until 30 curl -s -m 2 -o /dev/null "http://127.0.0.1:$driver_port/status" ||
        echo "FAIL: WebKitWebDriver did not answer on port $driver_port in 30 s"
}

gui_web_report() {
    local status=$1
    if ((status != 0)); then
        echo "--- driver log"
        cat "$work/driver.log"
    fi
    exit "$status"
}
