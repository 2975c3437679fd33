#!/usr/bin/env python3
"""Drives bench/web_turn.sh: a turn in the window beside its floor, in interleaved rounds over one
seeded database.

  - window: the message typed in the composer and sent with Enter, until the reply is on screen
    and the typing state is gone (the long session's turn, its reply spoken as a 3-second clip);
    then `send_message` asked from the page through the app's bridge, until its answer;
  - relay: the floor, a bare WebKit window (bench/web_turn/relay_window.c) whose page posts the
    same `send_message` through a script message handler to one `velmora --headless` process and
    is answered through the call the app uses, drawing the two bubbles; the same turn and the
    same send from its page;
  - headless: `send_message` written to one `velmora --headless` process, until its answer line;
  - fake: a chat completion asked of the fake directly, on a new connection as the app's calls are.

Each round starts every subject afresh and times <turns> turns (and as many sends) after two
unmeasured ones. With VELMORA_BENCH_BEFORE naming an earlier build's program, its window turns
join the rounds as "before".

Usage: web_turn_driver.py <app-wrapper> <work-dir> <driver-port> <fake-port> <velmora> <rounds> <turns> <relay>"""
import http.client
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/web"))
import e2e_support  # noqa: E402
from e2e_support import main_shell, start, stop, wait_for  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_session import REPLIES, control, run, seed  # noqa: E402

wrapper, work, driver_port, fake_port, velmora, rounds, turns, relay = sys.argv[1:]
rounds, turns = int(rounds), int(turns)
e2e_support.setup(wrapper, work, os.path.join(work, "shots"), driver_port)
fake = f"http://127.0.0.1:{fake_port}"
WARM = 2
CONVERSATION = "talk-0"
hosted = {"VELMORA_TEST_HOSTED_BASES": f"openai_api={fake}/v1"}


def fresh():
    seed(e2e_support.database, fake)
    control(fake, "/__reset", {})
    control(fake, "/__speech", {"seconds": 3})


def queue(n):
    mark = f"[reply {n}]"
    control(fake, "/__reply", {"text": f"{REPLIES[n % len(REPLIES)]} {mark}"})
    return mark


# The turn of web_session.TURN, which also gives when the page took in the send's answer: the
# bridge of either window hands the answer's JSON to JSON.parse, watched here for the reply's mark.
TURN_TIMED = """
const [text, mark] = arguments;
if (!window.__answers) {
  const parse = JSON.parse;
  window.__answers = {};
  JSON.parse = function (source, reviver) {
    const value = parse.call(JSON, source, reviver);
    const m = window.__answerMark;
    if (m && typeof source === 'string' && source.length < 100000 && !(m in window.__answers)
        && source.includes(m) && source.includes('"message"')) window.__answers[m] = performance.now();
    return value;
  };
}
window.__answerMark = mark;
const area = document.querySelector('.composer textarea');
area.focus();
document.execCommand('insertText', false, text);
await new Promise((r) => requestAnimationFrame(r));
const t0 = performance.now();
area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
await new Promise((resolve, reject) => {
  const poll = () => {
    const rows = document.querySelectorAll('.message-list [data-role="assistant"]');
    const last = rows[rows.length - 1];
    if (last && last.textContent.includes(mark) && !document.querySelector('[data-testid="typing-indicator"]'))
      return resolve();
    if (performance.now() - t0 > 30000) return reject(new Error('no reply with ' + mark));
    requestAnimationFrame(poll);
  };
  poll();
});
const shown = performance.now() - t0;
if (!(mark in window.__answers)) throw new Error('the answer with ' + mark + ' was not seen');
return [shown, window.__answers[mark] - t0];"""

# `send_message` asked from the page, until its answer: through the app's bridge, or the relay's.
SEND = """
const [via, text] = arguments;
const request = {conversationId: '%s', content: text, thinkingLevel: 'off', attachmentIds: []};
const t0 = performance.now();
const answer = via === 'relay' ? await window.__relay('send_message', {request})
                               : await window.__VELMORA__.invoke('send_message', {request});
const ms = performance.now() - t0;
if (!answer || !answer.message) throw new Error('no message in the answer');
return ms;""" % CONVERSATION


