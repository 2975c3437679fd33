#!/usr/bin/env bash
# The page bridge and the webview's facilities in the real window, through WebKitWebDriver with
# the shell's test hooks (VELMORA_SHELL_TEST_HOOKS=1 stands in for the native dialogs and the
# system opener): access rules, events, channels, dialog and drop paths, downloads, the asset
# scheme, the content policy, autoplay, the microphone, and storage that survives a restart.
# Usage: gui_bridge.sh <velmora> [<velmora_tests>]
set -u

velmora=${1:?usage: gui_bridge.sh <velmora-binary> [tests-binary]}

if [[ -z ${VELMORA_GUI_INNER:-} ]]; then
    if ! command -v WebKitWebDriver >/dev/null; then
        echo "skip: WebKitWebDriver is not installed (package webkit2gtk-driver)"
        exit 0
    fi
    for tool in dbus-run-session Xvfb; do
        command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
    done
    export VELMORA_GUI_INNER=1
    exec timeout 3300 bash "$(dirname "$0")/lib/own_session.sh" \
        "-screen 0 1280x1024x24" bash "$0" "$@"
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
export XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export VELMORA_SHELL_TEST_HOOKS=1
# The interface's start-up reads the settings; without QA mode that asks the keyring, which this
# bus activates locked, and the lookup can hold the main thread past the checks' time limits.
export VELMORA_QA_MODE=1

data=$XDG_DATA_HOME/ai.quentrel.velmora
mkdir -p "$data/chat-images" "$work/outside"
convert -size 4x4 xc:red "PNG32:$data/chat-images/red.png"
cp "$data/chat-images/red.png" "$work/outside/secret.png"
ln -s "$work/outside/secret.png" "$data/chat-images/link.png"

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!

/usr/bin/python3 - "$port" "$velmora" "$data" "$work" "$driver_pid" <<'PY'
import json, os, sys, time, urllib.request

port, binary, data, work, driver_pid = sys.argv[1:]
base = f"http://127.0.0.1:{port}"
failures = 0

