#!/usr/bin/env python3
"""Drives bench/web_start_time.sh inside Xvfb: starts each subject through WebKitWebDriver in
turn, round after round (the order rotating), and for each start records
  - the route in the DOM: the first moment a WebDriver query finds the top bar's settings button;
  - the route on screen: the first reading of the display's framebuffer (bench/web_start/screen_watch.c)
    that already shows what the window settles into, read from the pixels, not from the page;
  - memory at rest: USS and PSS summed over the program and its WebKit processes, read from
    /proc/<pid>/smaps_rollup once the screen has been still for a while.
Subjects, each a program WebKitWebDriver starts: "bare" (a GtkWindow + WebKitWebView loading
an HTML string, built by the benchmark), "bare-cpu" (the same drawn with WebKit's CPU rasteriser,
as the app asks for on a software GL display: the floor of "empty" there), "empty" (the app over a database with settings and no
messages), "page" (one page of 60 messages, all that is stored: what showing messages costs),
"large" (the app over 5,000 messages in the active conversation and 50,000 in 50 others: beside
"page", what the stored amount costs), "empty-cpu" and "empty-gl" (as "empty", with WebKit's rasteriser forced to the CPU or to
GL whatever the app would choose).

Usage: driver.py <driver-port> <rounds> <screen-watch> <framebuffer file, or "grab"> name=program ..."""
import json
import os
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

port, rounds, watch, framebuffer = sys.argv[1:5]
rounds = int(rounds)
base = f"http://127.0.0.1:{port}"
SUBJECTS = dict(arg.split("=", 1) for arg in sys.argv[5:])
READING = "the X server's framebuffer file" if framebuffer != "grab" else "grabs through the X server"
READY = "return !!document.querySelector('nav.topnav button.settings');"
SETTLE_S = 4.0      # the screen must stay unchanged this long after the route is in the DOM
LIMIT_S = 60.0
CELL_TOLERANCE = 6  # grey levels; a grab "shows" the final screen when almost every cell is within
CELLS_OFF = 0.005   # the share of cells allowed to differ more (a blinking caret, a spinner's tail)