def window_round(program=None, floor=False):
    fresh()
    env = dict(hosted)
    if floor:
        # Drawn with the rasteriser the app chooses under Xvfb, a software GL display: the CPU one.
        env.update(VELMORA_E2E_PROGRAM=relay, VELMORA_RELAY_PROGRAM=velmora, WEBKIT_SKIA_ENABLE_CPU_RENDERING="1")
    elif program:
        env.update(VELMORA_E2E_PROGRAM=program)
    driver = start(env)
    driver.set_script_timeout(60)
    if not floor:
        if not wait_for(driver, main_shell, "main shell", timeout=60):
            sys.exit("FAIL: no main shell")
        wait_for(driver, lambda d: d.execute_script(
            f"return !!document.querySelector('.sidebar .item[data-conversation-id=\"{CONVERSATION}\"]')"),
            "the stored conversation", timeout=60)
        driver.execute_script(f"document.querySelector('.sidebar .item[data-conversation-id=\"{CONVERSATION}\"]').click()")
    wait_for(driver, lambda d: d.execute_script("return !!document.querySelector('.composer textarea')"),
             "the composer", timeout=30)
    times, answers, sends = [], [], []
    for n in range(WARM + turns):
        mark = queue(n)
        shown, answered = run(driver, TURN_TIMED, f"Message number {n}: how was the day?", mark)
        if n >= WARM:
            times.append(shown)
            answers.append(answered)
    for n in range(WARM + turns):
        queue(n)
        ms = run(driver, SEND, "relay" if floor else "app", f"Asked from the page {n}: how was the day?")
        if n >= WARM:
            sends.append(ms)
    stop(driver)
    return times, answers, sends


