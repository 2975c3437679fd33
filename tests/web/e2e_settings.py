#!/usr/bin/env python3
"""The setup wizard, the settings panel, memory, voice and the profile page in the real window.

Usage: e2e_settings.py <app-wrapper> <work-dir> <screenshot-dir> <driver-port> <fake-port>
The fake OpenAI-compatible server at <fake-port> is the custom provider and the hosted OpenAI
base; every other address goes through a proxy that only counts, so a request to any other host
shows."""
import json
import os
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import threading
import urllib.request
import zlib

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from e2e_support import (RESOURCES, axe, check, go, main_shell, replace_text, run_async, settings_rows, shot, start,
                         stop, text_of, wait_for)
import e2e_support

wrapper, work, shots, driver_port, fake_port = sys.argv[1:]
e2e_support.setup(wrapper, work, shots, driver_port)
data_dir = e2e_support.data_dir
database = e2e_support.database
fake = f"http://127.0.0.1:{fake_port}"
custom_key = "sk-e2e-custom-4242"
tts_key = "sk-e2e-speech-7373"

# A proxy that answers nothing and remembers who asked: the app must never reach it.
outside = []
proxy = socket.socket()
proxy.bind(("127.0.0.1", 0))
proxy.listen(8)


def count_outside():
    while True:
        conn, _ = proxy.accept()
        conn.settimeout(2)
        try:
            outside.append(conn.recv(200).split(b"\r\n")[0].decode(errors="replace"))
        except OSError:
            outside.append("?")
        conn.close()


threading.Thread(target=count_outside, daemon=True).start()
proxy_address = f"http://127.0.0.1:{proxy.getsockname()[1]}"
ENV = {
    "VELMORA_TEST_HOSTED_BASES": f"openai_api={fake}/v1",
    "http_proxy": proxy_address, "https_proxy": proxy_address,
    "HTTP_PROXY": proxy_address, "HTTPS_PROXY": proxy_address,
    "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost",
    # The shell's stand-in for the save dialog answers with the path the test gives.
    "VELMORA_SHELL_TEST_HOOKS": "1",
}

# Whether the page's audio really played: every play() that resolved is counted.
AUDIO_WATCH = """
if (!window.__played) {
  window.__played = 0;
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const p = play.call(this);
    p.then(() => window.__played++, () => {});
    return p;
  };
}
return true;"""


def fake_call(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(fake + path, data=data, method=method,
                                     headers={"content-type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        text = reply.read()
    return json.loads(text) if text else None


def keyring(account):
    found = subprocess.run(["secret-tool", "lookup", "service", "com.quentrel.velmora", "account", account],
                           capture_output=True, text=True)
    return found.stdout


def texts(driver, css):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, css)]


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes((200, 120, 90)) * 8 for _ in range(8))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def count(driver, css):
    # Asked in the page: a list that re-renders would stale element handles.
    return driver.execute_script("return document.querySelectorAll(arguments[0]).length", css)


def frame(key):
    return f"section.frame[data-frame='{key}']"


def frame_shown(driver, key):
    # The old frame flies out beside the new one for a moment; wait until it has gone.
    return count(driver, frame(key)) == 1 and count(driver, "section.frame") == 1


COMPLETION_WATCH = """
const wizard = arguments[0];
window.__completion = null;
const note = () => {
  const shown = document.querySelector("section.frame[data-frame='completion'] .completion");
  if (window.__completion || !shown || document.querySelectorAll('section.frame').length !== 1) return;
  const text = (css) => { const e = shown.querySelector(css); return e ? e.innerText.trim() : null; };
  window.__completion = [text('.avatar'), text('h1'), text('.lead'),
                         document.querySelectorAll(wizard + ' footer').length];
};
new MutationObserver(note).observe(document.body, {childList: true, subtree: true});
"""


FOCUSED = "return document.activeElement.matches(arguments[0])"
CARD_MARKS = ("return [...document.querySelectorAll('.cards .entry')].map((e) => [e.querySelector('.name').innerText,"
              " (e.querySelector('.auth') || {innerText: ''}).innerText])")


def focused(driver, css):
    return driver.execute_script(FOCUSED, css)


def window_size(driver, width, height):
    # The window's size as a person sets it; the shell keeps it at or above 960 x 680.
    driver.set_window_rect(width=width, height=height)
    return wait_for(driver, lambda d: d.execute_script("return [innerWidth, innerHeight]") == [width, height],
                    f"the page at {width} x {height}")


# Whether the wizard's step fits: the frame does not scroll, and every footer button is inside
# the card and the window.
WIZARD_FITS = """
const card = document.querySelector('.layer .card').getBoundingClientRect();
const holder = document.querySelector('.layer .frame-holder');
const buttons = [...document.querySelectorAll('.layer footer button')].map((b) => b.getBoundingClientRect());
return {scrolls: holder.scrollHeight > holder.clientHeight + 1,
        buttons: buttons.length,
        inside: buttons.every((b) => b.top >= card.top && b.bottom <= card.bottom && b.bottom <= innerHeight)};"""


def click_text(driver, css, label):
    for e in driver.find_elements(By.CSS_SELECTOR, css):
        if e.text == label:
            e.click()
            return True
    check(f"a {css} reading {label!r}", "missing", "present")
    return False


def notice(driver):
    return text_of(driver, ".notice")


def open_section(driver, section):
    # The panel's code loads when it first opens.
    button = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, f"nav button[data-section='{section}']"),
                      f"the {section} section's button")
    if button:
        button[0].click()


def section_texts(driver):
    return [text_of(driver, ".content .section h3"), text_of(driver, ".content .section .line")]


def old_data():
    # Rows of the conversations, episodes and the settings this test wrote; None while no
    # database with these tables can be read (the restart is making it).
    try:
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
            return {"conversations": db.execute("SELECT COUNT(*) FROM conversation_sessions").fetchone()[0],
                    "episodes": db.execute("SELECT COUNT(*) FROM episodes").fetchone()[0],
                    "settings": db.execute("SELECT COUNT(*) FROM profile WHERE category = 'settings'"
                                           " AND key IN ('companion_name', 'setup_complete')").fetchone()[0]}
    except sqlite3.Error:
        return None


