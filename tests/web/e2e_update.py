#!/usr/bin/env python3
"""The whole-program update in the real window through WebKitWebDriver: the installed program
takes the release from the loopback feed through the banner; a setting changed just before
"Restart" is pressed, well within the autosave's delay, is stored when the new program is up; and
the window of the new program opens, reports the new version and shows the change.

Usage: e2e_update.py <app-wrapper> <work-dir> <screenshot-dir> <driver-port>
The environment names the feed's port, the installed program, the package, the feed's key and the
version the release reports."""
import hashlib
import os
import sys
import time

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

from e2e_support import check, main_shell, run_async, shot, start, stop, text_of, wait_for
import e2e_support

wrapper, work, shots, driver_port = sys.argv[1:]
e2e_support.setup(wrapper, work, shots, driver_port)

installed = os.environ["E2E_INSTALLED"]
package = os.environ["E2E_PACKAGE"]
new_version = os.environ["E2E_NEXT_VERSION"]
feed = f"http://127.0.0.1:{os.environ['E2E_RELEASE_PORT']}/releases/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}"
env = {"VELMORA_QA_MODE": "1", "VELMORA_E2E_PROGRAM": installed,
       "VELMORA_TEST_HOSTED_BASES": f"release_feed={feed}",
       "VELMORA_TEST_UPDATER_PUBLIC_KEY": os.environ["E2E_UPDATER_KEY"]}
VERSION = "return await window.__VELMORA__.invoke('get_app_version', {});"
BANNER_BUTTON = "const b = document.querySelector('.banner button.action'); return b && b.textContent.trim();"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def installed_is_release():
    return digest(installed) == digest(package)


def velmora_pids():
    # The app's processes of this run: their HOME is this run's home.
    pids = set()
    home = f"HOME={work}/home".encode()
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            exe = os.readlink(f"/proc/{pid}/exe")
        except (OSError, ValueError):
            continue
        if home in env and os.path.basename(exe).startswith("velmora") and e2e_support.app_running(pid):
            pids.add(int(pid))
    return pids


THINK = ".session-card button.think"


def restart_with_an_edit(driver):
    """A setting changed just before "Restart" (well within the autosave's delay) is stored when
    the new program is up. The new instance is not the test's session: it is ended by its id."""
    before = velmora_pids()
    label = text_of(driver, THINK)
    driver.find_element(By.CSS_SELECTOR, THINK).click()
    wait_for(driver, lambda d: text_of(d, THINK) != label, "the thinking level changes")
    edited = text_of(driver, THINK)
    try:
        driver.find_element(By.CSS_SELECTOR, ".banner button.action").click()
    except WebDriverException:
        pass  # the old program may end before the click's answer is back
    restarted = set()

    def only_the_new_instance():
        running = velmora_pids()
        restarted.clear()
        restarted.update(running - before)
        return bool(restarted) and not (before & running)

    wait_for(driver, lambda d: only_the_new_instance(), "the old program gone, the new one running", timeout=40)
    check("the program restarted itself", len(restarted), 1)
    level = e2e_support.settings_rows().get("thinking_level", "off")
    check("the edit made just before Restart is stored", f"Think: {level[:1].upper()}{level[1:]}", edited)
    for pid in restarted:
        os.kill(pid, 15)
    try:
        driver.quit()
    except WebDriverException:
        pass
    # The next start must not meet the ended instance's hold on the database.
    wait_for(driver, lambda d: not velmora_pids(), "no instance of this run left", timeout=30)
    e2e_support.fresh_driver()
    return edited


# The old program: the banner offers the release; the update installs the new program file.
edited = None
driver = start(env)
old_version = None
if wait_for(driver, main_shell, "main shell of the old program", timeout=40):
    old_version = run_async(driver, VERSION)
    check("the old program is not the release", old_version != new_version, True)
if wait_for(driver, lambda d: d.execute_script(BANNER_BUTTON) == "Update Now", "update offered", timeout=30):
    wait_for(driver, lambda d: text_of(d, ".banner span"), "the banner's text")
    check("the banner offers the release", text_of(driver, ".banner span"), f"Velmora v{new_version} is available")
    shot(driver, "20-update-offered")
    driver.find_element(By.CSS_SELECTOR, ".banner button.action").click()
    if wait_for(driver, lambda d: d.execute_script(BANNER_BUTTON) == "Restart", "update installed", timeout=90):
        shot(driver, "21-update-ready")
        # The banner turns to "ready" as the download finishes; the swap follows at once.
        # A hang guard: the swap follows at once; a loaded machine writes the file in seconds.
        deadline = time.monotonic() + 120
        while not installed_is_release() and time.monotonic() < deadline:
            time.sleep(0.05)
        check("the installed program is the release, byte for byte", installed_is_release(), True)
        check("the install folder holds the program alone", sorted(os.listdir(os.path.dirname(installed))),
              ["velmora"])
        edited = restart_with_an_edit(driver)
    else:
        print("banner:", text_of(driver, ".banner"))
        stop(driver)
else:
    stop(driver)

# The restart: the new program, with its own window module, opens the window at its version.
driver = start(env)
if wait_for(driver, main_shell, "main shell of the new program", timeout=40):
    check("the window reports the new version", run_async(driver, VERSION), new_version)
    if edited:
        wait_for(driver, lambda d: text_of(d, THINK), "the session card")
        check("the new program shows the edit made just before Restart", text_of(driver, THINK), edited)
    shot(driver, "22-updated-window")
stop(driver)

e2e_support.finish()
