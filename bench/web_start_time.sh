#!/usr/bin/env bash
# Start-up of the window under Xvfb: the time from starting the program to the interface being
# interactive (the main shell for the interface, the version line for the placeholder page),
# both measured the same way in one run, and the size of the JavaScript the first page loads.
# Builds the placeholder variant beside the given build on first use.
# Usage: bench/web_start_time.sh [build-dir] [runs]   (default: build/dev, 7 runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
runs=${2:-7}

if [[ -z ${VELMORA_BENCH_INNER:-} ]]; then
    placeholder=$build-placeholder
    if [[ ! -f $placeholder/CMakeCache.txt ]]; then
        type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
        sanitize=$(sed -n 's/^VELMORA_SANITIZE:[A-Z]*=//p' "$build/CMakeCache.txt")
        cmake -S "$root" -B "$placeholder" -G Ninja -DCMAKE_BUILD_TYPE="${type:-Debug}" \
            -DVELMORA_SANITIZE="${sanitize:-OFF}" -DVELMORA_WEB_DIST="$root/resources/placeholder-web" >/dev/null
    fi
    ninja -C "$build" -j2 velmora velmora_gtk >/dev/null
    ninja -C "$placeholder" -j2 velmora velmora_gtk >/dev/null
    export VELMORA_BENCH_INNER=1 VELMORA_BENCH_PLACEHOLDER=$placeholder/velmora
    exec timeout 600 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$build" "$runs"
fi

work=$(mktemp -d)
driver_pid=
cleanup() {
    if [[ -n $driver_pid ]]; then
        kill "$driver_pid" 2>/dev/null
        wait "$driver_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run VELMORA_QA_MODE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# An unlocked keyring: the account step asks for the stored session, and a keyring the bus
# starts locked can hold the window for as long as D-Bus waits.
echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
eval "$(gnome-keyring-daemon --start --components=secrets)" >/dev/null

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 1 120); do curl -s -m 2 "http://127.0.0.1:$port/status" >/dev/null && break; sleep 0.25; done

/usr/bin/python3 - "$port" "$build/velmora" "$VELMORA_BENCH_PLACEHOLDER" "$runs" "$build/web/dist" <<'PY'
import gzip, json, os, re, statistics, subprocess, sys, time, urllib.request

port, app, placeholder, runs, dist = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
base = f"http://127.0.0.1:{port}"

def request(method, path, body=None, timeout=90):
    req = urllib.request.Request(base + path, method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as reply:
        return json.load(reply).get("value")

READY = {
    "interface": "return !!document.querySelector('nav.topnav button.settings');",
    "placeholder": "var s = document.getElementById('status'); return !!s && s.textContent.indexOf('Version') === 0;",
}

def once(binary, kind):
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
    started = time.monotonic()
    sid = request("POST", "/session", caps)["sessionId"]
    while not request("POST", f"/session/{sid}/execute/sync", {"script": READY[kind], "args": []}):
        if time.monotonic() - started > 60:
            sys.exit(f"{kind}: not interactive after 60 s")
        time.sleep(0.005)
    elapsed = time.monotonic() - started
    request("DELETE", f"/session/{sid}")
    time.sleep(0.5)
    return elapsed * 1000

times = {"interface": [], "placeholder": []}
once(app, "interface")  # warms the file cache and creates the data folder
for _ in range(runs):
    times["placeholder"].append(once(placeholder, "placeholder"))
    times["interface"].append(once(app, "interface"))
medians = {k: statistics.median(v) for k, v in times.items()}
for kind in ("placeholder", "interface"):
    print(f"{kind:12s} median {medians[kind]:7.1f} ms  (runs: {', '.join(f'{t:.0f}' for t in times[kind])})")
print(f"difference   {medians['interface'] - medians['placeholder']:+7.1f} ms  (target: within 300 ms)")

index = open(os.path.join(dist, "index.html")).read()
scripts = sorted(set(re.findall(r'(?:src|href)="(/[^"]+\.js)"', index)))
raw = b"".join(open(os.path.join(dist, s.lstrip("/")), "rb").read() for s in scripts)
br = subprocess.run(["brotli", "-c", "-q", "11"], input=raw, capture_output=True, check=True).stdout
print(f"first-load JavaScript: {len(scripts)} file(s), {len(raw) / 1024:.1f} KB raw, "
      f"{len(gzip.compress(raw, 9)) / 1024:.1f} KB gzip, {len(br) / 1024:.1f} KB brotli (target: under 200 KB)")
PY