def request(method, path, body=None, timeout=30):
    req = urllib.request.Request(base + path, method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as reply:
            return json.load(reply).get("value")
    except urllib.error.HTTPError as e:
        return json.load(e).get("value")

def wait_until(condition, seconds):
    """Polls until condition() gives a true value or the seconds pass; answers its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)  # a poll

def driver_up():
    try:
        request("GET", "/status", timeout=2)
        return True
    except Exception:
        return False

def apps_running():
    """The app processes WebKitWebDriver started that have not ended."""
    running = []
    for tid in os.listdir(f"/proc/{driver_pid}/task"):
        with open(f"/proc/{driver_pid}/task/{tid}/children") as f:
            for child in f.read().split():
                try:
                    with open(f"/proc/{child}/stat") as stat:
                        state = stat.read().rsplit(")", 1)[1].split()[0]
                    if state != "Z" and os.path.realpath(f"/proc/{child}/exe") == os.path.realpath(binary):
                        running.append(child)
                except (FileNotFoundError, ProcessLookupError, IndexError):
                    pass
    return running

if not wait_until(driver_up, 120):
    print("FAIL: WebKitWebDriver did not answer in 120 s")
    sys.exit(1)

def check(what, got, expected):
    global failures
    if got == expected:
        print("ok:", what)
    else:
        failures += 1
        print(f"FAIL: {what}: got {got!r}, expected {expected!r}")

def start():
    """One session per window, once the last window has gone; asked again once when WebKit still
    finds the last one active."""
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
        "binary": binary, "args": ["--automation"]}}}}
    wait_until(lambda: not apps_running(), 120)
    value = request("POST", "/session", caps, timeout=120)
    if "already has an active automation session" in json.dumps(value):
        print("note: the window still held its last session; asking once more")
        wait_until(lambda: not apps_running(), 120)
        value = request("POST", "/session", caps, timeout=120)
    return value["sessionId"]

def run(sid, script, *args):
    body = {"script": "var done = arguments[arguments.length - 1]; var args = arguments;\n"
                      "(async function () {" + script + "})().then(done, function (e) {"
                      " done('threw ' + (typeof e === 'string' ? e : String(e && e.message || e))); });",
            "args": list(args)}
    return request("POST", f"/session/{sid}/execute/async", body, timeout=90)

sid = start()
# The first media element builds GStreamer's plugin registry in the session's fresh cache, which
# takes long on a machine busy with the other window scripts.
request("POST", f"/session/{sid}/timeouts", {"script": 60000})

outcome = """
  const call = (cmd, args) => window.__VELMORA__.invoke(cmd, args).then(
    (v) => 'resolved ' + JSON.stringify(v), (e) => 'rejected ' + typeof e + ' ' + e);
"""

# Access rules
check("a window setter is refused with the plain string",
      run(sid, outcome + "return call('plugin:window|set_title', {value: 'x'});"),
      "rejected string Command plugin:window|set_title not allowed by ACL")
check("a shell command is refused", run(sid, outcome + "return call('plugin:shell|execute', {});"),
      "rejected string Command plugin:shell|execute not allowed by ACL")
check("open_url with a file address is refused",
      run(sid, outcome + "return call('plugin:opener|open_url', {url: 'file:///etc/passwd'});"),
      "rejected string Command plugin:opener|open_url not allowed by ACL")
check("open_url with a web address goes through",
      run(sid, outcome + "return call('plugin:opener|open_url', {url: 'https://example.com/'});"),
      "resolved null")
check("a build tree is offered no update",
      run(sid, outcome + "return call('plugin:updater|check', {});"),
      "resolved null")
check("application commands reach the dispatcher",
      run(sid, outcome + "return call('get_app_version', {});"),
      'resolved "' + os.environ["VELMORA_VERSION"] + '"')
# An answer is handed to the page as a value: quotes, backslashes, line separators, a closing
# script tag and characters outside the BMP come back as they were sent.
awkward = 'no\u2028such "cmd" \\ </script>\u2029 \u00e9\U0001F600'
check("an answer's text arrives unchanged",
      run(sid, outcome + "return call(args[0], {});", awkward),
      f"rejected string Command {awkward} not found")

# Events and channels
check("listen, emit, unlisten", run(sid, """
  const bridge = window.__VELMORA__;
  const seen = [];
  const unlisten = await bridge.listen('ping', (e) => seen.push(e.event + ':' + JSON.stringify(e.payload)));
  await bridge.emit('ping', {n: 1});
  await unlisten();
  await bridge.emit('ping', {n: 2});
  return seen.join(',');"""), 'ping:{"n":1}')
check("channel messages sent out of order arrive in order", run(sid, """
  const bridge = window.__VELMORA__;
  const got = [];
  const channel = new bridge.Channel((m) => got.push(m.n));
  window.webkit.messageHandlers.velmoraTest.postMessage(
    {hook: 'channel', channel: channel.toJSON(), order: [2, 0, 3, 1], end: 4});
  await new Promise((r) => setTimeout(r, 300));
  return got.join(',');"""), "0,1,2,3")

# Dialog and drop paths
pic = os.path.join(work, "cat.png")
dropped = os.path.join(work, "dropped.png")
check("the dialog answers its paths", run(sid, """
  window.webkit.messageHandlers.velmoraTest.postMessage({hook: 'open_answer', answer: [args[0]]});
  await new Promise((r) => setTimeout(r, 100));
  const paths = await window.__VELMORA__.invoke('plugin:dialog|open',
    {options: {title: 'Attach image', multiple: true, filters: [{name: 'Images', extensions: ['png']}]}});
  return JSON.stringify(paths);""", pic), json.dumps([pic]))
stage = outcome + """
  return call('stage_message_attachment', {request: {conversationId: 'none', filePath: args[0]}});"""
check("a path never handed out is refused", run(sid, stage, "/etc/passwd"),
      "rejected string The file was not chosen in this window: /etc/passwd")
check("a dialog path reaches the command", "not chosen" in run(sid, stage, pic), False)
check("a drop reports its paths", run(sid, """
  const got = [];
  const un = await window.__VELMORA__.listen('drag-drop', (e) => got.push(e.payload), {target: 'main'});
  window.webkit.messageHandlers.velmoraTest.postMessage({hook: 'drop', paths: [args[0]], x: 5, y: 6});
  await new Promise((r) => setTimeout(r, 300));
  await un();
  return JSON.stringify(got);""", dropped), json.dumps([{"paths": [dropped], "position": {"x": 5, "y": 6}}], separators=(",", ":")))
check("a dropped path reaches the command", "not chosen" in run(sid, stage, dropped), False)

# Downloads
saved = os.path.join(work, "export.json")
download = """
  const outcome = new Promise(async (resolve) => {
    const un = await window.__VELMORA__.listen('download-outcome', (e) => { un(); resolve(e.payload); });
    window.webkit.messageHandlers.velmoraTest.postMessage({hook: 'save_answer', path: args[0]});
    await new Promise((r) => setTimeout(r, 100));
    const a = document.createElement('a');
    a.href = 'data:application/json;base64,' + btoa('{"saved":true}');
    a.download = 'export.json';
    document.body.appendChild(a);
    a.click();
    a.remove();
  });
  return JSON.stringify(await outcome);"""
check("a saved download reports its path", run(sid, download, saved),
      json.dumps({"outcome": "saved", "path": saved}, separators=(",", ":")))
check("the download wrote the file", open(saved).read() if os.path.exists(saved) else None,
      '{"saved":true}')
check("a cancelled save reports it", run(sid, download, ""), '{"outcome":"cancelled"}')
check("links to the web open in the system browser", run(sid, """
  const a = document.createElement('a');
  a.href = 'https://example.org/page';
  document.body.appendChild(a);
  a.click();
  a.remove();
  await new Promise((r) => setTimeout(r, 300));
  const opened = await new Promise((resolve) => {
    const id = window.__VELMORA__.transformCallback(resolve, true);
    window.webkit.messageHandlers.velmoraTest.postMessage({hook: 'opened', reply: id});
  });
  return JSON.stringify(opened) + ' ' + location.href;"""),
      '["https://example.com/","https://example.org/page"] velmora://localhost/index.html')

# Asset scheme
load_image = """
  const img = new Image();
  return await new Promise((resolve) => {
    img.onload = () => resolve('loaded');
    img.onerror = () => resolve('failed');
    img.src = window.__VELMORA__.convertFileSrc(args[0]);
  });"""
check("an image in chat-images loads", run(sid, load_image, os.path.join(data, "chat-images/red.png")), "loaded")
check("the database file does not", run(sid, load_image, os.path.join(data, "velmora.sqlite3")), "failed")
check("a symlink out of the folder does not", run(sid, load_image, os.path.join(data, "chat-images/link.png")), "failed")

# Content policy and media
check("pages carry the content policy", run(sid, """
  const reply = await fetch('/index.html');
  return (reply.headers.get('content-security-policy') || '').startsWith("default-src 'none'");"""), True)
check("a remote script is blocked", run(sid, """
  return await new Promise((resolve) => {
    const s = document.createElement('script');
    s.src = 'https://example.com/remote.js';
    s.onload = () => resolve('ran');
    s.onerror = () => resolve('blocked');
    document.head.appendChild(s);
  });"""), "blocked")
check("blob audio plays without a gesture", run(sid, """
  const rate = 8000, n = 4000;
  const buffer = new ArrayBuffer(44 + n * 2);
  const v = new DataView(buffer);
  const text = (o, s) => [...s].forEach((c, i) => v.setUint8(o + i, c.charCodeAt(0)));
  text(0, 'RIFF'); v.setUint32(4, 36 + n * 2, true); text(8, 'WAVEfmt ');
  v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true);
  v.setUint32(24, rate, true); v.setUint32(28, rate * 2, true); v.setUint16(32, 2, true);
  v.setUint16(34, 16, true); text(36, 'data'); v.setUint32(40, n * 2, true);
  for (let i = 0; i < n; i++) v.setInt16(44 + i * 2, Math.sin(i / 4) * 8000, true);
  const audio = new Audio(URL.createObjectURL(new Blob([buffer], {type: 'audio/wav'})));
  // The policy answers at once: a refusal rejects the promise. Without a sound card the sink
  // GStreamer picks can take long to start while other windows hold it, so a play still starting
  // after a while counts when the element left its paused state, which only an allowed play does.
  const started = audio.play().then(() => 'played', (e) => 'refused ' + e.name);
  const waited = new Promise((resolve) => setTimeout(() => resolve('waiting'), 20000));
  const outcome = await Promise.race([started, waited]);
  if (outcome !== 'waiting') return outcome;
  return audio.paused ? 'still paused after 20 s' : 'played';"""), "played")
check("an AudioWorklet from the app loads", run(sid, """
  const ctx = new AudioContext();
  await ctx.audioWorklet.addModule('/capture-worklet.js');
  const node = new AudioWorkletNode(ctx, 'capture-processor');
  return node instanceof AudioWorkletNode;"""), True)
check("same-origin fetch works", run(sid, """
  const reply = await fetch('/capture-worklet.js');
  return reply.ok && reply.headers.get('content-type');"""), "text/javascript")
check("the microphone is granted", run(sid, """
  const stream = await navigator.mediaDevices.getUserMedia({audio: true});
  return stream.getAudioTracks().length > 0;"""), True)

# A script dialog
request("POST", f"/session/{sid}/execute/sync", {"script": "setTimeout(() => { window.answer = confirm('Delete everything?'); }, 0); return 1;", "args": []})
def alert_text():
    text = request("GET", f"/session/{sid}/alert/text")
    return text if isinstance(text, str) else None
check("confirm shows its text", wait_until(alert_text, 10), "Delete everything?")
request("POST", f"/session/{sid}/alert/accept", {})
check("confirm answers", run(sid, "return window.answer;"), True)

# Storage survives a restart
run(sid, "localStorage.setItem('velmora.test', 'kept'); return 1;")
request("DELETE", f"/session/{sid}")
# The page's storage is written as the app ends: the next start must come after that.
ended = wait_until(lambda: not apps_running(), 120)
check("the app ends with its session", "ended" if ended else f"still running: {apps_running()}", "ended")
sid = start()
check("local storage survives a restart", run(sid, "return localStorage.getItem('velmora.test');"), "kept")
request("DELETE", f"/session/{sid}")
sys.exit(1 if failures else 0)
PY
status=$?
if ((status != 0)); then
    echo "--- driver log"
    tail -50 "$work/driver.log"
fi
exit $status
