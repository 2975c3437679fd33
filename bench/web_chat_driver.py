#!/usr/bin/env python3
"""Drives bench/web_chat_open.sh: stores a long and a short conversation, then measures in the
page how long choosing each in the sidebar takes to show its last message, and the work of one
key typed in the composer with each on screen; then the same again with 50,000 more messages
stored in 50 other conversations. With the long conversation on screen it also records the
intervals between animation frames while the list is scrolled up and back down a step a frame,
and while the page only animates (the frames a CSS animation gets). Last, the longest time the
page is held while a conversation of messages built to stall a renderer opens, beside the short
one, and while "Show more" shows an unclosed fence of 240,000 letters, beside as much plain text.

With VELMORA_BENCH_BEFORE naming an earlier build's program, both are measured in turn, <runs>
rounds of a window each (SESSION_RUNS runs in it, the keys left out), and the open times of the
two are compared.

Usage: web_chat_driver.py <app-wrapper> <work-dir> <driver-port> <runs>"""
import json
import os
import sqlite3
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/web"))
import e2e_support  # noqa: E402
from e2e_support import main_shell, start, stop, wait_for  # noqa: E402

wrapper, work, driver_port, runs = sys.argv[1:]
runs = int(runs)
e2e_support.setup(wrapper, work, os.path.join(work, "shots"), driver_port)
database = e2e_support.database
LONG, SHORT = 5000, 10
OTHER_CONVERSATIONS, OTHER_EACH = 50, 1000
KEYS = 60
BEFORE = os.environ.get("VELMORA_BENCH_BEFORE", "")
SESSION_RUNS = 3

SAMPLES = [
    "Morning! I slept badly again, the neighbours had a party until two.",
    "That sounds exhausting. Did you get a chance to rest at all?\n\n- a nap after lunch\n- an early night",
    "I'll try. Work is **busy** this week: the `release` goes out on Friday.",
    "Good luck with the release! Here is a checklist:\n1. freeze the branch\n2. run the tests\n3. ship",
    "> the best time to plant a tree was twenty years ago\nThat quote keeps coming back to me.",
    "It's a good one. *Small steps* count too. See [this article](https://example.com/steps) sometime.",
]


def seed():
    with sqlite3.connect(database) as db:
        # A local provider with a model and an address: the composer takes text (nothing is sent).
        for key, value in (("setup_complete", "true"), ("provider", "lmstudio"), ("model", "bench-model"),
                           ("base_url", "http://127.0.0.1:9/v1")):
            db.execute("INSERT INTO profile (key, value, category, updated_at) VALUES (?, ?, 'settings',"
                       " datetime('now')) ON CONFLICT(key) DO UPDATE SET value = excluded.value", (key, value))
        for conversation, count, day in (("long", LONG, "2026-01-02"), ("short", SHORT, "2026-01-01")):
            db.execute("INSERT INTO conversation_sessions (id, title, preview, created_at, updated_at)"
                       " VALUES (?, ?, ?, ?, ?)", (conversation, f"{count} messages", "…",
                                                   f"{day}T08:00:00Z", f"{day}T20:00:00Z"))
            rows = []
            for i in range(count):
                seconds = i * 5
                stamp = f"{day}T{8 + seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}Z"
                rows.append((f"{conversation}-{i}", conversation, "user" if i % 2 == 0 else "assistant",
                             f"{SAMPLES[i % len(SAMPLES)]} ({i})", stamp))
            db.executemany("INSERT INTO conversations (id, conversation_id, role, content, created_at)"
                           " VALUES (?, ?, ?, ?, ?)", rows)


# Choose the conversation in the sidebar; done when its last message is inside the list's view
# and a frame has been painted with it.
OPEN = """
const [id, lastId] = arguments;
const item = document.querySelector(`.sidebar .item[data-conversation-id="${id}"]`);
const list = document.querySelector('.message-list');
const t0 = performance.now();
item.click();
await new Promise((resolve) => {
  const poll = () => {
    const last = document.querySelector(`[data-message-id="${lastId}"]`);
    if (last) {
      const box = last.getBoundingClientRect(), view = list.getBoundingClientRect();
      if (box.bottom <= view.bottom + 1 && box.bottom > view.top) return resolve();
    }
    requestAnimationFrame(poll);
  };
  poll();
});
await new Promise((r) => requestAnimationFrame(r));
return performance.now() - t0;"""

