#!/usr/bin/env python3
"""End-to-end checks of the interface in the real window through WebKitWebDriver.

Usage: e2e_window.py <app-wrapper> <work-dir> <screenshot-dir> <driver-port> <account-port>
The wrapper starts the app with the variables of <work-dir>/app.env, so each phase can start it
differently (QA mode, the fake account service, no credential store)."""
import hashlib
import os
import sqlite3
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from e2e_support import (RESOURCES, axe, check, go, main_shell, replace_text, run_async, settings_rows, shot, start,
                         stop, text_of, wait_for)
import e2e_support

wrapper, work, shots, driver_port, account_port = sys.argv[1:]
e2e_support.setup(wrapper, work, shots, driver_port)
database = e2e_support.database


# Records, on the page's clock, the last input event and every save_settings message the bridge
# sends (the handler's postMessage, which the bridge looks up on each call).
SAVE_RECORDER = """
window.__e2eSaves = [];
window.__e2eLastInput = -Infinity;
document.addEventListener('input', () => { window.__e2eLastInput = performance.now(); }, true);
const handler = Object.getPrototypeOf(window.webkit.messageHandlers.velmora);
const send = handler.postMessage;
handler.postMessage = function (message) {
  if (message && message.cmd === 'save_settings') {
    const payload = message.args && message.args.payload;
    window.__e2eSaves.push({at: performance.now(), name: payload && payload.userName});
  }
  return send.call(this, message);
};
return true;"""


# 1. Sign-in against the fake account service: no session is stored yet.
driver = start({"VELMORA_TEST_HOSTED_BASES": f"account_service=http://127.0.0.1:{account_port}"})
# The app's loading frame is up for moments only; when the test reaches the page in time it shows it.
first = "loading frame" if driver.execute_script("return !!document.querySelector('.loading-frame')") else "already past"
print("first sight of the page:", first)
shot(driver, "00-first-sight")
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".card h1"), "sign-in screen"):
    check("sign-in heading and tagline", [text_of(driver, ".card h1"), text_of(driver, ".tagline")],
          ["Velmora", "The pulse that remembers you."])
    button = driver.find_element(By.CSS_SELECTOR, "button.primary")
    check("Sign In waits for both fields", [button.text, button.get_attribute("disabled") is not None],
          ["Sign In", True])
    shot(driver, "01-sign-in")
    axe(driver, "the sign-in screen")
    driver.execute_script("window.__sameDocument = true;")
    driver.find_element(By.CSS_SELECTOR, "input[type=email]").send_keys("sam@example.com")
    driver.find_element(By.CSS_SELECTOR, "input[type=password]").send_keys("wrong-pass")
    button.click()
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".error"), "sign-in error")
    check("wrong password", text_of(driver, ".error span"), "Sign-in failed.")
    check("fields kept", [driver.find_element(By.CSS_SELECTOR, "input[type=email]").get_attribute("value"),
                          driver.find_element(By.CSS_SELECTOR, "input[type=password]").get_attribute("value")],
          ["sam@example.com", "wrong-pass"])
    shot(driver, "02-sign-in-failed")
    axe(driver, "a failed sign-in")
    password = driver.find_element(By.CSS_SELECTOR, "input[type=password]")
    replace_text(password, "right-pass" + Keys.ENTER)
    if not wait_for(driver, main_shell, "main shell after sign-in"):
        shot(driver, "03-sign-in-stuck")
        print("error box:", text_of(driver, ".error span"), "password:",
              driver.find_element(By.CSS_SELECTOR, "input[type=password]").get_attribute("value"))
    else:
        check("switched without a reload", driver.execute_script("return window.__sameDocument === true"), True)
        shot(driver, "03-signed-in")
    check("no resource failed under the policy", run_async(driver, RESOURCES), [])
stop(driver)