def velmora_pids():
    # The app's processes of this run: their HOME is this run's home.
    pids = set()
    home = f"HOME={work}/home".encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(exe) == "velmora" and home in env:
            pids.add(int(pid))
    return pids


# 1. A new user: the wizard from its first screen to a working chat with a custom server.
driver = start(ENV)
wizard = ".layer .card"
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, frame("step-0")), "the wizard's welcome", timeout=30):
    check("welcome texts", [text_of(driver, f"{frame('step-0')} .eyebrow"), text_of(driver, f"{frame('step-0')} h1"),
                            text_of(driver, ".tagline"), text_of(driver, f"{frame('step-0')} .lead"),
                            text_of(driver, "button.big")],
          ["WELCOME", "Welcome to Velmora", "The pulse that remembers you.",
           "A companion that remembers your life - not a chatbot, a friend who gets to know you over time.",
           "Get Started"])
    check("welcome has no footer", driver.find_elements(By.CSS_SELECTOR, f"{wizard} footer"), [])
    check("one dot active", len(driver.find_elements(By.CSS_SELECTOR, ".dot.active")), 1)
    shot(driver, "01-wizard-welcome")
    check("the wizard holds the focus", driver.execute_script(
        "return !!document.activeElement.closest('.layer') && !!document.querySelector('nav.topnav').closest('[inert]')"),
          True)
    axe(driver, "the wizard's welcome")
    # The settings shortcut leaves the wizard alone: no panel beneath it takes its keyboard.
    ActionChains(driver).key_down(Keys.CONTROL).send_keys(",").key_up(Keys.CONTROL).perform()
    run_async(driver, "await new Promise((r) => setTimeout(r, 500)); return true;")
    check("Ctrl+, over the wizard opens no panel and leaves it the focus", driver.execute_script(
        "return [document.querySelectorAll('.control-panel.open').length, !!document.activeElement.closest('.layer'),"
        " !!document.querySelector('.layer').closest('[inert]')]"), [0, True, False])
    driver.find_element(By.CSS_SELECTOR, "button.big").click()

    wait_for(driver, lambda d: frame_shown(d, "step-1"), "step 2")
    check("step 2 takes the focus on its first field", focused(driver, ".frame input[name=companionName]"), True)
    check("names step", [text_of(driver, ".frame .eyebrow"), text_of(driver, ".frame h1"), text_of(driver, ".frame .lead")],
          ["STEP 2", "What should I call myself?",
           "Give your companion a name. If you want, tell it what to call you too."])
    check("names fields", [texts(driver, ".frame .field span"),
                           [e.get_attribute("placeholder") for e in driver.find_elements(By.CSS_SELECTOR, ".frame input")]],
          [["Companion name", "Your name"], ["Zudiz", "Optional"]])
    name = driver.find_element(By.CSS_SELECTOR, ".frame input[name=companionName]")
    replace_text(name, "   ")
    click_text(driver, f"{wizard} footer button", "Next")
    check("a blank name stays", [bool(driver.find_elements(By.CSS_SELECTOR, frame("step-1"))), notice(driver)],
          [True, "Your companion needs a name before we keep going."])
    shot(driver, "02-wizard-name-needed")
    replace_text(name, "Nova")
    driver.find_element(By.CSS_SELECTOR, ".frame input[name=userName]").send_keys("Sam")
    shot(driver, "03-wizard-names")
    # Enter in a name field moves on as "Next" does.
    driver.find_element(By.CSS_SELECTOR, ".frame input[name=userName]").send_keys(Keys.ENTER)

    wait_for(driver, lambda d: frame_shown(d, "step-2"), "step 3")
    check("step 3 takes the focus on its first tile", focused(driver, ".frame .tile"), True)
    check("personality step", [text_of(driver, ".frame .eyebrow"), text_of(driver, ".frame h1"),
                               texts(driver, ".tile strong"), len(driver.find_elements(By.CSS_SELECTOR, ".dot.active"))],
          ["STEP 3", "Pick my personality", ["The Steady One", "The Spark", "The Sage", "The Buddy"], 3])
    click_text(driver, ".tile strong", "The Spark")
    check("the chosen template is marked", text_of(driver, ".tile.selected strong"), "The Spark")
    shot(driver, "04-wizard-personality")
    click_text(driver, f"{wizard} footer button", "Next")

    wait_for(driver, lambda d: frame_shown(d, "step-3"), "step 4")
    check("step 4 takes the focus on its first path card", focused(driver, ".frame .path"), True)
    check("provider step", [text_of(driver, ".frame .eyebrow"), text_of(driver, ".frame h1"), text_of(driver, ".frame > .lead")],
          ["STEP 4", "Choose your provider",
           "Use ChatGPT via Codex or enter an API key manually. Both are first-class setup paths."])
    check("path cards", [[e.text for e in p.find_elements(By.CSS_SELECTOR, ".badge, strong, .desc")]
                         for p in driver.find_elements(By.CSS_SELECTOR, ".path")],
          [["ChatGPT", "ChatGPT via Codex", "Sign in with your ChatGPT account using the device flow."],
           ["API Key", "Enter an API key manually", "OpenAI, Anthropic, or any compatible endpoint."]])
    check("the ChatGPT path first", [text_of(driver, ".path.selected strong"), text_of(driver, ".frame .panel .desc"),
                                     text_of(driver, ".frame .panel button")],
          ["ChatGPT via Codex", "Sign in with your ChatGPT account to use Codex without copying an API key.",
           "Sign in with ChatGPT"])
    shot(driver, "05-wizard-chatgpt-path")
    axe(driver, "the wizard's provider step")
    click_text(driver, ".test-row button", "Test Connection")
    wait_for(driver, lambda d: notice(d) == "Sign in with ChatGPT first, then run the test.", "the sign-in notice")
    driver.find_elements(By.CSS_SELECTOR, ".path")[1].click()
    check("the sign-in notice goes with its path", notice(driver) or "", "")
    check("the manual path", [Select(driver.find_element(By.CSS_SELECTOR, "select[name=providerChoice]")).first_selected_option.text,
                              text_of(driver, ".panel > .desc"), text_of(driver, ".readiness"), text_of(driver, ".fine")],
          ["OpenAI Compatible", "Use your OpenAI API key.", "OpenAI Compatible needs an API key before it can connect.",
           "Provider keys live in your OS secure storage, not in the main Velmora database."])
    Select(driver.find_element(By.CSS_SELECTOR, "select[name=providerChoice]")).select_by_visible_text("Custom")
    wait_for(driver, lambda d: text_of(d, ".readiness") == "Base URL is required.", "custom empties the address")
    base = driver.find_element(By.CSS_SELECTOR, "input[name=baseUrl]")
    model = driver.find_element(By.CSS_SELECTOR, "input[name=model]")
    key = driver.find_element(By.CSS_SELECTOR, "input[name=apiKey]")
    check("custom starts empty", [base.get_attribute("value"), model.get_attribute("value"),
                                  text_of(driver, ".panel > .desc"), text_of(driver, ".readiness")],
          ["", "", "Use any OpenAI-compatible endpoint by entering its base URL and model.", "Base URL is required."])
    shot(driver, "06-wizard-custom-empty")
    base.send_keys(f"{fake}/v1")
    model.send_keys("fake-model")
    key.send_keys(custom_key)
    check("custom ready", text_of(driver, ".readiness"), "Custom (OpenAI-compatible) is ready to test.")
    # The API-key path at the window's supported sizes: the actions stay on the card, nothing scrolls.
    original = driver.execute_script("return [outerWidth, outerHeight]")
    for width, height in ((1280, 800), (960, 680)):
        if window_size(driver, width, height):
            check(f"the API-key path fits at {width} x {height}", driver.execute_script(WIZARD_FITS),
                  {"scrolls": False, "buttons": 3, "inside": True})
            shot(driver, f"06b-wizard-api-key-{width}x{height}")
    driver.set_window_rect(width=original[0], height=original[1])

    # A switch whose save cannot be written keeps the provider, its fields and the typed key.
    shutil.move(data_dir, data_dir + ".away")
    Select(driver.find_element(By.CSS_SELECTOR, "select[name=providerChoice]")).select_by_visible_text("Anthropic")
    wait_for(driver, lambda d: notice(d) == "Could not switch providers.", "the failed switch's notice")
    shutil.move(data_dir + ".away", data_dir)
    check("the failed switch kept everything",
          [Select(driver.find_element(By.CSS_SELECTOR, "select[name=providerChoice]")).first_selected_option.text,
           base.get_attribute("value"), model.get_attribute("value"), key.get_attribute("value"),
           text_of(driver, ".readiness")],
          # No "ready to test" line beside the failure's notice.
          ["Custom", f"{fake}/v1", "fake-model", custom_key, None])
    shot(driver, "07-wizard-switch-failed")

    fake_call("POST", "/__reset")
    click_text(driver, ".test-row button", "Test Connection")
    wait_for(driver, lambda d: notice(d) == "Custom (OpenAI-compatible) connected.", "the connection test")
    shot(driver, "08-wizard-tested")
    wait_for(driver, lambda d: frame_shown(d, "step-4"), "step 5 after the test", timeout=10)
    # The test's button went with its step; the step's main button has the focus.
    wait_for(driver, lambda d: focused(d, ".layer footer button.primary"), "the focus on the last step")
    check("the automatic move after the test leaves the focus on the main button",
          [focused(driver, ".layer footer button.primary"), text_of(driver, ".layer footer button.primary")],
          [True, "Start Chatting"])
    check("ready step", [text_of(driver, ".frame .eyebrow"), text_of(driver, ".frame h1"), text_of(driver, ".frame .lead"),
                         texts(driver, f"{wizard} footer button")],
          ["STEP 5", "Ready to begin", "Everything is in place. Start chatting with Nova.",
           ["Back", "I'll set this up later", "Start Chatting"]])
    shot(driver, "09-wizard-ready")
    # The completion screen stays up for a moment only, which a loaded machine's polls can miss:
    # the page notes what it showed as soon as the old frame has gone.
    driver.execute_script(COMPLETION_WATCH, wizard)
    click_text(driver, f"{wizard} footer button", "Start Chatting")
    seen_completion = wait_for(driver, lambda d: d.execute_script("return window.__completion"), "the completion screen")
    check("completion", seen_completion, ["N", "Meet Nova", "Your companion is ready. Say hello.", 0])
    if frame_shown(driver, "completion"):
        shot(driver, "10-wizard-complete")
    wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, wizard) and main_shell(d), "the chat after setup")
    shot(driver, "11-chat-after-setup")

    check("the key is in the keyring", keyring("provider:custom"), custom_key)
    with open(database, "rb") as f:
        check("the key is not in the database", custom_key.encode() in f.read(), False)
    wait_for(driver, lambda d: json.loads(settings_rows().get("stt_chain", "[]")), "the chains saved")
    rows = settings_rows()
    check("setup saved", [rows.get("provider"), rows.get("base_url"), rows.get("model"), rows.get("setup_complete")],
          ["custom", f"{fake}/v1", "fake-model", "true"])
    check("the speech chains are seeded", [json.loads(rows.get("tts_chain", "[]"))[0]["providerId"],
                                           json.loads(rows.get("stt_chain", "[]"))[0]["providerId"]],
          ["openai", "openai_whisper"])

    # A turn goes to the custom server with its key, and nowhere else. The new conversation's
    # greeting is a model call of its own: the queued reply is for the turn, so it waits for that.
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '.row[data-role="assistant"]'), "the greeting")
    wait_for(driver, lambda d: "Text only" in texts(d, ".session-card .chip"), "the text-only chip")
    axe(driver, "the chat with a text-only model")
    fake_call("POST", "/__reply", {"text": "Hi Sam, Nova here."})
    reply = run_async(driver, """
        const h = await window.__VELMORA__.invoke('get_history', {});
        const id = h.conversations[0].id;
        const r = await window.__VELMORA__.invoke('send_message',
          {request: {conversationId: id, content: 'Hello there', attachmentIds: [], thinkingLevel: 'off'}});
        return r.message.content;""")
    check("a reply from the custom server", reply, "Hi Sam, Nova here.")
    chats = [r for r in fake_call("GET", "/__requests") if r["path"].endswith("/chat/completions")]
    check("the turn reached the custom server with its key",
          [bool(chats), chats[-1]["authorization"] if chats else None, chats[-1]["body"].get("model") if chats else None],
          [True, f"Bearer {custom_key}", "fake-model"])
    check("no resource failed under the policy", run_async(driver, RESOURCES), [])
