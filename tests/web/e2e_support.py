"""Shared by the window's end-to-end checks: starting the app through WebKitWebDriver, waiting,
reading the page, screenshots, and the tally of checks.

A script calls setup(wrapper, work, shots, driver_port) once, start(env) per phase (the env goes
to the wrapper, so each phase can start the app differently), and finish() at the end."""
import atexit
import fcntl
import os
import socket
import sqlite3
import subprocess
import sys
import time
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options

failures = 0
wrapper = work = shots = driver_port = None
data_dir = database = None

# Recorded from the first moment the test can reach the page; reported by RESOURCES.
WATCH = """
if (!window.__e2e) {
  window.__e2e = {violations: []};
  document.addEventListener('securitypolicyviolation',
    (e) => window.__e2e.violations.push(e.violatedDirective + ' ' + e.blockedURI));
}
return true;"""

# Every resource the page asked for arrived: styles, scripts, fonts and images.
RESOURCES = """
const out = [];
for (const l of document.querySelectorAll('link[rel=stylesheet]')) if (!l.sheet) out.push('style ' + l.href);
// An image still loading (a loaded machine decodes slowly) is waited for, not counted as failed.
for (const i of document.images) {
  if (!i.complete) await new Promise((done) => { i.addEventListener('load', done, {once: true}); i.addEventListener('error', done, {once: true}); });
  if (i.naturalWidth === 0) out.push('image ' + i.src);
}
await document.fonts.ready;
for (const f of document.fonts) if (f.status === 'error') out.push('font ' + f.family + ' ' + f.weight);
if (!document.fonts.check('600 16px Outfit')) out.push('Outfit not loaded');
for (const e of performance.getEntriesByType('resource'))
  if (!e.name.startsWith('velmora://localhost/')) out.push('outside ' + e.name);
out.push(...window.__e2e.violations);
return out;"""


def setup(wrapper_path, work_dir, shot_dir, port):
    global wrapper, work, shots, driver_port, data_dir, database
    wrapper, work, shots, driver_port = wrapper_path, work_dir, shot_dir, port
    data_dir = os.path.join(work, "home/.local/share/ai.quentrel.velmora")
    database = os.path.join(data_dir, "velmora.sqlite3")
    os.makedirs(shots, exist_ok=True)
    for old in os.listdir(shots):
        if old.endswith(".png"):
            os.remove(os.path.join(shots, old))
    RemoteConnection.set_timeout(90)


def check(what, got, expected):
    global failures
    if got == expected:
        print("ok:", what)
    else:
        failures += 1
        print(f"FAIL: {what}: got {got!r}, expected {expected!r}")


# What WebKit answers when the window asked for a new session still holds the last one.
STILL_ACTIVE = "already has an active automation session"


def earlier_app_ended(what, timeout=120):
    """Waits for the window of the last session, if any, to end (a hang guard: it ends with its
    session, in seconds on a loaded machine)."""
    try:
        with open(os.path.join(work, "app.pid")) as f:
            pid = int(f.read())
    except (FileNotFoundError, ValueError):
        return True
    deadline = time.monotonic() + timeout
    while app_running(pid):
        if time.monotonic() > deadline:
            check(f"{what}: the earlier window (process {pid}) ended", "still running", "ended")
            return False
        time.sleep(0.05)  # a poll
    return True


def start(env):
    with open(os.path.join(work, "app.env"), "w") as f:
        for key, value in env.items():
            f.write(f"export {key}={value!r}\n".replace("'", '"'))
    options = Options()
    options.binary_location = wrapper
    options.add_argument("--automation")
    options.set_capability("browserName", "Velmora")
    # One session per window: a new one only once the last window has gone, and asked again once
    # when WebKit still finds the last one active.
    earlier_app_ended("a new session")
    data_folder_free("a new session")
    try:
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{driver_port}", options=options)
    except WebDriverException as e:
        if STILL_ACTIVE not in str(e):
            raise
        print("note: the window still held its last session; asking once more")
        earlier_app_ended("a new session, asked again")
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{driver_port}", options=options)
    driver.set_script_timeout(HANG_GUARD)
    driver.execute_script(WATCH)
    return driver


def fresh_driver(timeout=120):
    """Starts a WebKitWebDriver of its own for the next session. After an app ended its session by
    restarting itself, the old driver still holds that session and can leave the next request of
    a new one unanswered."""
    global driver_port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        driver_port = s.getsockname()[1]
    log = open(os.path.join(work, "driver.log"), "ab")
    process = subprocess.Popen(["WebKitWebDriver", "--host=127.0.0.1", f"--port={driver_port}"],
                               stdout=log, stderr=log)
    atexit.register(process.terminate)
    deadline = time.monotonic() + timeout
    while True:
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{driver_port}/status", timeout=5).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                check("a fresh WebKitWebDriver answers", "no answer", "answers")
                return
            time.sleep(0.05)  # a poll


def lock_holders(path):
    # The processes with the file open, for the report when one still holds it.
    holders = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in fds):
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(bytes(1), b" ").decode(errors="replace")
                holders.append(f"{pid} {command[:120]}")
        except OSError:
            continue
    return holders


def data_folder_free(what, timeout=120):
    """Waits until no process holds the data folder's instance lock, which a new start must take
    (an instance ended by a signal lets it go as it exits; a hang guard only)."""
    path = os.path.join(data_dir, "velmora.lock")
    deadline = time.monotonic() + timeout
    while True:
        try:
            fd = os.open(path, os.O_RDWR | os.O_CLOEXEC)
        except FileNotFoundError:
            return True
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(fd, fcntl.LOCK_UN)
            return True
        except BlockingIOError:
            pass
        finally:
            os.close(fd)
        if time.monotonic() > deadline:
            check(f"{what}: the data folder is free", lock_holders(path), [])
            return False
        time.sleep(0.05)  # a poll


