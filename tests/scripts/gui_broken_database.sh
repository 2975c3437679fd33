#!/usr/bin/env bash
# A window start over a damaged database file under Xvfb: the failure dialog names the file and
# deletes nothing; closing the dialog ends the process, and so does nobody answering it (its
# bound shortened through VELMORA_TEST_STARTUP_DIALOG_MS). A data folder that cannot be made gets
# advice about the folder, not about a file that is not there. Usage: gui_broken_database.sh
# <velmora>
set -u

velmora=${1:?usage: gui_broken_database.sh <velmora-binary> [tests-binary]}

if [[ -z ${VELMORA_GUI_INNER:-} ]]; then
    for tool in dbus-run-session Xvfb xdotool; do
        command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
    done
    export VELMORA_GUI_INNER=1
    exec timeout 3300 bash "$(dirname "$0")/lib/own_session.sh" \
        "-screen 0 1280x800x24" bash "$0" "$@"
fi

. "$(dirname "$0")/lib/wait.sh"
. "$(dirname "$0")/lib/close_window.sh"

work=$(mktemp -d)
app_pid=
cleanup() {
    if [[ -n $app_pid ]]; then
        kill "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
unset VELMORA_QA_MODE

data=$XDG_DATA_HOME/ai.quentrel.velmora
database=$data/velmora.sqlite3
mkdir -p "$data" && chmod 700 "$data"
# Not SQLite at all: the start cannot open it.
head -c 8192 /dev/urandom >"$database"
cp "$database" "$work/original"

failures=0
check() {  # check <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

wid=
# The main window may show for a moment before the failed start closes it: only the dialog counts.
find_dialog() {
    local w
    wid=
    for w in $(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null); do
        if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG; then
            wid=$w
            return 0
        fi
    done
    return 1
}
gone() { ! kill -0 "$app_pid" 2>/dev/null; }
status=

# The dialog's bound is far beyond the waits below unless a case shortens it. "no folder": the
# data folder cannot be made (a file stands in its place), so there is no data file to speak of.
for case in closed unattended "no folder"; do
    log=$work/$case.log
    if [[ $case == "no folder" ]]; then
        rm -rf "$data"
        echo "not a folder" >"$data"
    fi
    if [[ $case == unattended ]]; then
        VELMORA_TEST_STARTUP_DIALOG_MS=3000 "$velmora" >/dev/null 2>"$log" &
    else
        VELMORA_TEST_STARTUP_DIALOG_MS=600000 "$velmora" >/dev/null 2>"$log" &
    fi
    app_pid=$!
    if ! wait_until 90 find_dialog; then
        echo "FAIL: $case: no failure dialog"
        cat "$log"
        exit 1
    fi
    echo "ok: $case: failure dialog $wid"
    if [[ $case != unattended ]]; then
        check "$case: close request sent" request_close "$wid"
    fi
    check "$case: the process ends" wait_until 60 gone
    wait "$app_pid" 2>/dev/null
    status=$?
    app_pid=
    check "$case: ends with the start-up failure status (got $status)" test "$status" -eq 101
    if [[ $case == "no folder" ]]; then
        check "$case: names the folder" grep -qF "Velmora keeps its data in $data" "$log"
        check "$case: no file to move aside" test -z "$(grep -F 'move it aside' "$log")"
        check "$case: the file in its place is left" grep -qx "not a folder" "$data"
    else
        check "$case: names the data file" grep -qF "The data file is $database" "$log"
        check "$case: the file is left as it was" cmp -s "$database" "$work/original"
    fi
    # Closing by the window's close button destroys the dialog once.
    check "$case: no GTK criticals" test -z "$(grep -F 'CRITICAL' "$log")"
    if [[ $case == unattended ]]; then
        check "$case: says nobody answered" grep -qF "[startup] nobody answered; ending" "$log"
    else
        check "$case: the close was an answer" test -z "$(grep -F 'nobody answered' "$log")"
    fi
    if ((failures > 0)); then
        echo "--- stderr of velmora ($case)"
        cat "$log"
    fi
done

((failures == 0))