# 2. Start-up in QA mode, from the loading frame to the main shell; a settings change is autosaved.
qa = {"VELMORA_QA_MODE": "1"}
driver = start(qa)
if wait_for(driver, main_shell, "main shell in QA mode"):
    check("no sign-in without an account service", driver.find_elements(By.CSS_SELECTOR, ".card input"), [])
    check("the mode links", [a.get_attribute("title") for a in driver.find_elements(By.CSS_SELECTOR, "a.pill")],
          ["Chat", "Game", "Learn"])
    check("Chat is active on /", text_of(driver, "a.pill.active .label"), "Chat")
    check("the profile link shows the companion", text_of(driver, "a.profile"), "Zudiz")
    check("document title", driver.title, "Velmora")
    wait_for(driver, lambda d: [e.get_attribute("data-role") for e in d.find_elements(By.CSS_SELECTOR, "[data-message-id]")]
             == ["user", "assistant"], "the smoke-test exchange", timeout=30)
    shot(driver, "04-main-shell")
    axe(driver, "the main shell")
    driver.find_element(By.CSS_SELECTOR, "button.settings").click()
    field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "input[name=userName]"), "settings panel")
    if field:
        # The page's clock times both ends, however slow the test itself runs: the last keystroke
        # and each save_settings message as it leaves for the shell.
        driver.execute_script(SAVE_RECORDER)
        replace_text(field[0], "Nova")
        shot(driver, "05-settings-panel")
        saved = wait_for(driver, lambda d: d.execute_script(
            "return window.__e2eSaves.find((s) => s.name === 'Nova' && s.at >= window.__e2eLastInput)"),
            "a save of the new name", timeout=10)
        if saved:
            after = saved["at"] - driver.execute_script("return window.__e2eLastInput")
            check(f"not saved before 850 ms (saved {after:.0f} ms after the last keystroke)", after >= 849, True)
            check("no save carried the name before it", driver.execute_script(
                "return window.__e2eSaves.some((s) => s.name === 'Nova' && s.at < window.__e2eLastInput + 849)"),
                False)
        wait_for(driver, lambda d: settings_rows().get("user_name") == "Nova", "saved after 850 ms")
        check("saved after 850 ms", settings_rows().get("user_name"), "Nova")
    go(driver, "/games")
    wait_for(driver, lambda d: text_of(d, "a.pill.active .label") == "Game", "games route")
    shot(driver, "06-games-page")
    go(driver, "/nowhere")
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".error-page"), "error page")
    check("error page", [text_of(driver, ".error-page h1"), text_of(driver, ".error-page p")], ["404", "Not Found"])
    shot(driver, "07-error-page")
    axe(driver, "the error page")
    go(driver, "/chat")
    wait_for(driver, lambda d: d.execute_script("return location.pathname") == "/", "/chat redirects to /")
    # The chat's pictures have just been put in: each has loaded, or failed, before the count.
    wait_for(driver, main_shell, "the chat after the redirect")
    wait_for(driver, lambda d: d.execute_script("return [...document.images].every((i) => i.complete)"), "pictures settled")
    check("no resource failed under the policy", run_async(driver, RESOURCES), [])
stop(driver)

# 3. After a restart the change is read back (outside QA mode, which seeds its settings anew).
driver = start({})
if wait_for(driver, main_shell, "main shell after restart"):
    driver.find_element(By.CSS_SELECTOR, "button.settings").click()
    field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "input[name=userName]"), "settings panel after restart")
    check("read back after a restart", field[0].get_attribute("value") if field else None, "Nova")
    shot(driver, "08-after-restart")
stop(driver)

# 4. A first load that fails writes nothing: the history's table is out of the way, while
# start-up, which does not read it, still succeeds.
with sqlite3.connect(database) as db:
    db.execute("ALTER TABLE conversations RENAME TO conversations_away")
rows_before = settings_rows()
driver = start({})
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".error-toast"), "load error toast"):
    wait_for(driver, lambda d: text_of(d, ".error-toast"), "load error toast text")
    check("load error toast", text_of(driver, ".error-toast"), "no such table: conversations")
    check("no setup wizard over a failed load", driver.find_elements(By.CSS_SELECTOR, ".wizard"), [])
    shot(driver, "09-failed-load")
    driver.find_element(By.CSS_SELECTOR, "button.settings").click()
    field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "input[name=userName]"), "settings panel")
    if field:
        driver.execute_script(SAVE_RECORDER)
        replace_text(field[0], "Overwritten")
        driver.find_element(By.CSS_SELECTOR, "button.close").click()
        wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, "input[name=userName]"),
                 "the panel closes")
        # An armed autosave would send within its delay of the last keystroke; wait that out on
        # the page's own clock, then no save may have left.
        run_async(driver, "await new Promise((r) => setTimeout(r, 850 + 100)); return true;")
        check("no save sent after a failed load", driver.execute_script("return window.__e2eSaves"), [])
stop(driver)
check("a failed load wrote nothing", settings_rows(), rows_before)
with sqlite3.connect(database) as db:
    db.execute("ALTER TABLE conversations_away RENAME TO conversations")


