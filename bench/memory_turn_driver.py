#!/usr/bin/env python3
"""Drives bench/memory_turn.sh inside its private session bus and keyring.

Each size N gets its own data folder: settings saved through `--headless` (provider "openai", key
in the keyring), then N episodes plus N/10 facts and N/10 events with vectors written straight
into its database; one more folder holds the same settings and no memories. Every round, in an
order of its own, every folder gets a fresh `velmora --headless` process: once it answers
get_app_version, the first send_message is the cold turn (nothing of the memories read yet, the
vectors beside the database written by an earlier start), the median of the next WARM the warm
turn; then its resident memory (VmRSS). Before that, in the same round, a start with the vectors
beside the database removed first shows the first start that finds none (it parses every text
and writes them again). A turn's retrieval cost
is its time minus the same turn's in the folder without memories, in the same round; the floors
come from the helper on the same file in the same round (warm: keys plus cosine over floats in
memory; cold: a plain read of the vector rows plus the same cosine).

Usage: memory_turn_driver.py <velmora> <helper> <work-dir> <rounds> <sizes...>"""
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

velmora, helper, work, rounds = sys.argv[1:5]
rounds = int(rounds)
sizes = [int(s) for s in sys.argv[5:]]
DIMS = 1536
WARM = 5
rng = random.Random(7)
QUERY = json.dumps([round(rng.gauss(0, 0.03), 7) for _ in range(DIMS)])
query_file = os.path.join(work, "query.json")
with open(query_file, "w") as f:
    f.write(QUERY)
REPLY = json.dumps({"id": "resp_1", "output": [
    {"type": "message", "content": [{"type": "output_text", "text": "Tell me more."}]}]})


class Fake(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length) or b"{}")
        if self.path.endswith("/embeddings"):
            inputs = body.get("input", "")
            count = len(inputs) if isinstance(inputs, list) else 1
            data = '{"data":[' + ",".join(
                f'{{"index":{i},"embedding":{QUERY}}}' for i in range(count)) + "]}"
        elif self.path.endswith("/responses"):
            data = REPLY
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        raw = data.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)


server = ThreadingHTTPServer(("127.0.0.1", 0), Fake)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = f"http://127.0.0.1:{server.server_address[1]}/v1"


def env_of(home):
    return dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                VELMORA_TEST_HOSTED_BASES=f"openai_api={base}")


def database_of(home):
    return os.path.join(home, "data", "ai.quentrel.velmora", "velmora.sqlite3")


