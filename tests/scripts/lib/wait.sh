# Sourced by the test scripts: waits for a condition up to a deadline, never for a guessed time.
#
#   wait_until <seconds> <command...>   runs the command until it succeeds (answers 0) or the
#                                       seconds have passed (answers 1)

# Milliseconds since the epoch (EPOCHREALTIME's separator follows the locale).
wait_now_ms() {
    local now=${EPOCHREALTIME//[.,]/}
    echo $((now / 1000))
}

wait_until() {
    local seconds=$1
    shift
    local deadline=$(($(wait_now_ms) + seconds * 1000))
    while true; do
        "$@" && return 0
        (($(wait_now_ms) >= deadline)) && return 1
        sleep 0.05  # the polling interval, not a wait for anything
    done
}

# The pids of processes whose command line is exactly <command line> and that run on this
# session's display: scripts side by side start the same binary with the same arguments.
#   session_pids <command line>
session_pids() {
    local pid
    for pid in $(pgrep -f -x "$1"); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -q -x "DISPLAY=$DISPLAY" && echo "$pid"
    done
}

# Starts a WebDriver session (the window with it) and prints the driver's answer. One session per
# window: asked again once when WebKit answers that the window still holds its last one.
#   webdriver_session <driver address> <capabilities JSON>
webdriver_session() {
    local answer
    answer=$(curl -s -m 120 -X POST -H 'Content-Type: application/json' -d "$2" "$1/session")
    if [[ $answer == *"already has an active automation session"* ]]; then
        echo "note: the window still held its last session; asking once more" >&2
        answer=$(curl -s -m 120 -X POST -H 'Content-Type: application/json' -d "$2" "$1/session")
    fi
    printf '%s\n' "$answer"
}