# Keys typed into the composer as the input method delivers them; each one's handling, the
# updates it causes and the style and layout they need, forced at once.
TYPE = """
const keys = arguments[0];
const area = document.querySelector('.composer textarea');
area.focus();
const out = [];
for (let i = 0; i < keys; i++) {
  const t0 = performance.now();
  document.execCommand('insertText', false, i % 12 === 11 ? ' ' : 'a');
  for (let j = 0; j < 4; j++) await Promise.resolve();
  void document.body.offsetHeight;
  void area.scrollHeight;
  out.push(performance.now() - t0);
  await new Promise((r) => requestAnimationFrame(r));
}
// The clock's resolution is coarse: a run of keys without frames between them gives the mean.
const t0 = performance.now();
for (let i = 0; i < keys; i++) {
  document.execCommand('insertText', false, 'b');
  for (let j = 0; j < 4; j++) await Promise.resolve();
  void document.body.offsetHeight;
  void area.scrollHeight;
}
const batch = (performance.now() - t0) / keys;
if (area.value.length !== 2 * keys) throw new Error('typed ' + area.value.length + ' of ' + 2 * keys);
area.select();
document.execCommand('delete');
return {each: out, batch};"""


# The list scrolled a step each frame, up (older pages join as it goes) and back down; then frames
# with nothing but a CSS animation running. Each gives the intervals between frames.
FRAMES = """
const [steps] = arguments;
const list = document.querySelector('.message-list');
const frame = () => new Promise((r) => requestAnimationFrame(r));
const run = async (step) => {
  await frame();
  const gaps = [];
  let last = performance.now();
  for (let i = 0; i < steps; i++) {
    if (step) list.scrollTop += step;
    await frame();
    const now = performance.now();
    gaps.push(now - last);
    last = now;
  }
  return gaps;
};
list.scrollTop = list.scrollHeight;
const up = await run(-60);
const down = await run(60);
const probe = document.createElement('div');
probe.style.cssText = 'position:fixed;left:8px;bottom:8px;width:24px;height:24px;background:#888;' +
  'border-radius:50%';
probe.animate([{transform: 'rotate(0deg)'}, {transform: 'rotate(360deg)'}], {duration: 900, iterations: Infinity});
document.body.append(probe);
const animated = await run(0);
probe.remove();
list.scrollTop = list.scrollHeight;
return {up, down, animated};"""


def frames(driver, steps=60):
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; const args = [...arguments].slice(0, -1);"
        "(async function () {" + FRAMES + "}).apply(null, args).then(done, (e) => done('threw ' + e));", steps)


def open_ms(driver, conversation, count):
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; const args = [...arguments].slice(0, -1);"
        "(async function () {" + OPEN + "}).apply(null, args).then(done, (e) => done('threw ' + e));",
        conversation, f"{conversation}-{count - 1}")


def type_ms(driver):
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; const args = [...arguments].slice(0, -1);"
        "(async function () {" + TYPE + "}).apply(null, args).then(done, (e) => done('threw ' + e));", KEYS)


def p95(values):
    return sorted(values)[max(0, int(round(0.95 * len(values))) - 1)]


def measure(program=None, runs=runs, typing=True):
    driver = start({"VELMORA_E2E_PROGRAM": program} if program else {})
    wait_for(driver, main_shell, "main shell", timeout=60)
    wait_for(driver, lambda d: len(d.find_elements("css selector", ".sidebar .item")) >= 2, "both conversations", timeout=60)
    driver.set_script_timeout(120)
    opened = {"long": [], "short": []}
    typed = {"long": [], "short": []}
    batched = {"long": [], "short": []}
    gaps = {"up": [], "down": [], "animated": []}
    for _ in range(runs):
        for conversation, count in (("short", SHORT), ("long", LONG)):
            ms = open_ms(driver, conversation, count)
            if not isinstance(ms, (int, float)):
                print("FAIL:", conversation, ms)
                sys.exit(1)
            opened[conversation].append(ms)
            if not typing:
                continue
            keys = type_ms(driver)
            if not isinstance(keys, dict):
                print("FAIL: typing", keys)
                sys.exit(1)
            typed[conversation].extend(keys["each"])
            batched[conversation].append(keys["batch"])
        seen = frames(driver)
        if not isinstance(seen, dict):
            print("FAIL: frames", seen)
            sys.exit(1)
        for key in gaps:
            gaps[key].extend(seen[key])
    stop(driver)
    if not typing:
        return {"open_ms": {k: round(statistics.median(v), 1) for k, v in opened.items()}}
    result = {
        "open_ms": {k: round(statistics.median(v), 1) for k, v in opened.items()},
        "key_ms_mean": {k: round(statistics.mean(v), 3) for k, v in batched.items()},
        "key_ms_p95": {k: round(p95(v), 2) for k, v in typed.items()},
    }
    # A frame over 25 ms missed at least one of a 60 Hz display's.
    result["frame_ms"] = {k: {"median": round(statistics.median(v), 1), "p95": round(p95(v), 1),
                              "over_25ms": round(sum(1 for g in v if g > 25) / len(v), 3)} for k, v in gaps.items()}
    result["open_ratio_long_to_short"] = round(result["open_ms"]["long"] / result["open_ms"]["short"], 2)
    result["key_ratio_long_to_short"] = round(result["key_ms_mean"]["long"] / result["key_ms_mean"]["short"], 2)
    return result