stop(driver)
check("no request to any other host", outside, [])

# Memory the companion has, written while the app is closed.
with sqlite3.connect(database) as db:
    db.execute("INSERT INTO episodes (id, summary, importance, created_at) VALUES "
               "('ep1', 'Sam moved to Lisbon last spring and loves the light there', 5, '2026-03-02 15:07:00')")
    db.execute("INSERT INTO episodes (id, summary, importance, created_at) VALUES "
               "('ep2', 'Sam is training for a half marathon', 3, '2026-03-03 09:15:00')")
    db.execute("INSERT INTO semantic_facts (id, fact_key, fact_value, confidence) VALUES ('f1', 'city', 'Lisbon', 0.876)")
    db.execute("INSERT INTO procedural_preferences (id, preference_key, preference_value, strength) "
               "VALUES ('p1', 'tone', 'Short answers in the morning', 0.6)")
    db.execute("INSERT INTO relationship_events (id, event_type, summary, emotional_intensity) "
               "VALUES ('r1', 'milestone', 'Shared the first race result', 0.9)")

# 2. After a restart: the panel's sections, memory, voice and the export.
driver = start(ENV)
driver.execute_script(AUDIO_WATCH)
if wait_for(driver, main_shell, "main shell after the restart", timeout=30):
    check("no wizard once set up", driver.find_elements(By.CSS_SELECTOR, wizard), [])
    check("the key never reaches the page", custom_key in driver.page_source, False)
    driver.find_element(By.CSS_SELECTOR, "button.settings").click()
    # The modal fades in; its texts read as empty until it shows.
    wait_for(driver, lambda d: text_of(d, ".side h2") == "Control Panel", "the settings panel")
    check("panel frame", [text_of(driver, ".side .eyebrow"), text_of(driver, ".side h2"), texts(driver, "nav .nav-item"),
                          text_of(driver, ".nav-item.active")],
          ["SETTINGS", "Control Panel",
           ["Account", "Companion", "AI Providers", "Memory", "Interface", "Voice", "Privacy", "About"], "Companion"])
    check("companion section", section_texts(driver) + [text_of(driver, ".card h4"), text_of(driver, ".open-link"),
                                                        texts(driver, ".section .field span")],
          ["Companion", "Identity editing now lives in the dedicated Agent Profile page.", "Agent Profile",
           "Open Agent Profile", ["Your name"]])
    shot(driver, "12-panel-companion")
    axe(driver, "the settings panel")
    # The panel holds the keyboard: focus inside, Tab and Shift+Tab stay, Escape closes, focus returns.
    inside = "return !!document.activeElement.closest('.control-panel .modal')"
    check("panel: the focus moves in", driver.execute_script(inside), True)
    strayed = 0
    for i in range(40):
        driver.switch_to.active_element.send_keys(Keys.SHIFT, Keys.TAB) if i % 4 == 3 else \
            driver.switch_to.active_element.send_keys(Keys.TAB)
        strayed += 0 if driver.execute_script(inside) else 1
    check("panel: 40 Tab presses stay inside", strayed, 0)
    driver.switch_to.active_element.send_keys(Keys.ESCAPE)
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".control-panel:not(.open)"), "panel: Escape closes")
    check("panel: the focus returns to Settings", driver.execute_script(
        "return document.activeElement.matches('button.settings')"), True)
    driver.find_element(By.CSS_SELECTOR, "button.settings").click()
    wait_for(driver, lambda d: d.execute_script(inside), "panel: open again")

    open_section(driver, "account")
    wait_for(driver, lambda d: text_of(d, ".section .card .hint"), "the account section")
    check("account section without an account service", [text_of(driver, ".section h3"), text_of(driver, ".section .card .hint"),
                                                         texts(driver, ".section button")],
          ["Account", "This build has no account service.", []])
    shot(driver, "13-panel-account")

    open_section(driver, "provider")
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".cards .entry"), "the provider chain")
    check("providers section", section_texts(driver) + [text_of(driver, ".section .chip"), text_of(driver, ".chatgpt strong"),
                                                        text_of(driver, ".chatgpt .hint"), texts(driver, ".cards .entry .name")],
          ["AI Providers",
           "Configure and prioritize your model providers. The first enabled provider is used; if it fails, the next is tried.",
           "Primary: Custom (OpenAI-compatible) — fake-model", "ChatGPT (Codex)", "Sign in to use your ChatGPT subscription",
           ["Custom (OpenAI-compatible)"]])
    driver.find_element(By.CSS_SELECTOR, ".cards .entry .info").click()
    fake_call("POST", "/__reset")
    click_text(driver, ".cards .entry .details button", "Test Connection")
    wait_for(driver, lambda d: notice(d) == "Custom (OpenAI-compatible) connected.", "the card's connection test")
    check("the card's key field starts empty", driver.find_element(By.CSS_SELECTOR, ".details input[type=password]").get_attribute("value"), "")
    shot(driver, "14-panel-providers")
    axe(driver, "the providers section")
    # A card added to sign in with a key none is stored for says so, as a keyless card does.
    click_text(driver, ".section button.dashed", "+ Add Provider")
    Select(driver.find_element(By.CSS_SELECTOR, ".add-form select")).select_by_visible_text("Anthropic")
    click_text(driver, ".add-form button", "Add")
    wait_for(driver, lambda d: len(d.execute_script(CARD_MARKS)) == 2 and d.execute_script(CARD_MARKS)[1][1] == "No key",
             "the added card's mark")
    check("a card whose key is not stored reads \"No key\"; the one with its key reads \"API Key\"",
          driver.execute_script(CARD_MARKS), [["Custom (OpenAI-compatible)", "API Key"], ["Anthropic", "No key"]])
    providers_size = driver.execute_script("return [outerWidth, outerHeight]")
    for width, height in ((1280, 800), (960, 680)):
        if window_size(driver, width, height):
            driver.execute_script("document.querySelectorAll('.cards .entry')[1].scrollIntoView({block: 'nearest'})")
            shot(driver, f"14a-panel-providers-no-key-{width}x{height}")
    driver.set_window_rect(width=providers_size[0], height=providers_size[1])
    driver.find_elements(By.CSS_SELECTOR, ".cards .entry button.remove")[1].click()
    wait_for(driver, lambda d: len(d.execute_script(CARD_MARKS)) == 1, "the added card removed")

    open_section(driver, "interface")
    check("interface section", section_texts(driver) + [texts(driver, ".toggle strong")],
          ["Interface", "Tune what metadata appears in the chat header.", ["Show session details", "Show context bar"]])
    shot(driver, "15-panel-interface")

    open_section(driver, "memory")
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".items[data-list=episodes] li"), "the memory browser")
    check("memory section", section_texts(driver) + [texts(driver, ".card h4"), text_of(driver, ".stats")],
          ["Memory", "Control what your companion learns, inspect memory categories, and manage retention.",
           ["Memory stats", "Relationship state", "Memory browser", "Memory controls"],
           "📝 Episodes: 2 • 🧠 Facts: 1 • 💡 Preferences: 1 • 💛 Moments: 1"])
    check("meters", texts(driver, ".meter-label"), ["Trust", "Warmth", "Attachment"])
    check("episodes, most important first", texts(driver, ".items[data-list=episodes] .text"),
          ["Sam moved to Lisbon last spring and loves the light there", "Sam is training for a half marathon"])
    click_text(driver, ".tab", "Facts")
    check("a fact with its confidence", [text_of(driver, ".items[data-list=facts] .text"), text_of(driver, ".items .badge")],
          ["city: Lisbon", "88%"])
    shot(driver, "16-panel-memory")
    search = driver.find_element(By.CSS_SELECTOR, "input[name=memorySearch]")
    search.send_keys("lisbon")
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".items[data-list=results] li"), "search results")
    check("search finds the episode and the fact", texts(driver, ".items[data-list=results] .text"),
          ["Sam moved to Lisbon last spring and loves the light there", "city: Lisbon"])
    shot(driver, "17-panel-memory-search")
    search.send_keys(Keys.CONTROL, "a")
    search.send_keys(Keys.BACKSPACE)
    click_text(driver, ".tab", "Episodes")
    driver.find_elements(By.CSS_SELECTOR, ".items[data-list=episodes] .delete")[1].click()
    wait_for(driver, lambda d: count(d, ".items[data-list=episodes] li") == 1, "the deletion")
    wait_for(driver, lambda d: focused(d, ".items[data-list=episodes] .delete"), "the focus after the deletion")
    check("after a deletion the row left has the focus", focused(driver, ".items[data-list=episodes] .delete"), True)
    check("one episode left", [texts(driver, ".items[data-list=episodes] .text"), text_of(driver, ".stats")],
          [["Sam moved to Lisbon last spring and loves the light there"],
           "📝 Episodes: 1 • 🧠 Facts: 1 • 💡 Preferences: 1 • 💛 Moments: 1"])
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        check("deleted in the database", db.execute("SELECT id FROM episodes ORDER BY id").fetchall(), [("ep1",)])
    shot(driver, "18-panel-memory-deleted")
    click_text(driver, ".section .buttons button", "Clear all memories")
    if e2e_support.confirmation(driver, "the clear confirmation"):
        e2e_support.answer_confirmation(driver, "Clear all memories")
    wait_for(driver, lambda d: text_of(d, ".section > p.hint[role=status]") == "All memories cleared.", "the clear")
    check("after clearing, its button keeps the focus",
          [count(driver, ".items li"), focused(driver, ".section .buttons button.danger")], [0, True])

    open_section(driver, "voice")
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".voice-tile"), "the voice tiles")
    check("voice section", section_texts(driver) + [texts(driver, ".section h4"), texts(driver, ".cards .entry .name"),
                                                    texts(driver, ".voice-tile .pick"),
                                                    text_of(driver, ".voice-tile.selected")],
          ["Voice", "Configure text-to-speech and speech-to-text providers with fallback priority.",
           ["Text-to-Speech", "Playback", "Speech-to-Text"], ["OpenAI TTS", "OpenAI Whisper"],
           ["Alloy", "Echo", "Nova", "Shimmer", "Onyx", "Fable"], "Alloy ▶"])
    driver.find_elements(By.CSS_SELECTOR, ".cards .entry .info")[0].click()
    voice_field = [e for e in driver.find_elements(By.CSS_SELECTOR, ".details label") if e.text.startswith("Voice")]
    check("the voice field shows", len(voice_field), 1)
    check("speech cards without a key say so", driver.execute_script(CARD_MARKS),
          [["OpenAI TTS", "No key"], ["OpenAI Whisper", "No key"]])
    driver.find_element(By.CSS_SELECTOR, ".details input[type=password]").send_keys(tts_key)
    click_text(driver, ".details button", "Save")
    wait_for(driver, lambda d: notice(d) == "API key saved.", "the speech key saved")
    check("the key's notice stands beside the card that saved it", driver.execute_script(
        "return document.querySelector('.section .notice').previousElementSibling.dataset.provider"), "OpenAI TTS")
    wait_for(driver, lambda d: d.execute_script(CARD_MARKS)[0] == ["OpenAI TTS", ""], "the mark gone with the key")
    check("the saved key takes its card's mark away", driver.execute_script(CARD_MARKS),
          [["OpenAI TTS", ""], ["OpenAI Whisper", "No key"]])
    shot(driver, "19a-panel-voice-key-saved")
    voice_size = driver.execute_script("return [outerWidth, outerHeight]")
    if window_size(driver, 960, 680):
        shot(driver, "19a-panel-voice-key-saved-960x680")
    driver.set_window_rect(width=voice_size[0], height=voice_size[1])
    check("the speech key is in the keyring", keyring("provider:tts-openai"), tts_key)
    fake_call("POST", "/__reset")
    played = driver.execute_script("return window.__played")
    driver.find_element(By.CSS_SELECTOR, ".voice-tile[data-voice=nova] .play").click()
    wait_for(driver, lambda d: d.execute_script("return window.__played") == played + 1, "the sample played")
    speech = [r for r in fake_call("GET", "/__requests") if r["path"].endswith("/audio/speech")]
    check("the sample asked for Nova with the speech key",
          [len(speech), speech[0]["body"].get("voice") if speech else None, speech[0]["authorization"] if speech else None],
          [1, "nova", f"Bearer {tts_key}"])
    check("a sample does not select its tile", text_of(driver, ".voice-tile.selected .pick"), "Alloy")
    shot(driver, "19-panel-voice")
    axe(driver, "the voice section")
    wait_for(driver, lambda d: text_of(d, ".voice-tile[data-voice=nova] .play") == "▶", "the sample ended")
    # A second card, moved up and back: the focus stays on the moved card's buttons.
    click_text(driver, ".section button.dashed", "+ Add TTS Provider")
    Select(driver.find_element(By.CSS_SELECTOR, ".add-form select")).select_by_visible_text("Browser (System)")
    click_text(driver, ".add-form button", "Add")
    wait_for(driver, lambda d: texts(d, ".cards .entry .name")[:2] == ["OpenAI TTS", "Browser (System)"], "the second card")
    driver.find_elements(By.CSS_SELECTOR, ".section .cards")[0].find_elements(By.CSS_SELECTOR, "[data-move=up]")[1].click()
    wait_for(driver, lambda d: texts(d, ".cards .entry .name")[:2] == ["Browser (System)", "OpenAI TTS"], "the card moved up")
    check("a card moved to the top keeps the focus on its other move button",
          focused(driver, ".cards .entry[data-provider='Browser (System)'] [data-move=down]"), True)
    driver.switch_to.active_element.send_keys(Keys.ENTER)
    wait_for(driver, lambda d: texts(d, ".cards .entry .name")[:2] == ["OpenAI TTS", "Browser (System)"], "the card moved back")
    check("a card moved to the end by the keyboard keeps the focus on its card",
          focused(driver, ".cards .entry[data-provider='Browser (System)'] [data-move=up]"), True)
    # The moved card slides into place: a click before it rests can land beside its button.
    e2e_support.animations_done(driver, "the moved card at rest")
    driver.find_element(By.CSS_SELECTOR, ".cards .entry[data-provider='Browser (System)'] .remove").click()
    wait_for(driver, lambda d: texts(d, ".cards .entry .name") == ["OpenAI TTS", "OpenAI Whisper"], "the card removed")

    open_section(driver, "privacy")
    wait_for(driver, lambda d: text_of(d, ".path") not in (None, "Loading..."), "the data folder")
    check("privacy section", section_texts(driver) + [texts(driver, ".card h4"), text_of(driver, ".path"),
                                                      texts(driver, ".section .buttons button")],
          ["Privacy", "Manage your local data export and deletion controls.", ["App data directory", "Desktop behavior"],
           data_dir, ["Open folder", "Export all data", "Delete everything"]])
    exported = os.path.join(work, "export.json")
    driver.execute_script("window.webkit.messageHandlers.velmoraTest.postMessage({hook: 'save_answer', path: arguments[0]});",
                          exported)
    click_text(driver, ".section .buttons button", "Export all data")
    wait_for(driver, lambda d: notice(d) == f"Export complete. Saved to {exported}", "the export", timeout=30)
    expected = run_async(driver, "return await window.__VELMORA__.invoke('export_all_data', {});")
    try:
        with open(exported) as f:
            written = json.load(f)
    except OSError as e:
        written = str(e)
    if isinstance(written, dict) and isinstance(expected, dict):
        written.pop("exported_at", None)
        expected.pop("exported_at", None)
    check("the saved file is the export", written, expected)
    check("no key in the export", custom_key in json.dumps(written), False)
    shot(driver, "20-panel-privacy-exported")

    open_section(driver, "about")
    wait_for(driver, lambda d: text_of(d, ".about .value") not in (None, "Version Loading..."), "the version")
    check("about section", [text_of(driver, ".about h3"), text_of(driver, ".about .hint"),
                            text_of(driver, ".about .value").startswith("Version ")],
          ["Velmora", "The pulse that remembers you.", True])
    shot(driver, "21-panel-about")
    check("no resource failed under the policy", run_async(driver, RESOURCES), [])

    # The profile page: edited, saved by its own autosave.
    driver.find_element(By.CSS_SELECTOR, ".control-panel .close").click()
    driver.find_element(By.CSS_SELECTOR, "a.profile").click()
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".preview .name"), "the profile page")
    check("profile page", [text_of(driver, ".bar .eyebrow"), text_of(driver, ".bar h1"), text_of(driver, ".bar button"),
                           driver.title, text_of(driver, ".preview .name"), texts(driver, ".editor .head h3"),
                           text_of(driver, ".pill")],
          ["AGENT PROFILE", "Shape your companion", "Close profile", "Agent Profile • Velmora", "Nova",
           ["Who your companion is", "Tune the feel", "Voice and proactive tone", "Pictures in the chat",
            "Texture without clutter"],
           "Live profile preview"])
    shot(driver, "22-profile")
    axe(driver, "the profile page")
    # An uploaded avatar through the open dialog's stand-in, then a preset over it.
    picture = os.path.join(work, "me.png")
    with open(picture, "wb") as f:
        f.write(tiny_png())
    driver.execute_script("window.webkit.messageHandlers.velmoraTest.postMessage({hook: 'open_answer', answer: arguments[0]});",
                          picture)
    click_text(driver, ".head button", "Upload avatar")
    wait_for(driver, lambda d: (d.find_element(By.CSS_SELECTOR, ".preview .avatar").get_attribute("src") or "")
             .startswith("data:image/png"), "the uploaded avatar")
    check("no preset marked for an upload", count(driver, ".avatar-card.selected"), 0)
    wait_for(driver, lambda d: settings_rows().get("avatar_source") == "upload", "the upload saved")
    shot(driver, "23-profile-uploaded-avatar")
    bio = driver.find_element(By.CSS_SELECTOR, "textarea[name=profileBio]")
    replace_text(bio, "Nova runs at dawn and remembers every finish line.")
    driver.find_element(By.CSS_SELECTOR, ".avatar-card[data-preset=harbor-bloom]").click()
    wait_for(driver, lambda d: settings_rows().get("avatar_preset_id") == "harbor-bloom", "the profile autosave")
    wait_for(driver, lambda d: text_of(d, ".pill") == "Saved", "the save pill")
    check("the preview follows", [text_of(driver, ".preview .bio"), text_of(driver, ".avatar-card.selected strong")],
          ["Nova runs at dawn and remembers every finish line.", "Harbor Bloom"])
    rows = settings_rows()
    check("the profile is stored", [rows.get("profile_bio"), rows.get("avatar_source"), rows.get("avatar_preset_id"),
                                    os.path.isfile(rows.get("avatar_local_path", ""))],
          ["Nova runs at dawn and remembers every finish line.", "preset", "harbor-bloom", True])
    shot(driver, "24-profile-saved")
    # An edit and at once back to the chat: the edit reaches the database before the chat reads
    # the settings, so a save the chat makes later (closing its panel) keeps it.
    replace_text(bio, "Nova keeps every finish line.")
    click_text(driver, ".bar button", "Close profile")
    if wait_for(driver, main_shell, "the chat after the profile"):
        before = settings_rows().get("show_context_bar")
        driver.find_element(By.CSS_SELECTOR, "button.settings").click()
        open_section(driver, "interface")
        toggle = wait_for(driver, lambda d: [e for e in d.find_elements(By.CSS_SELECTOR, ".section label.toggle")
                                             if "Show context bar" in e.text], "the context bar toggle")
        if toggle:
            # A click while the panel still slides in can land beside the switch: wait for it to
            # rest, and for the switch to have turned before the panel closes.
            e2e_support.animations_done(driver, "the panel at rest")
            switch = toggle[0].find_element(By.CSS_SELECTOR, "input")
            was = switch.is_selected()
            switch.click()
            wait_for(driver, lambda d: switch.is_selected() != was, "the context bar switch turned")
            driver.find_element(By.CSS_SELECTOR, ".control-panel .close").click()
            wait_for(driver, lambda d: settings_rows().get("show_context_bar") not in (None, before), "the panel's save on close")
            check("leaving the profile at once: a later save keeps its edit", settings_rows().get("profile_bio"),
                  "Nova keeps every finish line.")