def headless_round():
    fresh()
    env = dict(os.environ, **hosted)
    log = open(os.path.join(work, "headless.log"), "w+")
    child = subprocess.Popen([velmora, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=log, text=True, bufsize=1, env=env)

    def ask(ident, cmd, args):
        line = json.dumps({"id": ident, "cmd": cmd, "args": args})
        t0 = time.perf_counter()
        child.stdin.write(line + "\n")
        child.stdin.flush()
        for answer in child.stdout:
            reply = json.loads(answer)
            if reply.get("id") == ident:
                if not reply.get("ok"):
                    sys.exit(f"FAIL: headless {cmd}: {reply}")
                return (time.perf_counter() - t0) * 1000, reply
        log.seek(0)
        sys.exit("FAIL: the headless program ended: " + log.read()[-2000:])

    ask(0, "get_app_version", {})
    times = []
    for n in range(WARM + turns):
        mark = queue(n)
        ms, reply = ask(n + 1, "send_message", {"request": {
            "conversationId": CONVERSATION, "content": f"Message number {n}: how was the day?",
            "thinkingLevel": "off", "attachmentIds": []}})
        if mark not in json.dumps(reply):
            sys.exit(f"FAIL: headless reply without {mark}")
        if n >= WARM:
            times.append(ms)
    child.stdin.close()
    child.wait(timeout=90)
    log.close()
    return times


def fake_round():
    control(fake, "/__reset", {})
    body = json.dumps({"model": "fake-model", "messages": [{"role": "user", "content": "How was the day?"}]})
    times = []
    for n in range(WARM + turns):
        queue(n)
        t0 = time.perf_counter()
        conn = http.client.HTTPConnection("127.0.0.1", int(fake_port), timeout=10)
        conn.request("POST", "/v1/chat/completions", body, {"Content-Type": "application/json"})
        conn.getresponse().read()
        conn.close()
        if n >= WARM:
            times.append((time.perf_counter() - t0) * 1000)
    return times


# A first window start makes the database and stores the speech key the replies are spoken with.
driver = start({})
wait_for(driver, lambda d: d.execute_script("return !!window.__VELMORA__"), "bridge", timeout=60)
e2e_support.run_async(driver, "await window.__VELMORA__.invoke('save_chain_api_key',"
                              " {provider: 'tts-openai', key: 'sk-fake'}); return true;")
stop(driver)

SUBJECTS = {"window": window_round, "relay": lambda: window_round(floor=True), "headless": headless_round,
            "fake": fake_round}
before = os.environ.get("VELMORA_BENCH_BEFORE", "")
if before:
    SUBJECTS["before"] = lambda: window_round(before)
medians = {name: [] for name in SUBJECTS}
send_medians = {"window": [], "relay": [], "before": []}
answer_medians = {"window": [], "relay": [], "before": []}
loads = []
for r in range(rounds):
    order = list(SUBJECTS)[r % len(SUBJECTS):] + list(SUBJECTS)[:r % len(SUBJECTS)]
    for name in order:
        got = SUBJECTS[name]()
        if isinstance(got, tuple):
            got, answered, sent = got
            answer_medians[name].append(statistics.median(answered))
            send_medians[name].append(statistics.median(sent))
        medians[name].append(statistics.median(got))
    loads.append(os.getloadavg()[0])
    w, rl, h, f = (medians[k][-1] for k in ("window", "relay", "headless", "fake"))
    ws, rs = send_medians["window"][-1], send_medians["relay"][-1]
    wa, ra = answer_medians["window"][-1], answer_medians["relay"][-1]
    extra = f", before {medians['before'][-1]:.1f} ms" if before else ""
    print(f"round {r + 1} (load {loads[-1]:.1f}): turn window {w:.1f} ms, relay {rl:.1f} ms ({w / rl:.2f}x); "
          f"the turn's answer window {wa:.1f} ms, relay {ra:.1f} ms ({wa / ra:.2f}x); "
          f"send window {ws:.1f} ms, relay {rs:.1f} ms ({ws / rs:.2f}x); headless {h:.1f} ms, fake {f:.1f} ms{extra}",
          flush=True)


def spread(values, unit=" ms", digits=1):
    return f"{statistics.median(values):.{digits}f}{unit} ({min(values):.{digits}f}-{max(values):.{digits}f})"


turn_ratios = [w / f for w, f in zip(medians["window"], medians["relay"])]
send_ratios = [w / f for w, f in zip(send_medians["window"], send_medians["relay"])]
answer_ratios = [w / f for w, f in zip(answer_medians["window"], answer_medians["relay"])]
print(f"\n{rounds} rounds of {turns} turns and {turns} sends; each figure a round's median, then the median "
      f"(min-max) of the rounds; load average {spread(loads, '', 1)} on {os.cpu_count()} cores")
for name in SUBJECTS:
    print(f"  turn {name:9} {spread(medians[name])}")
for name in ("window", "relay"):
    print(f"  the turn's answer {name:9} {spread(answer_medians[name])}")
for name in ("window", "relay"):
    print(f"  send {name:9} {spread(send_medians[name])}")
print(f"  turn on screen, window / relay floor: {statistics.median(medians['window']) / statistics.median(medians['relay']):.2f}x "
      f"of the medians; per round {spread(turn_ratios, 'x', 2)} (target 1.1x)")
print(f"  the turn's answer (Enter to the send's answer in the page), window / relay floor: "
      f"{statistics.median(answer_medians['window']) / statistics.median(answer_medians['relay']):.2f}x "
      f"of the medians; per round {spread(answer_ratios, 'x', 2)} (target 1.5x)")
print(f"  send's answer asked alone, window / relay floor: {statistics.median(send_medians['window']) / statistics.median(send_medians['relay']):.2f}x "
      f"of the medians; per round {spread(send_ratios, 'x', 2)} (target 1.5x)")
if before:
    print(f"  before / relay floor: {statistics.median(medians['before']) / statistics.median(medians['relay']):.2f}x; "
          f"window / before: {statistics.median(medians['window']) / statistics.median(medians['before']):.2f}x")