class Headless:
    def __init__(self, home):
        self.child = subprocess.Popen([velmora, "--headless"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                      bufsize=1, env=env_of(home))
        self.next = 0

    def ask(self, cmd, args):
        self.next += 1
        ident = self.next
        t0 = time.perf_counter()
        self.child.stdin.write(json.dumps({"id": ident, "cmd": cmd, "args": args}) + "\n")
        self.child.stdin.flush()
        for answer in self.child.stdout:
            reply = json.loads(answer)
            if reply.get("id") == ident:
                if not reply.get("ok"):
                    sys.exit(f"FAIL: {cmd}: {reply}")
                return (time.perf_counter() - t0) * 1000, reply
        sys.exit("FAIL: the headless program ended")

    def turn(self, n):
        ms, reply = self.ask("send_message", {"request": {
            "conversationId": "bench", "content": f"Message {n}: how was the day?",
            "thinkingLevel": "off", "attachmentIds": []}})
        if "Tell me more." not in json.dumps(reply):
            sys.exit(f"FAIL: no reply in {reply}")
        return ms

    def resident_mib(self):
        with open(f"/proc/{self.child.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def close(self):
        self.child.stdin.close()
        self.child.wait(timeout=600)


def setup(home, episodes):
    os.makedirs(home)
    app = Headless(home)
    payload = json.loads(subprocess.run([helper, "settings"], check=True, capture_output=True,
                                        text=True).stdout)
    payload = dict(payload, provider="openai", apiKey="sk-bench", userName="Sam",
                   memoryEnabled=True, model="gpt-5.4")
    app.ask("save_settings", {"payload": payload})
    app.close()
    if episodes:
        t0 = time.perf_counter()
        subprocess.run([helper, "seed", database_of(home), str(episodes), query_file], check=True)
        print(f"seeded {episodes} episodes in {time.perf_counter() - t0:.0f} s", flush=True)


def measure(home):
    app = Headless(home)
    app.ask("get_app_version", {})
    cold = app.turn(0)
    warm = statistics.median(app.turn(n) for n in range(1, WARM + 1))
    resident = app.resident_mib()
    app.close()
    return cold, warm, resident


def floors(home):
    out = subprocess.run([helper, "floor", database_of(home), query_file], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[1]), float(out[3])


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


homes = {n: os.path.join(work, f"home-{n}") for n in [0] + sizes}
for n, home in homes.items():
    setup(home, n)
for n in sizes:
    floors(homes[n])  # the raw floats beside the database, made once


def first_start(home):
    """The cold turn of a start that finds no vectors beside the database."""
    folder = os.path.dirname(database_of(home))
    for name in os.listdir(folder):
        if name.startswith("memory-vectors-"):
            os.remove(os.path.join(folder, name))
    app = Headless(home)
    app.ask("get_app_version", {})
    cold = app.turn(0)
    app.close()
    return cold

figures = {n: {k: [] for k in ("first", "first_ratio", "cold", "warm", "cold_floor", "warm_floor", "cold_ratio",
                               "warm_ratio", "resident")} for n in sizes}
loads = []
for r in range(rounds):
    loads.append(load())
    order = [0] + sizes
    rng.shuffle(order)
    results = {}
    for n in order:
        results[(n, "first")] = first_start(homes[n])
        results[n] = measure(homes[n])
        if n:
            results[(n, "floor")] = floors(homes[n])
    base_cold, base_warm, _ = results[0]
    base_first = results[(0, "first")]
    line = [f"round {r + 1} (load {loads[-1]:.1f}): no memories cold {base_cold:.1f} warm "
            f"{base_warm:.1f} ms"]
    for n in sizes:
        cold, warm, resident = results[n]
        warm_floor, cold_floor = results[(n, "floor")]
        f = figures[n]
        first = results[(n, "first")] - base_first
        f["first"].append(first)
        f["first_ratio"].append(first / cold_floor)
        f["cold"].append(cold - base_cold)
        f["warm"].append(warm - base_warm)
        f["cold_floor"].append(cold_floor)
        f["warm_floor"].append(warm_floor)
        f["cold_ratio"].append((cold - base_cold) / cold_floor)
        f["warm_ratio"].append((warm - base_warm) / warm_floor)
        f["resident"].append(resident)
        line.append(f"{n}: first start {first:.1f}, cold {cold - base_cold:.1f}/{cold_floor:.1f}, warm "
                    f"{warm - base_warm:.1f}/{warm_floor:.1f} ms, {resident:.0f} MiB")
    print("; ".join(line), flush=True)


def spread(values, digits=1):
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


print(f"\nmedians (min-max) of {rounds} rounds, load {spread(loads)}; retrieval = turn minus the "
      "same turn without memories")
print("| episodes (vectors) | cold turn ms | cold floor ms | cold ratio | first start ms | "
      "first start ratio | warm turn ms | warm floor ms | warm ratio | resident MiB |")
print("|---|---|---|---|---|---|---|---|---|---|")
for n in sizes:
    f = figures[n]
    print(f"| {n:,} ({n + 2 * ((n + 9) // 10):,}) | {spread(f['cold'])} | {spread(f['cold_floor'])} | "
          f"{spread(f['cold_ratio'], 2)}x | {spread(f['first'])} | {spread(f['first_ratio'], 2)}x | "
          f"{spread(f['warm'])} | {spread(f['warm_floor'])} | "
          f"{spread(f['warm_ratio'], 2)}x | {spread(f['resident'], 0)} |")