stop(driver)
check("still no request to any other host", outside, [])

# Memory again, for the last run's deletion to find (the memory was cleared above).
with sqlite3.connect(database) as db:
    db.execute("INSERT INTO episodes (id, summary, importance, created_at) VALUES "
               "('ep3', 'Sam ran the half marathon', 4, '2026-04-02 10:00:00')")

# 3. The profile after a restart, then delete everything.
driver = start(ENV)
if wait_for(driver, main_shell, "main shell for the last run", timeout=30):
    go(driver, "/agent-profile")
    wait_for(driver, lambda d: text_of(d, ".preview .bio") == "Nova keeps every finish line.",
             "the profile read back")
    check("the edited profile after a restart",
          [driver.find_element(By.CSS_SELECTOR, "textarea[name=profileBio]").get_attribute("value"),
           text_of(driver, ".avatar-card.selected strong")],
          ["Nova keeps every finish line.", "Harbor Bloom"])
    shot(driver, "25-profile-after-restart")
    go(driver, "/")
    wait_for(driver, main_shell, "back to the chat")
    driver.find_element(By.CSS_SELECTOR, "button.settings").click()
    open_section(driver, "privacy")
    wait_for(driver, lambda d: "Delete everything" in texts(d, ".section .buttons button"), "the privacy section again")
    before = velmora_pids()
    # What the old database holds: the deletion must leave none of it in the one the restart makes.
    kept = old_data()
    check("there is old data to delete", all(kept.values()), True)
    click_text(driver, ".section .buttons button", "Delete everything")
    asked = e2e_support.confirmation(driver, "the confirmation")
    if asked:
        check("the confirmation", asked, {"question": "Delete all conversations and memory data? This cannot be undone.",
                                          "buttons": ["Cancel", "Delete everything"]})
        e2e_support.answer_confirmation(driver, "Delete everything")
    seen = {}

    def emptied():
        seen["data"] = old_data()
        return seen["data"] == {"conversations": 0, "episodes": 0, "settings": 0}

    wait_for(driver, lambda d: emptied(), "the old rows gone", timeout=30)
    check("none of the old rows is left", seen.get("data"), {"conversations": 0, "episodes": 0, "settings": 0})
    # The keys go after the rows, in the same command: wait for them as for the rows.
    left = lambda: [keyring("provider:custom"), keyring("provider:tts-openai")]  # noqa: E731
    wait_for(driver, lambda d: left() == ["", ""], "the keys gone", timeout=90)
    check("no key is left", left(), ["", ""])
    # The app restarts itself; the new instance is not the test's, so it is ended by its id.
    restarted = set()

    def only_the_new_instance():
        running = velmora_pids()
        restarted.clear()
        restarted.update(running - before)
        return bool(restarted) and not (before & running)

    wait_for(driver, lambda d: only_the_new_instance(), "the old instance gone, a new one running", timeout=30)
    check("the app restarted itself", len(restarted), 1)
    for pid in restarted:
        os.kill(pid, 15)
    try:
        driver.quit()
    except Exception:
        pass
    # The next start must not meet the ended instance's hold on the database.
    wait_for(driver, lambda d: not velmora_pids(), "no instance of this run left", timeout=30)
    e2e_support.fresh_driver()