def app_running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state != "Z"


def stop(driver, timeout=120):
    # The app ends with its session, and with it goes its hold on the database.
    with open(os.path.join(work, "app.pid")) as f:
        pid = int(f.read())
    driver.quit()
    deadline = time.monotonic() + timeout
    while app_running(pid):
        if time.monotonic() > deadline:
            check(f"the app (process {pid}) ends within {timeout} s of its session", "still running", "ended")
            return
        time.sleep(0.05)  # a poll


# Every wait is for a state; its bound only catches a hang, so it is never below this, ten times
# and more what a loaded machine (load average 70 on 16 cores) takes for any step here.
HANG_GUARD = 90


def wait_for(driver, condition, what, timeout=HANG_GUARD):
    timeout = max(timeout, HANG_GUARD)
    try:
        # A node read while the page redraws it is read again at the next poll.
        return WebDriverWait(driver, timeout, poll_frequency=0.05,
                             ignored_exceptions=[StaleElementReferenceException]).until(lambda d: condition(d))
    except TimeoutException:
        check(what, "timed out", "reached")
        return None


def text_of(driver, css):
    # A node the page redraws between finding and reading it is found again.
    for _ in range(5):
        found = driver.find_elements(By.CSS_SELECTOR, css)
        try:
            return found[0].text if found else None
        except StaleElementReferenceException:
            continue
    return None


def shot(driver, name):
    # Two frames, so what was just shown has been painted.
    driver.execute_async_script("const done = arguments[0];"
                                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    driver.save_screenshot(os.path.join(shots, name + ".png"))


def run_async(driver, body):
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "(async () => {" + body + "})().then(done, (e) => done('threw ' + e));")


def go(driver, path):
    # An in-page navigation, as the top bar's links do.
    driver.execute_script("history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));",
                          path)


def settings_rows():
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        return dict(db.execute("SELECT key, value FROM profile WHERE category = 'settings'").fetchall())


def replace_text(field, text):
    # As a person does it: select all, then type over it (every keystroke an input event).
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.BACKSPACE)
    field.send_keys(text)


def axe_source():
    # The interface's own dev dependency, wherever the build installed its packages.
    here = os.path.dirname(os.path.abspath(__file__))
    roots = [os.environ.get("E2E_WEB_MODULES", ""), os.path.join(here, "../../web/node_modules"),
             os.path.join(os.path.dirname(wrapper or "."), "web/node_modules")]
    for root in roots:
        path = os.path.join(root, "axe-core/axe.min.js")
        if root and os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                return f.read()
    return None


# Also counts the transitions and animations that began while axe read the page: a hover under
# the resting pointer can start a fade after the page was seen at rest.
AXE_RUN = """
const done = arguments[arguments.length - 1];
let moved = 0;
const note = () => { moved += 1; };
document.addEventListener('transitionrun', note, true);
document.addEventListener('animationstart', note, true);
const end = (violations) => {
  document.removeEventListener('transitionrun', note, true);
  document.removeEventListener('animationstart', note, true);
  done({moved, violations});
};
axe.run(document, {resultTypes: ['violations']}).then(
  (r) => end(r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
                .map((v) => v.impact + ' ' + v.id + ': ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', '))),
  (e) => end(['axe failed: ' + e]));"""


def animations_done(driver, what):
    # Finite animations (flips, fades, slides) have ended: the page is at rest, as a person sees it
    # once it stops moving, and an element is where a click will find it.
    return wait_for(driver, lambda d: d.execute_script(
        "return document.getAnimations().every(a => a.playState !== 'running'"
        " || a.effect?.getComputedTiming().endTime === Infinity)"), what)


def axe(driver, what):
    """No critical or serious accessibility violation in the page once it is at rest."""
    # A fade caught halfway blends its colours and reads as low contrast.
    animations_done(driver, f"axe: {what}: the page at rest")
    source = axe_source()
    if source is None:
        check(f"axe: {what}", "axe-core not installed", "installed")
        return
    if not driver.execute_script("return !!window.axe"):
        driver.execute_script(source + "\nreturn true;")
    # A violation read while something began to move is read again once the page is at rest; one
    # that stays is the page's own.
    for _ in range(3):
        found = driver.execute_async_script(AXE_RUN)
        if not found["violations"] or not found["moved"]:
            break
        animations_done(driver, f"axe: {what}: the page at rest again")
    check(f"axe: {what}", found["violations"], [])


def confirmation(driver, what):
    """The app's own confirmation dialog once it holds the focus: its question and its buttons."""
    def shown(d):
        return d.execute_script("""
          const box = document.querySelector('[role=alertdialog]');
          if (!box || !box.contains(document.activeElement)) return null;
          return {question: box.querySelector('p').textContent,
                  buttons: [...box.querySelectorAll('button')].map((b) => b.textContent)};""")
    return wait_for(driver, shown, what)


def answer_confirmation(driver, name):
    """Presses the dialog's button of that name."""
    for button in driver.find_elements(By.CSS_SELECTOR, "[role=alertdialog] button"):
        if button.text == name:
            button.click()
            return True
    return False


def main_shell(driver):
    return driver.find_elements(By.CSS_SELECTOR, "nav.topnav")


def finish():
    sys.exit(1 if failures else 0)