# From the click on, the longest stretch in which the page's thread could not run a script, until
# as many elements as wanted match and their layout is taken: a stall in handling the fetched
# messages, drawing them or laying them out counts, the back end's time to read them does not.
STALL = """
const [click, css, wanted] = arguments;
let longest = 0, last = performance.now();
const t0 = last;
document.querySelector(click).click();
await new Promise((resolve, reject) => {
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (document.querySelectorAll(css).length === wanted) {
      void document.querySelector('.message-list').scrollHeight;
      longest = Math.max(longest, performance.now() - now);
      return resolve();
    }
    if (now - t0 > 120000) return reject(new Error('never reached ' + css));
    setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
});
return longest;"""

HEAVY = ["x" * (1 << 20), "[" * 240_000, "[a](https://x" * 40_000, "```" + "a" * 240_000]
# The baseline of "Show more": a message of plain words as long as the unclosed fence.
PLAIN = ("word " * 48_001)[:len(HEAVY[3])]


def heavy():
    """A conversation built to stall a renderer beside the short one, and the unclosed fence shown
    whole beside as much plain text, <runs> rounds in one window."""
    with sqlite3.connect(database) as db:
        for cid, title, texts, stamp in (("heavy", "Heavy", HEAVY, "2026-01-03"), ("plain", "Plain", [PLAIN], "2026-01-04")):
            db.execute("INSERT INTO conversation_sessions (id, title, preview, created_at, updated_at)"
                       " VALUES (?, ?, '…', ?, ?)", (cid, title, f"{stamp}T08:00:00Z", f"{stamp}T20:00:00Z"))
            db.executemany("INSERT INTO conversations (id, conversation_id, role, content, created_at)"
                           " VALUES (?, ?, ?, ?, ?)", [(f"{cid}-{n}", cid, "user" if n % 2 else "assistant", text,
                                                        f"{stamp}T10:00:{n:02d}Z") for n, text in enumerate(texts)])
    driver = start({})
    wait_for(driver, main_shell, "main shell", timeout=60)
    driver.set_script_timeout(300)
    item = '.sidebar .item[data-conversation-id="{}"]'
    held = {"open short": [], "open heavy": [], "show plain": [], "show fence": []}
    for _ in range(runs):
        held["open short"].append(run(driver, STALL, item.format("short"), ".message-list [data-message-id]", SHORT))
        held["open heavy"].append(run(driver, STALL, item.format("heavy"), ".message-list .show-more", len(HEAVY)))
        held["show fence"].append(run(driver, STALL, "[data-message-id='heavy-3'] .show-more",
                                      "[data-message-id='heavy-3'] .show-more", 0))
        run(driver, STALL, item.format("plain"), ".message-list .show-more", 1)
        held["show plain"].append(run(driver, STALL, "[data-message-id='plain-0'] .show-more",
                                      "[data-message-id='plain-0'] .show-more", 0))
    stop(driver)
    for key, values in held.items():
        print(f"page held, {key}: {spread(values)}")
    print(f"page held, open {len(HEAVY)} hostile messages / open {SHORT} messages: "
          f"{statistics.median(held['open heavy']) / statistics.median(held['open short']):.2f}; "
          f"show the unclosed fence / as much plain text: "
          f"{statistics.median(held['show fence']) / statistics.median(held['show plain']):.2f}")


