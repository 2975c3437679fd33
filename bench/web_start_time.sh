#!/usr/bin/env bash
# Start-up of the window under Xvfb, beside a bare WebKit window in the same run: the time from
# asking WebKitWebDriver for a session to the first route on screen (read from the X server's
# framebuffer) and in the DOM, and the memory at rest (USS and PSS of the program and its WebKit processes), for the
# app over an empty database, over one page of messages (60, all there is), and over 5,000 + 50,000
# stored messages, and over the empty database with WebKit's rasteriser forced to the CPU and to
# GL. The floor is the bare window drawn with the rasteriser the app chooses: on a software GL
# display (Xvfb) the app asks for the CPU one, so "bare-cpu" (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1)
# is the floor of "empty" there, "bare" (WebKit's own choice, GL) the floor of "empty-gl". The bare
# window and the screen watcher are compiled by this script into a temporary folder; the build it
# is pointed at is used as it is, never rebuilt.
# The screen is read from the framebuffer file Xvfb keeps (-fbdir), which asks nothing of the X
# server; VELMORA_BENCH_SCREEN=grab reads it through the server instead (XGetImage), which keeps
# the server copying the whole screen while the window waits for it to draw, and reads later.
# Usage: bench/web_start_time.sh [build-dir] [rounds] [subjects]
#   (default: build/bench, 10 rounds, all of bare-cpu,bare,empty,page,large,empty-cpu,empty-gl;
#   empty-flat, the empty case drawn without WebKit's GL compositing, and before, the
#   empty case run by the program VELMORA_BENCH_BEFORE names (an earlier build), run when named)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
rounds=${2:-10}
subjects=${3:-bare-cpu,bare,empty,page,large,empty-cpu,empty-gl}

# One program file: the window module is carried inside it.
[[ -x $build/velmora ]] || { echo "missing $build/velmora: build first (cmake --build --preset release)"; exit 1; }

if [[ -z ${VELMORA_BENCH_INNER:-} ]]; then
    for tool in WebKitWebDriver dbus-run-session xvfb-run gnome-keyring-daemon gcc pkg-config; do
        command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
    done
    export VELMORA_BENCH_INNER=1
    # Xvfb keeps its screen in a file here, which the screen watcher reads.
    VELMORA_BENCH_FBDIR=$(mktemp -d)
    export VELMORA_BENCH_FBDIR
    trap 'rm -rf "$VELMORA_BENCH_FBDIR"' EXIT
    timeout 5400 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -fbdir $VELMORA_BENCH_FBDIR" \
        bash "$0" "$build" "$rounds" "$subjects"
    exit
fi

work=$(mktemp -d)
driver_pid=
cleanup() {
    if [[ -n $driver_pid ]]; then
        kill "$driver_pid" 2>/dev/null || true
        wait "$driver_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

gcc -O2 -o "$work/bare_window" "$root/bench/web_start/bare_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
gcc -O2 -o "$work/screen_watch" "$root/bench/web_start/screen_watch.c" -lX11

export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export HOME=$work/keyring
mkdir -p "$HOME"
# An unlocked keyring: the account step asks for the stored session.
echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
eval "$(gnome-keyring-daemon --start --components=secrets)" >/dev/null

# One home per subject, each with its own wrapper the driver starts.
wrapper() {
    local subject=$1 program=$2 extra=${3:-}
    local home=$work/$subject
    mkdir -p "$home"
    cat >"$work/$subject.sh" <<WRAP
#!/usr/bin/env bash
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config $extra
exec "$program" "\$@"
WRAP
    chmod +x "$work/$subject.sh"
}
wrapper bare "$work/bare_window"
wrapper bare-cpu "$work/bare_window" WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
wrapper empty "$build/velmora"
wrapper page "$build/velmora"
wrapper large "$build/velmora"
wrapper empty-cpu "$build/velmora" WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
# WebKit reads "0" as off (its web process then runs the same GL raster workers as with the
# variable unset), and the app leaves a value already set alone: this subject rasterises through
# GL even where the app would choose the CPU.
wrapper empty-gl "$build/velmora" WEBKIT_SKIA_ENABLE_CPU_RENDERING=0
# What drawing without GL compositing would save at start (web_chat_open.sh shows what it costs
# when scrolling).
wrapper empty-flat "$build/velmora" WEBKIT_DISABLE_COMPOSITING_MODE=1
seeded="empty page large empty-cpu empty-gl empty-flat"
if [[ -n ${VELMORA_BENCH_BEFORE:-} ]]; then
    wrapper before "$VELMORA_BENCH_BEFORE"
    seeded="$seeded before"
fi
for subject in $seeded; do
    home=$work/$subject
    echo '{"id":1,"cmd":"get_app_version","args":{}}' |
        HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config \
            "$build/velmora" --headless >/dev/null
    /usr/bin/python3 "$root/bench/web_start/seed.py" "$home/.local/share/ai.quentrel.velmora/velmora.sqlite3" "${subject%-*}"
done

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 1 120); do curl -s -m 2 "http://127.0.0.1:$port/status" >/dev/null && break; sleep 0.25; done

chosen=()
for subject in ${subjects//,/ }; do
    [[ -x $work/$subject.sh ]] || { echo "unknown subject $subject"; exit 1; }
    chosen+=("$subject=$work/$subject.sh")
done
screen=$VELMORA_BENCH_FBDIR/Xvfb_screen0
[[ ${VELMORA_BENCH_SCREEN:-} == grab ]] && screen=grab
/usr/bin/python3 "$root/bench/web_start/driver.py" "$port" "$rounds" "$work/screen_watch" "$screen" "${chosen[@]}"