def request(method, path, body=None, timeout=90):
    req = urllib.request.Request(base + path, method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as reply:
        return json.load(reply).get("value")


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
            continue
    return out


def tree(pid):
    found, queue = [], [pid]
    while queue:
        p = queue.pop()
        found.append(p)
        queue.extend(children(p))
    return found


# The memory split: the program itself or one of WebKit's helpers (names as the kernel cuts them).
KINDS = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def kind(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return KINDS.get(f.read().strip(), "program")
    except OSError:
        return "program"


def memory_kb(pids):
    uss = pss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    name, _, rest = line.partition(":")
                    if name in ("Private_Clean", "Private_Dirty"):
                        uss += int(rest.split()[0])
                    elif name == "Pss":
                        pss += int(rest.split()[0])
        except OSError:
            continue
    return uss, pss


def close(a, b):
    off = sum(1 for i in range(0, len(a), 2) if abs(int(a[i:i + 2], 16) - int(b[i:i + 2], 16)) > CELL_TOLERANCE)
    return off <= CELLS_OFF * (len(a) // 2)


# The screen as it settled (the last grab that differed from the one before by more than a caret's
# blink) and when it did.
def last_change(frames):
    reference, when = None, 0.0
    for t, signature in list(frames):
        if reference is None or not close(signature, reference):
            reference, when = signature, t
    return reference, when


def driver_pid():
    out = subprocess.run(["pgrep", "-f", f"WebKitWebDriver --host=127.0.0.1 --port={port}"],
                         capture_output=True, text=True).stdout.split()
    return int(out[0])


def once(name):
    screen = subprocess.Popen([watch, str(LIMIT_S)] + ([framebuffer] if framebuffer != "grab" else []),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if not screen.stdout.readline().startswith("ready"):
        sys.exit("screen watcher did not start")
    frames = []

    def read():
        for line in screen.stdout:
            t, signature = line.split()
            frames.append((float(t), signature))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    before = set(children(driver_pid()))
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": SUBJECTS[name], "args": ["--automation"]}}}}
    started = time.monotonic()
    sid = request("POST", "/session", caps)["sessionId"]
    while not request("POST", f"/session/{sid}/execute/sync", {"script": READY, "args": []}):
        if time.monotonic() - started > LIMIT_S:
            sys.exit(f"{name}: route not in the DOM after {LIMIT_S} s")
        time.sleep(0.005)
    dom = time.monotonic() - started
    # The grabs arrive on a thread; an unchanged screen prints nothing, so stillness is the time
    # since the last change that was more than a caret's blink (or since the DOM moment).
    while True:
        settled, changed = last_change(frames)
        if time.monotonic() - max(changed, started + dom) >= SETTLE_S:
            break
        if time.monotonic() - started > LIMIT_S:
            sys.exit(f"{name}: the screen did not settle in {LIMIT_S} s")
        time.sleep(0.05)
    app = [p for p in children(driver_pid()) if p not in before]
    pids = [q for p in app for q in tree(p)]
    uss, pss = memory_kb(pids)
    split = {k: memory_kb([p for p in pids if kind(p) == k])[0] / 1024 for k in ("program", "web", "network")}
    screen.stdin.close()
    screen.wait()
    reader.join()
    request("DELETE", f"/session/{sid}")
    for _ in range(200):
        if not any(os.path.exists(f"/proc/{p}") for p in app):
            break
        time.sleep(0.05)
    final, _ = last_change(frames)
    shown = next(t for t, s in frames if t >= started and close(s, final))
    return {"screen_ms": (shown - started) * 1000, "dom_ms": dom * 1000, "uss_mb": uss / 1024, "pss_mb": pss / 1024,
            **{f"uss_{k}_mb": v for k, v in split.items()}}


names = list(SUBJECTS)
results = {n: [] for n in names}
loads = []
for r in range(rounds):
    order = names[r % len(names):] + names[:r % len(names)]
    for n in order:
        results[n].append(once(n))
    loads.append(os.getloadavg()[0])
    print(f"round {r + 1} (load {loads[-1]:.1f}): " + "; ".join(
        f"{n} screen {results[n][-1]['screen_ms']:.0f} ms, dom {results[n][-1]['dom_ms']:.0f} ms, "
        f"USS {results[n][-1]['uss_mb']:.0f} MB, PSS {results[n][-1]['pss_mb']:.0f} MB" for n in names), flush=True)


def median(n, key):
    return statistics.median(x[key] for x in results[n])


print(f"\nmedians over {rounds} rounds, the screen read from {READING}, load average now "
      f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} cores (floor: the bare window, built by this benchmark, "
      f"drawn with the rasteriser the app chooses: bare-cpu on a software GL display such as Xvfb)")
print("  'on screen' is the reading to judge: the first framebuffer reading that shows the settled screen. "
      "'In the DOM' comes before the frame is drawn and the fonts swapped in; a grab through the X server "
      "(VELMORA_BENCH_SCREEN=grab) keeps the server busy copying while the window waits to draw, and reads late.")
print(f"  load average over the rounds {statistics.median(loads):.1f} ({min(loads):.1f}-{max(loads):.1f})")
for n in names:
    screens = [x["screen_ms"] for x in results[n]]
    print(f"  {n:9} on screen {median(n, 'screen_ms'):7.0f} ms ({min(screens):.0f}-{max(screens):.0f})   in the DOM {median(n, 'dom_ms'):7.0f} ms   "
          f"USS {median(n, 'uss_mb'):6.0f} MB   PSS {median(n, 'pss_mb'):6.0f} MB   (USS of the program "
          f"{median(n, 'uss_program_mb'):.0f}, web process {median(n, 'uss_web_mb'):.0f}, "
          f"network process {median(n, 'uss_network_mb'):.0f} MB)")
TARGETS = {("empty", "bare-cpu"): " (target 1.1x)"}
for app, floor in (("empty", "bare-cpu"), ("empty-cpu", "bare-cpu"), ("bare-cpu", "bare"), ("empty-gl", "bare"),
                   ("empty", "bare"), ("before", "bare-cpu"), ("empty", "before"),
                   ("empty-flat", "bare"), ("empty-flat", "empty"), ("large", "bare"), ("large", "empty"), ("page", "empty"),
                   ("large", "page"), ("empty-cpu", "bare"),
                   ("empty-cpu", "empty"), ("empty-gl", "empty"),
                   ("empty-gl", "empty-cpu")):
    if app not in results or floor not in results:
        continue
    per_round = [a["screen_ms"] / f["screen_ms"] for a, f in zip(results[app], results[floor])]
    print(f"  {app} / {floor}: on screen {median(app, 'screen_ms') / median(floor, 'screen_ms'):.2f}x{TARGETS.get((app, floor), '')} "
          f"(per round {statistics.median(per_round):.2f}x, {min(per_round):.2f}-{max(per_round):.2f}), "
          f"in the DOM {median(app, 'dom_ms') / median(floor, 'dom_ms'):.2f}x, "
          f"USS {median(app, 'uss_mb') / median(floor, 'uss_mb'):.2f}x, "
          f"PSS {median(app, 'pss_mb') / median(floor, 'pss_mb'):.2f}x")