driver = start(ENV)
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, frame("step-0")), "the wizard again", timeout=30):
    check("the wizard is back", text_of(driver, f"{frame('step-0')} h1"), "Welcome to Velmora")
    shot(driver, "26-wizard-after-delete")
    # Through the wizard without a provider: the last step leads with the warning, its main
    # button opens AI Providers, and no toast calls the companion ready.
    driver.execute_script("""window.__toasts = [];
      new MutationObserver(() => document.querySelectorAll('.toast').forEach((t) => {
        if (!window.__toasts.includes(t.innerText)) window.__toasts.push(t.innerText); }))
        .observe(document.body, {childList: true, subtree: true});""")
    driver.find_element(By.CSS_SELECTOR, "button.big").click()
    for step in ("step-1", "step-2", "step-3"):
        wait_for(driver, lambda d: frame_shown(d, step), step)
        if step == "step-1":
            replace_text(driver.find_element(By.CSS_SELECTOR, ".frame input[name=companionName]"), "Nova")
        click_text(driver, f"{wizard} footer button", "Next")
    if wait_for(driver, lambda d: frame_shown(d, "step-4"), "the last step without a provider"):
        check("without a provider the last step leads with the warning",
              [text_of(driver, ".frame .lead"), texts(driver, f"{wizard} footer button"),
               focused(driver, f"{wizard} footer button.primary")],
              ["No AI provider configured yet. You can set this up later in Settings.",
               ["Back", "I'll set this up later", "Open AI Providers"], True])
        shot(driver, "27-wizard-no-provider")
        last_size = driver.execute_script("return [outerWidth, outerHeight]")
        if window_size(driver, 960, 680):
            shot(driver, "27-wizard-no-provider-960x680")
        driver.set_window_rect(width=last_size[0], height=last_size[1])
        click_text(driver, f"{wizard} footer button", "Open AI Providers")
        wait_for(driver, lambda d: text_of(d, ".nav-item.active") == "AI Providers", "AI Providers after setup", timeout=10)
        check("the main button leads to AI Providers", [text_of(driver, ".nav-item.active"),
                                                         count(driver, ".control-panel.open")], ["AI Providers", 1])
        check("no toast claims readiness", [t for t in driver.execute_script("return window.__toasts")
                                            if "ready" in t], [])
        shot(driver, "28-providers-after-setup")
