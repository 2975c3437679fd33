#!/usr/bin/env python3
"""Drives bench/web_long_session.sh: a long session in the window against the loopback fake
model, its replies spoken by the fake's speech (a 3-second clip each, kept by the page for its
player). Each turn types a message in the composer, sends it with Enter and waits until the reply
is on screen; every SWITCH_EVERY turns the sidebar moves to the next of CONVERSATIONS stored
conversations. After the first 50 turns and every 50 after, once the page has been idle for a
moment, it reads USS (private memory) of the web process and of all the app's processes.

Usage: web_long_session_driver.py <app-wrapper> <work-dir> <driver-port> <fake-port> <turns> <rounds>"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/web"))
import e2e_support  # noqa: E402
from e2e_support import main_shell, start, stop, wait_for  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_session import CONVERSATIONS, REPLIES, SWITCH, TURN, control, run, seed  # noqa: E402

wrapper, work, driver_port, fake_port, turns, rounds = sys.argv[1:]
turns, rounds = int(turns), int(rounds)
e2e_support.setup(wrapper, work, os.path.join(work, "shots"), driver_port)
database = e2e_support.database
fake = f"http://127.0.0.1:{fake_port}"
SWITCH_EVERY, READ_EVERY = 6, 50
# As many stored messages as the list draws at once: it is full from the first turn, so the readings
# show what grows beside it, not the list filling up to its bound.
STORED_EACH = 60
IDLE_S = 12.0  # the page at rest before a reading: no turn, no switch, timers and collector run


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


def uss_mb(pid):
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("Private_Clean", "Private_Dirty"):
                    total += int(rest.split()[0])
    except OSError:
        pass
    return total / 1024


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def reading():
    time.sleep(IDLE_S)  # at rest: the page's own timers and the collector have had their turn
    pids = app_pids()
    web = sum(uss_mb(p) for p in pids if comm(p) == "WebKitWebProces")
    return {"web_mb": web, "all_mb": sum(uss_mb(p) for p in pids),
            "program_mb": sum(uss_mb(p) for p in pids if comm(p) not in ("WebKitWebProces", "WebKitNetworkPr"))}


def one_round():
    driver = start({})
    wait_for(driver, lambda d: d.execute_script("return !!window.__VELMORA__"), "bridge", timeout=60)
    e2e_support.run_async(driver, "await window.__VELMORA__.invoke('save_chain_api_key',"
                                  " {provider: 'tts-openai', key: 'sk-fake'}); return true;")
    stop(driver)
    seed(database, fake, STORED_EACH)
    control(fake, "/__reset", {})
    control(fake, "/__speech", {"seconds": 3})
    driver = start({"VELMORA_TEST_HOSTED_BASES": f"openai_api={fake}/v1"})
    driver.set_script_timeout(60)
    if not wait_for(driver, main_shell, "main shell", timeout=60):
        sys.exit("FAIL: no main shell")
    wait_for(driver, lambda d: len(d.find_elements("css selector", ".sidebar .item")) >= CONVERSATIONS,
             "the stored conversations", timeout=60)
    readings, turn_ms = {}, []
    current = 0
    run(driver, SWITCH, f"talk-{current}")
    for turn in range(1, turns + 1):
        mark = f"[reply {turn}]"
        control(fake, "/__reply", {"text": f"{REPLIES[turn % len(REPLIES)]} {mark}"})
        turn_ms.append(run(driver, TURN, f"Message number {turn}: how was the day?", mark))
        if turn % READ_EVERY == 0:
            readings[turn] = reading()
            r = readings[turn]
            print(f"  after {turn} turns: web process {r['web_mb']:.1f} MiB, program {r['program_mb']:.1f} MiB, "
                  f"all {r['all_mb']:.1f} MiB (USS)", flush=True)
        if turn % SWITCH_EVERY == 0:
            current = (current + 1) % CONVERSATIONS
            run(driver, SWITCH, f"talk-{current}")
    stop(driver)
    return readings, turn_ms


results = []
for r in range(rounds):
    print(f"round {r + 1}:", flush=True)
    results.append(one_round())

first, last = READ_EVERY, max(results[0][0])
switches = turns // SWITCH_EVERY


def ratios(key):
    return [res[0][last][key] / res[0][first][key] for res in results]


print(f"\n{turns} turns, {switches} conversation switches, {rounds} round(s); readings are USS at rest")
for key, label in (("web_mb", "web process"), ("all_mb", "all processes"), ("program_mb", "program")):
    values = ratios(key)
    print(f"  {label}: after {first} turns {statistics.median(res[0][first][key] for res in results):.1f} MiB, "
          f"after {last} {statistics.median(res[0][last][key] for res in results):.1f} MiB; "
          f"ratio {statistics.median(values):.2f}x (min {min(values):.2f}, max {max(values):.2f})")
every = [ms for res in results for ms in res[1]]
print(f"  a turn, Enter to the reply on screen: median {statistics.median(every):.0f} ms")
