#!/usr/bin/env python3
"""Drives bench/web_long_session.sh: a long session in the window against the loopback fake
model, its replies spoken by the fake's speech (a 3-second clip each, kept by the page for its
player). Each turn types a message in the composer, sends it with Enter and waits until the reply
is on screen; every SWITCH_EVERY turns the sidebar moves to the next of CONVERSATIONS stored
conversations. After the first 50 turns and every 50 after (counted after the warm-up turns, if
any), once the page has been idle for a moment, it reads the memory of the web process at rest,
then forces a full collection of the page's script heap and reads it again; beside, the USS of
all the app's processes, the web process's anonymous memory by mapping and the engine's own
account, and what the page holds: its DOM nodes, images, live object URLs and listeners, and
the message rows and sidebar rows it draws. Each round's readings are printed, then the median
and the worst round beside the bounds, read on the web process's anonymous memory: after the
collection the last reading within 1.1x the first (1.2x for 1,000 turns or more); at rest the
last within 1.25x the first and none above 1.5x it. The exit status is 1 when a round breaks a
bound.

Usage: web_long_session_driver.py <app-wrapper> <work-dir> <driver-port> <fake-port> <turns> <rounds>
       <warm-up turns>"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/web"))
import e2e_support  # noqa: E402
from e2e_support import main_shell, start, stop, wait_for  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_session import CONVERSATIONS, REPLIES, SWITCH, TURN, control, run, seed  # noqa: E402
import page_heap  # noqa: E402

wrapper, work, driver_port, fake_port, turns, rounds, warm_up = sys.argv[1:]
turns, rounds, warm_up = int(turns), int(rounds), int(warm_up)
e2e_support.setup(wrapper, work, os.path.join(work, "shots"), driver_port)
database = e2e_support.database
fake = f"http://127.0.0.1:{fake_port}"
SWITCH_EVERY, READ_EVERY = 6, 50
# As many stored messages as the list draws at once: it is full from the first turn, so the readings
# show what grows beside it, not the list filling up to its bound.
STORED_EACH = 60
IDLE_S = 12.0  # the page at rest before a reading: no turn, no switch, timers and collector run
# VELMORA_BENCH_HEAP_CENSUS=1: a snapshot of the script heap after each reading, by class (slow,
# and the snapshot's own text is garbage the next reading may still hold).
HEAP_CENSUS = os.environ.get("VELMORA_BENCH_HEAP_CENSUS") == "1"
SETTLE_S = 3.0  # after the forced collection, for the allocator to hand the freed pages back


def app_pids():
    with open(os.path.join(work, "app.pid")) as f:
        root = int(f.read())
    found, queue = [], [root]
    while queue:
        p = queue.pop()
        found.append(p)
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == p:
                            queue.append(int(entry))
                except OSError:
                    pass
    return found


def rollup_mb(pid, fields=("Private_Clean", "Private_Dirty")):
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in fields:
                    total += int(rest.split()[0])
    except OSError:
        pass
    return total / 1024


def uss_mb(pid):
    return rollup_mb(pid)


# USS counts a library's pages as the process's own while no other process maps them: when the
# machine's other WebKit processes end, the web process "grows" by tens of MiB of library code
# (the engine's, the software GL's). Its anonymous memory (script and DOM heaps, JIT code,
# decoded media) is the page's own alone, so the bound after the collection is read on it.
def anon_mb(pid):
    return rollup_mb(pid, ("Anonymous",))


# The web process's anonymous memory by the mapping it lies in: executable (the script engine's
# JIT code), the C allocator's first heap, other anonymous mappings (the engine's allocators, the
# C allocator's other arenas, the software GL's buffers) and the copied pages of files.
def anon_parts_mb(pid):
    parts = {"jit": 0, "brk": 0, "anon": 0, "files": 0}
    kind = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                    path = fields[5] if len(fields) > 5 else ""
                    kind = ("jit" if "x" in fields[1] and not path else "brk" if path == "[heap]"
                            else "anon" if not path or path.startswith("[anon") else "files")
                elif fields[0] == "Anonymous:" and kind:
                    parts[kind] += int(fields[1])
    except OSError:
        pass
    return {k: v / 1024 for k, v in parts.items()}


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


# Counts what the page creates and lets go of from here on: object URLs and listeners, as
# net totals (made minus given back), since the engine offers no census of either.
COUNTERS = """
if (window.__benchCounts) return true;
const counts = window.__benchCounts = {urls: 0, listeners: 0, kinds: {}};
const kind = (t, a) => `${t.constructor.name}:${a[0]}`;
const tally = (t, a, d) => { const k = kind(t, a); counts.kinds[k] = (counts.kinds[k] || 0) + d; };
const create = URL.createObjectURL, revoke = URL.revokeObjectURL;
const live = new Set();
URL.createObjectURL = function (o) { const u = create.call(URL, o); live.add(u); counts.urls = live.size; return u; };
URL.revokeObjectURL = function (u) { live.delete(u); counts.urls = live.size; return revoke.call(URL, u); };
const add = EventTarget.prototype.addEventListener, remove = EventTarget.prototype.removeEventListener;
EventTarget.prototype.addEventListener = function (...a) { counts.listeners++; tally(this, a, 1); return add.apply(this, a); };
EventTarget.prototype.removeEventListener = function (...a) { counts.listeners--; tally(this, a, -1); return remove.apply(this, a); };
return true;"""

CENSUS = """
const c = window.__benchCounts || {urls: -1, listeners: 0};
return {nodes: document.getElementsByTagName('*').length, images: document.images.length,
        urls: c.urls, listeners: c.listeners, kinds: {...(c.kinds || {})},
        rows: document.querySelectorAll('.message-list [data-role]').length,
        sidebar: document.querySelectorAll('.sidebar .item').length};"""

COUNTS = (("nodes", "DOM nodes"), ("images", "images"), ("urls", "object URLs"),
          ("listeners", "listeners added"), ("rows", "message rows"), ("sidebar", "sidebar rows"))


def inspector_address():
    with open(os.path.join(work, "app.pid")) as f:
        root = int(f.read())
    with open(f"/proc/{root}/environ", "rb") as f:
        env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
    return env[b"WEBKIT_INSPECTOR_SERVER"].decode()


def web_mb(measure=uss_mb):
    return sum(measure(p) for p in app_pids() if comm(p) == "WebKitWebProces")


def reading(driver):
    time.sleep(IDLE_S)  # at rest: the page's own timers and the collector have had their turn
    pids = app_pids()
    r = {"web_mb": web_mb(), "rest_anon_mb": web_mb(anon_mb), "all_mb": sum(uss_mb(p) for p in pids),
         "program_mb": sum(uss_mb(p) for p in pids if comm(p) not in ("WebKitWebProces", "WebKitNetworkPr")),
         **driver.execute_script(CENSUS)}
    page_heap.collect(inspector_address())
    time.sleep(SETTLE_S)
    r["collected_mb"] = web_mb()
    r["collected_anon_mb"] = web_mb(anon_mb)
    r["parts"] = {}
    for p in app_pids():
        if comm(p) == "WebKitWebProces":
            for k, v in anon_parts_mb(p).items():
                r["parts"][k] = r["parts"].get(k, 0) + v
    if HEAP_CENSUS:
        r["heap"] = page_heap.heap_census(inspector_address())
    try:
        r["engine"] = {k: v / 2**20 for k, v in page_heap.memory_categories(inspector_address()).items()}
    except Exception as e:  # noqa: BLE001 - an engine without the memory account
        r["engine"] = {"unread": str(e)[:60]}
    return r


def one_round():
    driver = start({})
    wait_for(driver, lambda d: d.execute_script("return !!window.__VELMORA__"), "bridge", timeout=60)
    e2e_support.run_async(driver, "await window.__VELMORA__.invoke('save_chain_api_key',"
                                  " {provider: 'tts-openai', key: 'sk-fake'}); return true;")
    stop(driver)
    seed(database, fake, STORED_EACH)
    control(fake, "/__reset", {})
    control(fake, "/__speech", {"seconds": 3})
    driver = start({"VELMORA_TEST_HOSTED_BASES": f"openai_api={fake}/v1", "VELMORA_TEST_INSPECTABLE": "1"})
    driver.set_script_timeout(60)
    if not wait_for(driver, main_shell, "main shell", timeout=60):
        sys.exit("FAIL: no main shell")
    wait_for(driver, lambda d: len(d.find_elements("css selector", ".sidebar .item")) >= CONVERSATIONS,
             "the stored conversations", timeout=60)
    readings, turn_ms = {}, []
    current = 0
    driver.execute_script(COUNTERS)
    run(driver, SWITCH, f"talk-{current}")
    # Warm-up turns, the same in every round, go before the counted ones and are read by nothing.
    for turn in range(1 - warm_up, turns + 1):
        mark = f"[reply {turn}]" if turn > 0 else f"[warm-up {turn + warm_up}]"
        control(fake, "/__reply", {"text": f"{REPLIES[turn % len(REPLIES)]} {mark}"})
        turn_ms.append(run(driver, TURN, f"Message number {turn}: how was the day?", mark))
        if turn > 0 and turn % READ_EVERY == 0:
            readings[turn] = reading(driver)
            r = readings[turn]
            held = ", ".join(f"{label} {r[key]}" for key, label in COUNTS)
            if "heap" in r:
                held += f", script heap {r['heap'][0] / 2**20:.1f} MiB in {sum(n for n, _ in r['heap'][1].values())} objects"
            print(f"  after {turn} turns: web process {r['web_mb']:.1f} MiB at rest ({r['rest_anon_mb']:.1f} MiB anonymous),"
                  f" {r['collected_mb']:.1f} MiB after a full collection ({r['collected_anon_mb']:.1f} MiB anonymous), program {r['program_mb']:.1f} MiB, "
                  f"all {r['all_mb']:.1f} MiB (USS); {held}; load {load()}", flush=True)
            print("    anonymous by mapping: " + ", ".join(f"{k} {v:.1f}" for k, v in r["parts"].items())
                  + "; the engine's account: " + ", ".join(
                      f"{k} {v:.1f}" if isinstance(v, float) else f"{k} {v}" for k, v in r["engine"].items())
                  + " MiB", flush=True)
        if turn % SWITCH_EVERY == 0:
            current = (current + 1) % CONVERSATIONS
            run(driver, SWITCH, f"talk-{current}")
    stop(driver)
    return readings, turn_ms


AT_REST_BOUND, PEAK_BOUND = 1.25, 1.5
# After the forced collection only what the page holds is left: within 1.1x over 300 turns, and
# within 1.2x over a long round (1,000 turns).
COLLECTED_BOUND = 1.1 if turns < 1000 else 1.2


def load():
    return ", ".join(f"{x:.1f}" for x in os.getloadavg())


results = []
for r in range(rounds):
    print(f"round {r + 1} (load {load()}):", flush=True)
    results.append(one_round())

first = READ_EVERY
last = max(results[0][0])
switches = turns // SWITCH_EVERY
print(f"\n{turns} turns, {switches} conversation switches, {rounds} round(s)"
      + (f", each after {warm_up} warm-up turns that no reading counts" if warm_up else "")
      + "; bounds read on anonymous memory;"
      f" load now {load()}")
broken = 0
# The bounds are read on anonymous memory, after the collection and at rest; the USS figures
# beside them are for reference (see anon_mb).
MEASURES = (("collected_anon_mb", "web process after a full collection, anonymous memory", COLLECTED_BOUND, None),
            ("rest_anon_mb", "web process at rest, anonymous memory", AT_REST_BOUND, PEAK_BOUND),
            ("collected_mb", "web process after a full collection (USS)", None, None),
            ("web_mb", "web process at rest (USS)", None, None),
            ("all_mb", "all processes (USS)", None, None), ("program_mb", "program (USS)", None, None))
for key, label, bound, peak_bound in MEASURES:
    print(f"  {label}:")
    growth = []
    for n, (readings, _) in enumerate(results, 1):
        values = [readings[t][key] for t in sorted(readings)]
        ratio, peak = values[-1] / values[0], max(values) / values[0]
        growth.append((ratio, peak, n))
        over = [f"last {ratio:.2f}x > {bound}x"] if bound and ratio > bound else []
        over += [f"a reading {peak:.2f}x > {peak_bound}x its first"] if peak_bound and peak > peak_bound else []
        broken += bool(over)
        print(f"    round {n}: " + " ".join(f"{v:.0f}" for v in values) + f" MiB; ratio {ratio:.2f}x"
              + (f"  OVER THE BOUND: {'; '.join(over)}" if over else ""))
    worst = max(growth)
    print(f"    median ratio {statistics.median(g[0] for g in growth):.2f}x, worst round {worst[2]}:"
          f" {worst[0]:.2f}x (highest reading {worst[1]:.2f}x its first)")
for key, label in COUNTS:
    grew = [res[0][last][key] - res[0][first][key] for res in results]
    print(f"  {label}: after {first} turns {statistics.median(res[0][first][key] for res in results)},"
          f" growth to {last}: median {statistics.median(grew)}, most {max(grew)}")
kinds = {}
for res in results:
    before, after = res[0][first]["kinds"], res[0][last]["kinds"]
    for k in set(before) | set(after):
        kinds[k] = max(kinds.get(k, 0), after.get(k, 0) - before.get(k, 0))
grown = sorted(((n, k) for k, n in kinds.items() if n > 0), reverse=True)[:5]
if grown:
    print("  listeners that grew (target:event, most in a round): " + ", ".join(f"{k} +{n}" for n, k in grown))
if HEAP_CENSUS:
    for n, (readings, _) in enumerate(results, 1):
        before, after = readings[first]["heap"][1], readings[last]["heap"][1]
        grew = sorted(((after.get(k, (0, 0))[1] - before.get(k, (0, 0))[1], k) for k in set(before) | set(after)),
                      reverse=True)[:8]
        print(f"  round {n}, script heap by class from {first} to {last} turns: "
              + ", ".join(f"{k} {after.get(k, (0, 0))[0] - before.get(k, (0, 0))[0]:+d} ({b / 1024:+.0f} KiB)"
                          for b, k in grew))
for n, (readings, _) in enumerate(results, 1):
    before, after = readings[first]["parts"], readings[last]["parts"]
    print(f"  round {n}, the web process's anonymous memory by mapping from {first} to {last} turns: "
          + ", ".join(f"{k} {before[k]:.1f} -> {after[k]:.1f}" for k in before) + " MiB")
every = [ms for res in results for ms in res[1]]
print(f"  a turn, Enter to the reply on screen: median {statistics.median(every):.0f} ms")
if broken:
    print(f"FAIL: {broken} reading(s) of the web process beyond the bounds (collected or at rest)")
    sys.exit(1)
print(f"PASS: every round of the web process within the bounds ({COLLECTED_BOUND}x after the collection;"
      f" at rest {AT_REST_BOUND}x, no reading above {PEAK_BOUND}x)")