stop(driver)

# "OpenAI Compatible" at the user's own server: the test checks that server, the turn goes there
# with its key, and the stand-in for OpenAI's hosted API (the fake above) receives nothing.
own_server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_openai_service.py")],
                              stdout=subprocess.PIPE, text=True)
own = f"http://127.0.0.1:{own_server.stdout.readline().strip()}"
own_key = "sk-e2e-own-server-5151"


def own_call(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(own + path, data=data, method=method, headers={"content-type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        text = reply.read()
    return json.loads(text) if text else None


shutil.rmtree(data_dir)
fake_call("POST", "/__reset")
driver = start(ENV)
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, frame("step-0")), "the wizard for an own server", timeout=30):
    driver.find_element(By.CSS_SELECTOR, "button.big").click()
    for step in ("step-1", "step-2"):
        wait_for(driver, lambda d: frame_shown(d, step), step)
        if step == "step-1":
            replace_text(driver.find_element(By.CSS_SELECTOR, ".frame input[name=companionName]"), "Nova")
        click_text(driver, f"{wizard} footer button", "Next")
    wait_for(driver, lambda d: frame_shown(d, "step-3"), "the provider step")
    driver.find_elements(By.CSS_SELECTOR, ".path")[1].click()
    choice = Select(driver.find_element(By.CSS_SELECTOR, "select[name=providerChoice]"))
    check("the choice is named as the provider is", [choice.first_selected_option.text, [o.text for o in choice.options]],
          ["OpenAI Compatible", ["OpenAI Compatible", "Anthropic", "Custom"]])
    replace_text(driver.find_element(By.CSS_SELECTOR, "input[name=baseUrl]"), f"{own}/v1")
    replace_text(driver.find_element(By.CSS_SELECTOR, "input[name=model]"), "fake-model")
    driver.find_element(By.CSS_SELECTOR, "input[name=apiKey]").send_keys(own_key)
    check("ready with its one name", text_of(driver, ".readiness"), "OpenAI Compatible is ready to test.")
    click_text(driver, ".test-row button", "Test Connection")
    wait_for(driver, lambda d: notice(d) == "OpenAI Compatible connected.", "the own server's connection test")
    shot(driver, "29-wizard-openai-compatible-own-server")
    wait_for(driver, lambda d: frame_shown(d, "step-4"), "the last step after the test", timeout=10)
    click_text(driver, f"{wizard} footer button", "Start Chatting")
    wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, wizard) and main_shell(d), "the chat with an own server")
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '.row[data-role="assistant"]'), "the greeting")
    own_call("POST", "/__reply", {"text": "Hi from your own server."})
    reply = run_async(driver, """
        const h = await window.__VELMORA__.invoke('get_history', {});
        const r = await window.__VELMORA__.invoke('send_message',
          {request: {conversationId: h.conversations[0].id, content: 'Hello there', attachmentIds: [], thinkingLevel: 'off'}});
        return r.message.content;""")
    check("the reply comes from the server the user named", reply, "Hi from your own server.")
    seen = own_call("GET", "/__requests")
    check("the test and the turn reached the own server with its key",
          [sorted({r["path"].removeprefix("/v1") for r in seen} & {"/models", "/chat/completions"}),
           sorted({r["authorization"] for r in seen})],
          [["/chat/completions", "/models"], [f"Bearer {own_key}"]])
    hosted = fake_call("GET", "/__requests")
    check("the hosted service received no request and no key",
          [[r["path"] for r in hosted], [r for r in hosted if own_key in json.dumps(r)]], [[], []])
    stop(driver)
own_server.terminate()
own_server.wait(timeout=10)
check("no request to any other host at the end", outside, [])
e2e_support.finish()