def run(driver, body, *args):
    out = driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; const args = [...arguments].slice(0, -1);"
        "(async function () {" + body + "}).apply(null, args).then(done, (e) => done('threw ' + e));", *args)
    if not isinstance(out, (int, float)):
        sys.exit(f"FAIL: {out}")
    return out


def others():
    """50,000 messages in 50 older conversations, none of them opened."""
    with sqlite3.connect(database) as db:
        for n in range(OTHER_CONVERSATIONS):
            cid = f"other-{n:02d}"
            day = f"2025-{1 + n // 28:02d}-{1 + n % 28:02d}"
            db.execute("INSERT INTO conversation_sessions (id, title, preview, created_at, updated_at)"
                       " VALUES (?, ?, ?, ?, ?)", (cid, cid, "…", f"{day}T08:00:00Z", f"{day}T20:00:00Z"))
            db.executemany("INSERT INTO conversations (id, conversation_id, role, content, created_at)"
                           " VALUES (?, ?, ?, ?, ?)",
                           [(f"{cid}-{i}", cid, "user" if i % 2 == 0 else "assistant",
                             f"{SAMPLES[i % len(SAMPLES)]} ({i})", f"{day}T10:00:00Z") for i in range(OTHER_EACH)])


def report(label, result):
    print(f"{label}: open {LONG} messages: {result['open_ms']['long']} ms (budget 1000 ms); "
          f"{SHORT} messages: {result['open_ms']['short']} ms; ratio {result['open_ratio_long_to_short']}")
    print(f"{label}: key with {LONG} shown: mean {result['key_ms_mean']['long']} ms, p95 "
          f"{result['key_ms_p95']['long']} ms (budget 16 ms); with {SHORT}: mean "
          f"{result['key_ms_mean']['short']} ms; ratio {result['key_ratio_long_to_short']}")
    for key, label in (("up", "scrolling up"), ("down", "scrolling down"), ("animated", "a CSS animation")):
        f = result["frame_ms"][key]
        print(f"{label}: frame interval with {LONG} messages median {f['median']} ms, p95 {f['p95']} ms, "
              f"{100 * f['over_25ms']:.1f}% over 25 ms")


def spread(values):
    return f"{statistics.median(values):.1f} ms (min {min(values):.1f}, max {max(values):.1f})"


def compare():
    """Rounds of a window of the earlier build and one of this build, alone and beside the others."""
    subjects = (("before", BEFORE), ("this", None))
    phases = {}
    for phase in ("alone", "with_50000_in_others"):
        if phase != "alone":
            others()
        rounds = {name: [] for name, _ in subjects}
        for _ in range(runs):
            for name, program in subjects:
                rounds[name].append(measure(program, SESSION_RUNS, typing=False)["open_ms"])
        phases[phase] = rounds
    print(json.dumps(phases, indent=2))
    for phase, rounds in phases.items():
        for conversation, count in (("long", LONG), ("short", SHORT)):
            medians = {name: [r[conversation] for r in rounds[name]] for name, _ in subjects}
            print(f"{phase}: open {count} messages, {runs} rounds of {SESSION_RUNS}: before {spread(medians['before'])}; "
                  f"this {spread(medians['this'])}; this / before "
                  f"{statistics.median(medians['this']) / statistics.median(medians['before']):.2f}")
    sys.exit(0)


driver = start({})
wait_for(driver, lambda d: d.execute_script("return !!window.__VELMORA__"), "bridge")
stop(driver)
seed()
if BEFORE:
    compare()
alone = measure()
others()
beside = measure()
print(json.dumps({"alone": alone, "with_50000_in_others": beside}, indent=2))
report("alone", alone)
report(f"with {OTHER_CONVERSATIONS * OTHER_EACH} messages in other conversations", beside)
print(f"open {LONG} messages with the others stored / alone: "
      f"{beside['open_ms']['long'] / alone['open_ms']['long']:.2f}; key: "
      f"{beside['key_ms_mean']['long'] / alone['key_ms_mean']['long']:.2f}")
heavy()
sys.exit(0 if all(r["open_ms"]["long"] < 1000 and r["key_ms_p95"]["long"] < 16 for r in (alone, beside)) else 1)
