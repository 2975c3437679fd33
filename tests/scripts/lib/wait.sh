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