# 5. The update banner: a newer signed release from the loopback feed, installed over a per-user
# copy of the program.
def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


release_port = os.environ.get("E2E_RELEASE_PORT")
if not release_port:
    print("skip: the update banner (minisign is not installed)")
else:
    installed = os.environ["E2E_INSTALLED"]

    def feed(mode):
        return f"http://127.0.0.1:{release_port}{mode}/releases/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}"

    def banner_env(mode):
        return {"VELMORA_QA_MODE": "1", "VELMORA_E2E_PROGRAM": installed,
                "VELMORA_TEST_HOSTED_BASES": f"release_feed={feed(mode)}",
                "VELMORA_TEST_UPDATER_PUBLIC_KEY": os.environ["E2E_UPDATER_KEY"]}

    action = ".banner button.action"
    # Top-bar controls whose centre another element covers.
    covered = """
      return [...document.querySelectorAll('nav.topnav a, nav.topnav button')].filter((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !(hit && el.contains(hit));
      }).map((el) => el.textContent.trim() || el.getAttribute('aria-label'));"""
    # The file comes slowly, so the download's own state can be looked at.
    driver = start(banner_env("/slow"))
    if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, action), "update banner", timeout=30):
        # The banner fades in; its text reads as empty until it shows.
        wait_for(driver, lambda d: text_of(d, ".banner span"), "the banner's text")
        check("the banner offers the release", text_of(driver, ".banner span"), "Velmora v99.0.0 is available")
        shot(driver, "10-update-available")
        check("available: every top-bar control stays reachable", driver.execute_script(covered), [])
        axe(driver, "the banner offering the release")
        driver.find_element(By.CSS_SELECTOR, action).click()
        # Asked in the page: the banner re-renders as the download goes, staling element handles.
        button_text = "const b = document.querySelector('.banner button.action'); return b && b.textContent.trim();"
        if wait_for(driver, lambda d: d.execute_script("return !!document.querySelector('.banner .bar')"),
                    "the download's progress"):
            check("downloading: every top-bar control stays reachable", driver.execute_script(covered), [])
            fill = "const f = document.querySelector('.banner .fill'); return f && f.style.width;"
            wait_for(driver, lambda d: d.execute_script(fill) not in (None, "", "0%"), "the bar moves")
            shot(driver, "10b-update-downloading")
        if wait_for(driver, lambda d: d.execute_script(button_text) == "Restart", "update installed", timeout=90):
            check("ready to restart", text_of(driver, ".banner span"), "Update ready. Restart to apply.")
            shot(driver, "11-update-ready")
            # The banner turns to "ready" as the download finishes; the swap follows at once.
            release = digest(os.environ["E2E_PACKAGE"])
            deadline = time.monotonic() + 120  # a hang guard
            while digest(installed) != release and time.monotonic() < deadline:
                time.sleep(0.1)  # a poll
            check("the installed program is the release", digest(installed), release)
            check("ready: every top-bar control stays reachable", driver.execute_script(covered), [])
            axe(driver, "the banner of an update ready")
            driver.find_element(By.CSS_SELECTOR, ".banner button[aria-label='Dismiss']").click()
            check("ready: dismissed", bool(wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, ".banner"),
                                                    "banner gone")), True)
        else:
            shot(driver, "11-update-stuck")
            print("banner:", text_of(driver, ".banner"))
    stop(driver)

    # A download the file store refuses: the banner says so for a while, and the top bar stays
    # usable. The release installed above still reports the old version, so it is offered again.
    driver = start(banner_env("/broken"))
    if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, action), "update banner again", timeout=30):
        wait_for(driver, lambda d: text_of(d, ".banner span"), "the banner's text again")
        driver.find_element(By.CSS_SELECTOR, action).click()
        if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".banner .error"), "the download's failure",
                    timeout=30):
            check("error: every top-bar control stays reachable", driver.execute_script(covered), [])
            # The fixed text leads; the cause follows it on the banner's one line.
            check("error: the banner says so", driver.execute_script(
                "return document.querySelector('.banner .error').textContent"),
                "Update failed: update download failed: 500 Internal Server Error")
            shot(driver, "12-update-failed")
            axe(driver, "the banner of a failed download")
            # It goes by itself after five seconds: the axe run above saw it only if it still shows.
            check("error: the banner stayed through the axe run",
                  bool(driver.find_elements(By.CSS_SELECTOR, ".banner .error")), True)
    stop(driver)

e2e_support.finish()
