#!/usr/bin/env python3
"""The chat page end to end in the real window, as a new user meets it, against a loopback
OpenAI-compatible fake (chat completions, speech, transcription, embeddings).

Usage: e2e_chat.py <app-wrapper> <work-dir> <screenshot-dir> <driver-port> <openai-port>"""
import json
import os
import re
import sqlite3
import struct
import sys
import urllib.request
import zlib

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.keys import Keys

import e2e_support
from e2e_support import (RESOURCES, animations_done, answer_confirmation, axe, check, confirmation, go, main_shell,
                         run_async, shot, start, stop, text_of, wait_for)

wrapper, work, shots, driver_port, openai_port = sys.argv[1:]
e2e_support.setup(wrapper, work, shots, driver_port)
database = e2e_support.database
fake = f"http://127.0.0.1:{openai_port}"
NAME = "Ada"
MODEL = "fake-vision-model"


def control(path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(fake + path, data=data, method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read())


def requests_to(path):
    return [r for r in control("/__requests") if r["path"] == path]


def texts(driver, css):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, css)]


# Text cut with an ellipsis reads as empty through WebDriver's rendered text; its content is meant.
def content(driver, css):
    return [e.get_attribute("textContent").strip() for e in driver.find_elements(By.CSS_SELECTOR, css)]


def png_file(path, width=320, height=200):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    # A sunset of sorts: orange fading to violet from top to bottom.
    rows = b"".join(b"\x00" + bytes((230 - y // 2, 120 - y // 4, 60 + y // 2)) * width for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def token_text(tokens, limit):
    used = f"{tokens / 1000:.1f}k" if tokens >= 1000 else str(tokens)
    whole = f"{round(limit / 1_000_000)}M" if limit >= 1_000_000 else f"{round(limit / 1000)}k"
    return f"{used} / {whole}"


def open_profile(driver, what):
    # The profile page arms its autosave once its own start answered, and an edit made before that
    # is lost: its start is waited for, seen as the self-description stored just before. The chat
    # page left for it writes a save it still had pending (its start writes back what it read),
    # and that save can land after this write and put the earlier text back. Then the text is
    # stored again and the page read anew: nothing is pending any more.
    stored = f"Read by the profile page at its start ({what})."

    def stored_bio():
        return scalar("SELECT value FROM profile WHERE key = 'profile_bio'")

    def start_answered(d):
        if text_of(d, ".preview .bio") == stored:
            return "answered"
        return "written over" if stored_bio() != stored else None

    store_setting("profile_bio", stored)
    go(driver, "/agent-profile")
    outcome = wait_for(driver, start_answered, f"{what}: the profile page's start answered")
    if outcome == "written over":
        store_setting("profile_bio", stored)
        driver.refresh()
        outcome = wait_for(driver, lambda d: text_of(d, ".preview .bio") == stored,
                           f"{what}: the profile page's start answered, read anew")
    if not outcome:
        # Tells a slow answer from a stored value written over meanwhile.
        print(f"note: {what}: the page shows {text_of(driver, '.preview .bio')!r} at"
              f" {driver.execute_script('return location.pathname')!r}; stored:"
              f" {stored_bio()!r}")
    return outcome


# A settings row written behind the app's back, as the interface stores it.
def store_setting(key, value):
    with sqlite3.connect(database) as db:
        db.execute("INSERT INTO profile (key, value, category, updated_at) VALUES (?, ?, 'settings', datetime('now'))"
                   " ON CONFLICT(key) DO UPDATE SET value = excluded.value, category = 'settings'", (key, value))


def scalar(sql, *args):
    db = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
    try:
        return db.execute(sql, args).fetchone()[0]
    finally:
        db.close()


def count(driver, css):
    return driver.execute_script("return document.querySelectorAll(arguments[0]).length", css)


def shots_at_sizes(driver, name):
    # The state at the window's size, then at its smallest (960 x 680), then back.
    shot(driver, name)
    size = driver.execute_script("return [outerWidth, outerHeight]")
    try:
        driver.set_window_rect(width=960, height=680)
        if wait_for(driver, lambda d: d.execute_script("return innerWidth") == 960, f"{name}: the small window"):
            shot(driver, name + "-960x680")
        driver.set_window_rect(width=size[0], height=size[1])
        wait_for(driver, lambda d: d.execute_script("return outerWidth") == size[0], f"{name}: the window again")
    except WebDriverException as e:
        print(f"note: {name}: no second size ({str(e).splitlines()[0]})")


def hook(driver, message):
    driver.execute_script("window.webkit.messageHandlers.velmoraTest.postMessage(arguments[0]);", message)


# Every "context-update" the page receives, as the shell delivers it.
LISTEN_CONTEXT = """
window.__e2e.context = [];
await window.__VELMORA__.listen('context-update', (e) => window.__e2e.context.push(e.payload),
                                {target: {kind: 'Any'}});
return true;"""

def web_process_variable(name):
    # The WebKit web processes of this run: their HOME is this run's home.
    home = f"HOME={work}/home".encode()
    found = []
    for pid in os.listdir("/proc"):
        try:
            if not pid.isdigit() or os.path.basename(os.readlink(f"/proc/{pid}/exe")) != "WebKitWebProcess":
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if home in env:
            found += [e.split(b"=", 1)[1].decode() for e in env if e.startswith(name.encode() + b"=")] or [None]
    return found


# 1. First start: the database and the keys the speech services need (the chat provider is a
# local one without a key). The setup wizard shows over a new user's page; it is not this test's.
driver = start({})
wait_for(driver, lambda d: d.execute_script("return !!window.__VELMORA__"), "bridge")
# Xvfb's GL is Mesa's software renderer: the window asks WebKit for its CPU rasteriser.
check("software GL: the page is rasterised on the CPU", web_process_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), ["1"])
check("speech key stored", run_async(driver, "await window.__VELMORA__.invoke('save_chain_api_key',"
                                             " {provider: 'tts-openai', key: 'sk-fake'}); return true;"), True)
check("whisper key stored", run_async(driver, "await window.__VELMORA__.invoke('save_whisper_key',"
                                              " {key: 'sk-fake'}); return true;"), True)
# The first start's settings reach the database before the app is stopped and the rows below go in.
def first_settings():
    try:
        return "companion_name" in e2e_support.settings_rows()
    except sqlite3.Error:
        return False


wait_for(driver, lambda d: first_settings(), "the first start's settings stored")
stop(driver)

# The settings a finished setup leaves: an OpenAI-compatible local provider at the fake, OpenAI
# speech and Whisper (their hosted base is the fake too), auto-play on.
base = f"{fake}/v1"
rows = {
    "companion_name": NAME, "provider": "lmstudio", "model": MODEL, "base_url": base, "setup_complete": "true",
    "llm_chain": json.dumps([{"id": "l1", "providerId": "lmstudio", "label": "LM Studio", "model": MODEL,
                              "baseUrl": base, "authMethod": "none", "enabled": True}]),
    "tts_provider": "openai", "tts_voice": "alloy", "auto_play": "true",
    "tts_chain": json.dumps([{"id": "t1", "providerId": "openai", "label": "OpenAI TTS", "voice": "alloy",
                              "enabled": True}]),
    "stt_provider": "openai_whisper",
    "stt_chain": json.dumps([{"id": "s1", "providerId": "openai_whisper", "label": "Whisper", "enabled": True}]),
    "show_session_details": "true", "show_context_bar": "true", "memory_enabled": "true",
}
for key, value in rows.items():
    store_setting(key, value)

picture = os.path.join(work, "sunset.png")
png_file(picture)
control("/__reset", {})

driver = start({"VELMORA_TEST_HOSTED_BASES": f"openai_api={base}", "VELMORA_SHELL_TEST_HOOKS": "1"})
if not wait_for(driver, main_shell, "main shell"):
    e2e_support.finish()
run_async(driver, LISTEN_CONTEXT)
composer = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".composer textarea"), "composer")

# 2. The empty page of a new user.
if wait_for(driver, lambda d: text_of(d, "p.hint"), "empty hint"):
    check("empty: hint", text_of(driver, "p.hint"), f"Say hello to {NAME} to get started.")
    check("empty: placeholder", composer[0].get_attribute("placeholder"), f"Message {NAME}... (Enter to send)")
    check("empty: heading", content(driver, ".header h1"), [NAME])
    check("empty: overline", text_of(driver, ".header .overline"), "CONVERSATION")
    check("empty: sidebar item", content(driver, ".sidebar .item .title"), ["New conversation"])
    check("empty: sidebar group", texts(driver, ".sidebar .group-label"), ["TODAY"])
    check("empty: no rename offered for a conversation not stored yet",
          driver.execute_script("return document.querySelectorAll('.sidebar [aria-label$=\"Rename conversation\"]').length"), 0)
    check("empty: model chip", content(driver, ".session-card .model"), [MODEL])
    check("empty: vision chip", "Vision" in texts(driver, ".session-card .chip"), True)
    check("empty: think toggle", text_of(driver, ".session-card .think"), "Think: Off")
    check("empty: voice toggle", text_of(driver, ".session-card .voice"), "OpenAI")
    check("empty: message badge", text_of(driver, ".session-card .msgs"), "0 msgs")
    check("empty: no send button yet", driver.find_elements(By.CSS_SELECTOR, "button[aria-label='Send message']"), [])
    check("empty: no memory card", driver.find_elements(By.CSS_SELECTOR, ".memory-card"), [])
    wait_for(driver, lambda d: d.execute_script(
        "return document.querySelector('.dot').dataset.status") == "ready", "status dot ready")
    shot(driver, "01-empty")
    axe(driver, "the empty page")

# 3. Send, see the typing state, then the reply (its memory block cut out).
memory = {"episode": {"summary": "Sam shared that they adopted a cat named Miso", "emotion": "happy",
                      "importance": 70, "store": True},
          "facts": [{"key": "pet", "value": "a cat named Miso", "category": "people", "confidence": 0.9}],
          "preferences": [], "relationship": {"trust_delta": 0.01, "warmth_delta": 0.02, "notable_event": "",
                                              "event_type": ""}}
control("/__reply", {"text": "What a lovely name! **Miso** sounds perfect.\n\n<memory>" + json.dumps(memory)
                     + "</memory>", "delay_ms": 2500})
composer[0].send_keys("I adopted a cat called Miso :wave:")
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "button[aria-label='Send message']"), "send button")
composer[0].send_keys(Keys.ENTER)
if wait_for(driver, lambda d: text_of(d, ".typing-label"), "typing indicator"):
    check("busy: typing label", text_of(driver, ".typing-label"), f"{NAME} is typing...")
    check("busy: the user's message with its shortcode replaced",
          texts(driver, "[data-role=user] .content"), ["I adopted a cat called Miso 👋"])
    check("busy: You label", texts(driver, "[data-role=user] .label"), ["You"])
    check("busy: composer cleared", composer[0].get_attribute("value"), "")
    check("busy: the user's row is at most 560 px wide, at the column's right edge", driver.execute_script(
        "const r = document.querySelector('.row[data-role=user]').getBoundingClientRect();"
        " const c = document.querySelector('.message-list .column').getBoundingClientRect();"
        " return [r.width <= 560, Math.abs(r.right - c.right) <= 1];"), [True, True])
    shot(driver, "02-busy")
reply_css = "[data-role=assistant] .content"
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, reply_css), "reply", timeout=30):
    check("filled: reply shown, memory block cut", texts(driver, reply_css), ["What a lovely name! Miso sounds perfect."])
    check("filled: bold from the renderer", text_of(driver, reply_css + " strong"), "Miso")
    check("filled: companion label", texts(driver, "[data-role=assistant] .label"), [NAME])
    check("filled: typing indicator gone",
          bool(wait_for(driver, lambda d: count(d, ".typing-label") == 0, "typing indicator gone")), True)
    check("filled: time label", bool(re.match(r"^Today at \d{1,2}:\d{2}", text_of(driver, "[data-role=assistant] .time"))), True)
    check("filled: the sidebar preview reads without format marks",
          [p for p in content(driver, ".sidebar .item .preview") if "*" in p], [])
    # The stored title shows right after the first exchange, not after a restart.
    first_title = "I adopted a cat called Miso 👋"
    wait_for(driver, lambda d: content(d, ".sidebar .item .title") == [first_title], "title: after the first exchange",
             timeout=10)
    check("title: the first message's after the first exchange", content(driver, ".sidebar .item .title"), [first_title])
    # The memory the reply stored shows in the header without waiting for another turn.
    check("memory: the card after the reply that stored it",
          bool(wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".memory-card"), "memory: card after the reply",
                        timeout=15)), True)

# 4. The context bar after "context-update".
if wait_for(driver, lambda d: d.execute_script("return window.__e2e.context.length") > 0, "context-update"):
    update = driver.execute_script("return window.__e2e.context[window.__e2e.context.length - 1]")
    wait_for(driver, lambda d: text_of(d, ".session-card .msgs") == "2 msgs", "message badge after the turn")
    check("context: message badge", text_of(driver, ".session-card .msgs"), "2 msgs")
    check("context: token text", text_of(driver, ".session-card .tokens"),
          token_text(update["estimatedTokens"], update["modelContextLimit"]))
    percent = min(100, round(update["estimatedTokens"] / update["modelContextLimit"] * 100))
    check("context: percentage", text_of(driver, ".session-card .percent"), f"{percent}%")
    check("context: bar value", driver.execute_script(
        "return document.querySelector('.session-card [role=progressbar]').getAttribute('aria-valuenow')"), str(percent))

# 5. The spoken reply: the fake's speech bytes in the bubble's player, played at once.
played = "return [...document.querySelectorAll('[data-role=assistant] audio')].some((a) => a.played.length > 0)"
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-role=assistant] .player"), "audio player"):
    wait_for(driver, lambda d: d.execute_script(played), "spoken reply played", timeout=10)
    check("speech: asked once", len(requests_to("/audio/speech")), 1)
    check("speech: player speed", text_of(driver, "[data-role=assistant] .player .meta span"), "1.00X")
    shot(driver, "03-filled")
    axe(driver, "a conversation with a spoken reply")

# 6. Regenerate: the reply is asked again and replaces the last one.
control("/__reply", {"text": "Miso is a wonderful name for a cat."})
ActionChains(driver).move_to_element(driver.find_element(By.CSS_SELECTOR, "[data-role=assistant]")).perform()
regenerate = driver.find_elements(By.CSS_SELECTOR, "button.regenerate")
check("regenerate: offered on the last reply", [b.text for b in regenerate], ["↻ Try again"])
if regenerate:
    regenerate[0].click()
    wait_for(driver, lambda d: texts(d, reply_css) == ["Miso is a wonderful name for a cat."], "regenerated reply")
    check("regenerate: one reply", texts(driver, reply_css), ["Miso is a wonderful name for a cat."])
    # The button went with the reply it redid; the keyboard is in the composer, not on the body.
    check("regenerate: the focus is in the composer",
          driver.execute_script("return document.activeElement.matches('.composer textarea')"), True)

# 7. The memory card after the reply with the memory block (read again on "memory-updated").
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".memory-card"), "memory card", timeout=30):
    chips = texts(driver, ".memory-card .chip")
    check("memory: episode chip", any(re.fullmatch(r"📝\s*Episodes\s*1", c) for c in chips), True)
    check("memory: fact chip", any(re.fullmatch(r"🧠\s*Facts\s*1", c) for c in chips), True)
    shots_at_sizes(driver, "03b-memory-card")
    # A clear in the settings panel empties the header's card at once.
    driver.find_element(By.CSS_SELECTOR, "button.settings").click()
    wait_for(driver, lambda d: text_of(d, ".side h2") == "Control Panel", "memory clear: the settings panel")
    section = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "nav button[data-section='memory']"),
                       "memory clear: the section's button")
    if section:
        section[0].click()
        clear = wait_for(driver, lambda d: [b for b in d.find_elements(By.CSS_SELECTOR, "button.danger")
                                            if b.text == "Clear all memories" and b.is_enabled()], "memory clear: the button")
        if clear:
            clear[0].click()
            asked = confirmation(driver, "memory clear: the confirmation")
            if asked:
                check("memory clear: the app's own question, its button named for what it does", asked,
                      {"question": "This will erase everything your companion has learned. Are you sure?",
                       "buttons": ["Cancel", "Clear all memories"]})
                answer_confirmation(driver, "Clear all memories")
            check("memory: the card goes with a clear",
                  bool(wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, ".memory-card"),
                                "memory: the card gone after the clear", timeout=10)), True)
    driver.find_element(By.CSS_SELECTOR, ".control-panel .close").click()
    wait_for(driver, lambda d: text_of(d, ".side h2") != "Control Panel", "memory clear: the panel closed")

# 8. An attached image through the shell's dialog, seen in the sent message.
hook(driver, {"hook": "open_answer", "answer": [picture]})
driver.find_element(By.CSS_SELECTOR, "button[aria-label='Attach image']").click()
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".strip .chip"), "staged chip"):
    check("attach: staged chip", content(driver, ".strip .chip .file"), ["sunset.png"])
    check("attach: staged size", texts(driver, ".strip .chip .size"),
          [f"{max(1, round(os.path.getsize(picture) / 1024))} KB"])
    shot(driver, "04-staged")
    control("/__reply", {"text": "A warm orange square. Nice colours!"})
    composer[0].send_keys("What do you see?")
    composer[0].send_keys(Keys.ENTER)
    wait_for(driver, lambda d: len(texts(d, reply_css)) == 2, "reply to the image")
    shown = driver.execute_script("""
      const rows = [...document.querySelectorAll('[data-role=user]')];
      const img = rows[rows.length - 1].querySelector('.gallery img');
      return img && img.complete && img.naturalWidth > 0 ? img.alt : null;""")
    check("attach: image in the sent message", shown, "sunset.png")
    check("attach: strip emptied", driver.find_elements(By.CSS_SELECTOR, ".strip .chip"), [])
    sent = requests_to("/chat/completions")[-1]["body"]
    parts = sent["messages"][-1]["content"]
    check("attach: the image went to the model", isinstance(parts, list) and any(p.get("type") == "image_url" for p in parts), True)
    driver.find_element(By.CSS_SELECTOR, "[data-role=user] .gallery button").click()
    if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".lightbox img"), "lightbox"):
        check("lightbox: alt, with what the picture is, and a visible close mark",
              [driver.find_element(By.CSS_SELECTOR, ".lightbox img").get_attribute("alt"),
               text_of(driver, ".lightbox .lightbox-close")], ["Expanded attachment: sunset.png", "✕ Close"])
        shot(driver, "05-lightbox")
        axe(driver, "the lightbox")
        active_class = "return document.activeElement && document.activeElement.className"
        check("lightbox: takes the focus", "lightbox" in (driver.execute_script(active_class) or ""), True)
        for _ in range(5):
            driver.switch_to.active_element.send_keys(Keys.TAB)
        check("lightbox: Tab stays inside", "lightbox" in (driver.execute_script(active_class) or ""), True)
        check("lightbox: the page behind is inert",
              driver.execute_script("return !!document.querySelector('nav.topnav').closest('[inert]')"), True)
        driver.find_element(By.CSS_SELECTOR, ".lightbox").send_keys(Keys.ESCAPE)
        wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, ".lightbox"), "lightbox closed")
        check("lightbox: the focus returns to the image", driver.execute_script(
            "return document.activeElement.matches('[data-role=user] .gallery button')"), True)

# 9. A recording through the mock microphone, transcribed by the fake into a sent message.
control("/__transcript", {"text": "Tell me a joke about cats."})
control("/__reply", {"text": "Why did the cat sit on the computer? To keep an eye on the mouse!"})
mic = driver.find_element(By.CSS_SELECTOR, "button[aria-label='Hold to record voice note']")
ActionChains(driver).click_and_hold(mic).perform()
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "button[aria-label='Release to send voice note']"),
            "recording"):
    wait_for(driver, lambda d: text_of(d, ".elapsed"), "elapsed label", timeout=5)
    check("voice: elapsed label", bool(re.fullmatch(r"\d+\.\ds", text_of(driver, ".elapsed") or "")), True)
    shot(driver, "06-recording")
ActionChains(driver).release().perform()
if wait_for(driver, lambda d: "Tell me a joke about cats." in texts(d, "[data-role=user] .content"), "transcript sent",
            timeout=30):
    upload = requests_to("/audio/transcriptions")
    check("voice: one transcription", len(upload), 1)
    check("voice: a WAV recording of some length", upload[0]["body"].get("length", 0) > 1000, True)
    wait_for(driver, lambda d: len(texts(d, reply_css)) == 3, "reply to the voice note", timeout=30)

# 10. A second conversation, then the earlier one opened again.
first_id = driver.execute_script("return document.querySelector('.sidebar .item.active').dataset.conversationId")
OPENING = "Hi again! Here is [a cat guide](https://example.com/cats) for Miso."
control("/__reply", {"text": OPENING})
driver.find_element(By.CSS_SELECTOR, ".sidebar .new-chat").click()
wait_for(driver, lambda d: count(d, ".sidebar .item") == 2, "second conversation")
opening_text = "Hi again! Here is a cat guide for Miso."
wait_for(driver, lambda d: texts(d, reply_css) == [opening_text], "opening line")
check("new conversation: only its opening line", texts(driver, reply_css), [opening_text])
wait_for(driver, lambda d: text_of(d, ".session-card .msgs") != "0 msgs", "the opening line counted")
check("new conversation: no \"0 msgs\" beside the opening line", text_of(driver, ".session-card .msgs") != "0 msgs", True)

# A link in a message opens through the shell's opener; the window stays on the app. The click
# waits for the spoken line's player, which changes the bubble's layout when it arrives.
wait_for(driver, lambda d: count(d, "[data-role=assistant] .player") == 1, "opening line's player")
animations_done(driver, "the opening line at rest")
driver.find_element(By.CSS_SELECTOR, reply_css + " a.md-link").click()
OPENED = """
  return await new Promise((resolve) => {
    const id = window.__VELMORA__.transformCallback(resolve, true);
    window.webkit.messageHandlers.velmoraTest.postMessage({hook: 'opened', reply: id});
  });"""
wait_for(driver, lambda d: run_async(d, OPENED) != [], "link opened")
check("link: opened through the shell", run_async(driver, OPENED), ["https://example.com/cats"])
check("link: the window stays on the app", driver.execute_script("return location.origin + location.pathname"),
      "velmora://localhost/index.html")

# The title task's title replaces the first message's when it comes (its fallback here, as the
# local provider has no key: the first 40 characters and an ellipsis).
second_first = "Could you help me plan a quiet weekend trip somewhere green near the sea?"
second_id = driver.execute_script("return document.querySelector('.sidebar .item.active').dataset.conversationId")
control("/__reply", {"text": "Of course, let us plan it together."})
composer[0].send_keys(second_first)
composer[0].send_keys(Keys.ENTER)
wait_for(driver, lambda d: "Of course, let us plan it together." in texts(d, reply_css), "title: the second reply")
task_title = second_first[:40] + "…"
wait_for(driver, lambda d: content(d, f".sidebar .item[data-conversation-id='{second_id}'] .title") == [task_title],
         "title: the task's title in the list", timeout=15)
check("title: the task's title, stored and shown",
      [scalar("SELECT title FROM conversation_sessions WHERE id = ?", second_id),
       content(driver, f".sidebar .item[data-conversation-id='{second_id}'] .title")], [task_title, [task_title]])
shots_at_sizes(driver, "06b-titles")

# An image dropped on the window is staged; leaving the conversation deletes it unsent.
hook(driver, {"hook": "drop", "paths": [picture], "x": 700, "y": 800})
if wait_for(driver, lambda d: count(d, ".strip .chip") == 1, "dropped image staged"):
    check("drop: one staged row", scalar("SELECT COUNT(*) FROM message_attachments WHERE status = 'staged'"), 1)
driver.find_element(By.CSS_SELECTOR, f".sidebar .item[data-conversation-id='{first_id}']").click()
wait_for(driver, lambda d: len(texts(d, reply_css)) == 3, "earlier conversation opened")
check("earlier conversation: its messages", texts(driver, "[data-role=user] .content"),
      ["I adopted a cat called Miso 👋", "What do you see?", "Tell me a joke about cats."])
check("earlier conversation: message badge", text_of(driver, ".session-card .msgs"), "6 msgs")
shot(driver, "07-earlier-conversation")
check("switch: the strip is empty", count(driver, ".strip .chip"), 0)
wait_for(driver, lambda d: scalar("SELECT COUNT(*) FROM message_attachments WHERE status = 'staged'") == 0,
         "staged image deleted")

# 11. Rename the earlier conversation inline.
item = driver.find_element(By.CSS_SELECTOR, f".sidebar .item[data-conversation-id='{first_id}']")
ActionChains(driver).move_to_element(item).perform()
# The row's actions under the pointer: their names hold what they show.
axe(driver, "a sidebar row's actions")
item.find_element(By.CSS_SELECTOR, "[aria-label$='Rename conversation']").click()
field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".sidebar .title-input"), "title input")
if field:
    check("rename: input focused", driver.execute_script("return document.activeElement.className.includes('title-input')"), True)
    field[0].send_keys(Keys.CONTROL, "a")
    field[0].send_keys("  Miso the cat  ")
    field[0].send_keys(Keys.ENTER)
    wait_for(driver, lambda d: "Miso the cat" in content(d, ".sidebar .item .title"), "renamed")
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        titles = [r[0] for r in db.execute("SELECT title FROM conversation_sessions WHERE id = ?", (first_id,))]
    check("rename: stored trimmed", titles, ["Miso the cat"])
    # Escape leaves the field, and the focus goes to the row's title, not to the body.
    row_text = f".sidebar .item[data-conversation-id='{first_id}'] .text"
    driver.execute_script("arguments[0].focus()", driver.find_element(By.CSS_SELECTOR, row_text))
    driver.find_element(By.CSS_SELECTOR, f".sidebar .item[data-conversation-id='{first_id}'] [aria-label$='Rename conversation']").click()
    escaped = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".sidebar .title-input"), "title input for Escape")
    if escaped:
        check("rename: the counter of the pre-filled title", text_of(driver, ".sidebar .counter"), "12/48")
        shot(driver, "10-rename-counter")
        escaped[0].send_keys(Keys.ESCAPE)
        wait_for(driver, lambda d: count(d, ".sidebar .title-input") == 0, "the field gone after Escape")
        check("rename: after Escape the row's title has the focus", driver.execute_script(
            "return document.activeElement.matches(arguments[0])", row_text), True)
    # The pointer leaves the row, as it did before this check, so its actions hide again.
    ActionChains(driver).move_to_element(composer[0]).perform()

# 12. Delete the other conversation through the confirmation.
other = [e for e in driver.find_elements(By.CSS_SELECTOR, ".sidebar .item")
         if e.get_attribute("data-conversation-id") != first_id]
if other:
    other_id = other[0].get_attribute("data-conversation-id")
    ActionChains(driver).move_to_element(other[0]).perform()
    other[0].find_element(By.CSS_SELECTOR, "[aria-label$='Delete conversation']").click()
    asked = confirmation(driver, "confirmation")
    if asked:
        check("delete: the app's own question", asked,
              {"question": "Delete this conversation?", "buttons": ["Cancel", "Delete conversation"]})
        shots_at_sizes(driver, "10b-delete-confirmation")
        axe(driver, "the delete confirmation")
        # Escape says no: the conversation stays.
        driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, "[role=alertdialog]"), "delete: Escape closes")
        check("delete: after Escape the conversation stays", count(driver, ".sidebar .item"), 2)
        ActionChains(driver).move_to_element(other[0]).perform()
        other[0].find_element(By.CSS_SELECTOR, "[aria-label$='Delete conversation']").click()
        if confirmation(driver, "confirmation again"):
            answer_confirmation(driver, "Delete conversation")
    wait_for(driver, lambda d: count(d, ".sidebar .item") == 1, "deleted")
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        left = [r[0] for r in db.execute("SELECT id FROM conversation_sessions WHERE id = ?", (other_id,))]
    check("delete: gone from the database", left, [])
    check("delete: the earlier one stays", content(driver, ".sidebar .item .title"), ["Miso the cat"])

FILL_TEXT = "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input', {bubbles: true}));"

# The newest message in a conversation taller than the list: in view after a send (with the
# typing state), after a long reply and after a failed send; a draft typed meanwhile stays.
IN_VIEW = """
  const list = document.querySelector('.message-list').getBoundingClientRect();
  const all = document.querySelectorAll(arguments[0]);
  const el = all[all.length - 1];
  if (!el) return 'missing';
  const box = el.getBoundingClientRect();
  return box.bottom <= list.bottom + 1 && box.bottom > list.top ? 'in view' : 'out of view';"""
LAST = ".message-list [data-role]"


def last_text(driver, css):
    return driver.execute_script("const all = document.querySelectorAll(arguments[0]);"
                                 "return all.length ? all[all.length - 1].textContent : null;", css)


lists = "1. one\n2. two\n\nAnd then:\n1. three\n2. four"
story = "\n\n".join(f"Line {i} of a long story about Miso." for i in range(1, 41))
# A code line wider than its block, so the block scrolls and has to take the focus.
code = "```python\nprint('" + "Miso naps on the warm keyboard. " * 8 + "')\n```"
control("/__reply", {"text": lists + "\n\n" + code + "\n\n" + story, "delay_ms": 2500})
composer[0].send_keys("Tell me a long story")
composer[0].send_keys(Keys.ENTER)
# The message shows once the save before the turn has answered, which takes a moment.
TALL = "const l = document.querySelector('.message-list'); return l.scrollHeight > l.clientHeight * 1.5"
wait_for(driver, lambda d: d.execute_script(TALL), "tall: the conversation is taller than the list")
check("tall: the conversation is taller than the list", driver.execute_script(TALL), True)
if wait_for(driver, lambda d: count(d, ".typing-label") == 1, "tall: typing indicator"):
    wait_for(driver, lambda d: d.execute_script(IN_VIEW, "[data-testid=typing-indicator]") == "in view",
             "tall: the typing indicator in view")
    check("tall: the typing indicator in view", driver.execute_script(IN_VIEW, "[data-testid=typing-indicator]"), "in view")
    composer[0].send_keys("a draft typed meanwhile")
if wait_for(driver, lambda d: "Line 40 of a long story" in (last_text(d, LAST) or ""), "tall: the long reply", timeout=30):
    wait_for(driver, lambda d: d.execute_script(IN_VIEW, LAST) == "in view", "tall: the long reply's end in view")
    check("tall: the long reply's end in view", driver.execute_script(IN_VIEW, LAST), "in view")
    check("tall: the draft stays", composer[0].get_attribute("value"), "a draft typed meanwhile")
    check("lists: each run is its own list, counted from one", driver.execute_script(
        "const all = document.querySelectorAll(arguments[0]); const b = all[all.length - 1];"
        "return [...b.querySelectorAll('ol')].map((o) => [o.start, o.querySelectorAll('li').length]);", LAST),
          [[1, 2], [1, 2]])
    check("lists: no item outside a list", driver.execute_script(
        "return document.querySelectorAll('.message-list li:not(ul > li, ol > li)').length"), 0)
    check("code: the block scrolls and takes the focus", driver.execute_script(
        "const all = document.querySelectorAll(arguments[0]); const pre = all[all.length - 1].querySelector('pre');"
        "return pre && [pre.scrollWidth > pre.clientWidth, pre.tabIndex];", LAST), [True, 0])
    shot(driver, "11-long-reply")
    axe(driver, "a long reply with lists and a code block")
driver.execute_script(FILL_TEXT, composer[0], "")
control("/__fail", {"path": "/chat/completions", "status": 401, "count": 1, "message": "Incorrect API key provided."})
# Whether the first box of one kind and the last of another share any pixel.
OVERLAP = """
  const [a, b] = [document.querySelector(arguments[0]), [...document.querySelectorAll(arguments[1])].pop()];
  if (!a || !b) return 'missing';
  const [r, s] = [a.getBoundingClientRect(), b.getBoundingClientRect()];
  return r.left < s.right && s.left < r.right && r.top < s.bottom && s.top < r.bottom;"""
# The toast is gone after a few seconds of the page's own time, which a busy machine's driver can
# outrun between two reads: the page notes, frame by frame, what the toast says and covers while shown.
driver.execute_script("""
  const overlap = (first, last) => { OVERLAP_BODY };
  window.__toastSeen = null;
  const look = () => {
    const toast = document.querySelector('.toast.error-toast');
    if (toast) window.__toastSeen = {
      text: (toast.querySelector(':scope > span')?.textContent ?? '').trim(),
      covers: [overlap('.toast', '.composer-area'), overlap('.toast', arguments[0]), overlap('.toast', '.banner button')] };
    if (!toast && window.__toastSeen) return;
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);""".replace("OVERLAP_BODY", OVERLAP.replace("arguments[0]", "first").replace("arguments[1]", "last")), LAST)
composer[0].send_keys("This one will fail")
composer[0].send_keys(Keys.ENTER)
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".toast.error-toast"), "failed send: the error toast"):
    wait_for(driver, lambda d: count(d, ".typing-label") == 0, "failed send: typing gone")
    wait_for(driver, lambda d: d.execute_script(IN_VIEW, LAST) == "in view", "failed send: the user's message in view")
    check("failed send: the user's message in view",
          [(last_text(driver, LAST + " .content") or "").strip(), driver.execute_script(IN_VIEW, LAST)],
          ["This one will fail", "in view"])
    details = content(driver, ".banner [data-testid=error-details]")
    check("failed send: the banner leads with a plain sentence, the raw text under it",
          [text_of(driver, ".banner .banner-text > span"), len(details) == 1 and details[0].startswith(
              "HTTP 401 Unauthorized from http://127.0.0.1:") and "Incorrect API key provided." in details[0]],
          ["⚠ The server refused the API key.", True])
    seen = driver.execute_script("return window.__toastSeen") or {}
    check("failed send: the toast leads the same way", seen.get("text"), "The server refused the API key.")
    check("failed send: the toast covers neither the composer, the newest message nor the banner's dismiss",
          seen.get("covers"), [False, False, False])
    shots_at_sizes(driver, "12-failed-send")
    axe(driver, "a failed send")

# Two images in one message sit side by side; a dropped file that is no image is refused with a reason.
second = os.path.join(work, "second.png")
png_file(second, 200, 320)
hook(driver, {"hook": "open_answer", "answer": [picture, second]})
driver.find_element(By.CSS_SELECTOR, "button[aria-label='Attach image']").click()
if wait_for(driver, lambda d: count(d, ".strip .chip") == 2, "two staged chips"):
    control("/__reply", {"text": "Two lovely pictures."})
    composer[0].send_keys("Two pictures")
    composer[0].send_keys(Keys.ENTER)
    wait_for(driver, lambda d: "Two lovely pictures." in texts(d, reply_css), "reply to two pictures")
    tops = driver.execute_script(
        "const rows = [...document.querySelectorAll('[data-role=user]')];"
        "return [...rows[rows.length - 1].querySelectorAll('.gallery .thumb')].map((t) => Math.round(t.getBoundingClientRect().top));")
    check("gallery: two images in one row", len(tops) == 2 and tops[0] == tops[1], True)
    shot(driver, "13-two-images")
notes = os.path.join(work, "notes.txt")
with open(notes, "w") as f:
    f.write("not a picture\n")
hook(driver, {"hook": "drop", "paths": [notes], "x": 700, "y": 700})
if wait_for(driver, lambda d: text_of(d, ".composer .refusal"), "refused drop: a reason"):
    check("refused drop: names the file", (text_of(driver, ".composer .refusal") or "").startswith("notes.txt: "), True)
    shot(driver, "14-refused-drop")
    # The failed send's toast sits over the composer's right edge for a few seconds.
    wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, ".toast"), "the earlier toast is gone")
    driver.find_element(By.CSS_SELECTOR, ".composer .refusal button").click()

# A long title keeps what the back end stores, the same before and after a restart.
item = driver.find_element(By.CSS_SELECTOR, f".sidebar .item[data-conversation-id='{first_id}']")
# The row's actions show while it holds the focus, as they do under the pointer.
driver.execute_script("arguments[0].focus()", item.find_element(By.CSS_SELECTOR, ".text"))
item.find_element(By.CSS_SELECTOR, "[aria-label$='Rename conversation']").click()
field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".sidebar .title-input"), "title input again")
if field:
    check("rename: the field says its limit", field[0].get_attribute("placeholder"), "Up to 48 characters are kept")
    field[0].send_keys(Keys.CONTROL, "a")
    field[0].send_keys("Miso the cat and every adventure she has had since spring")
    field[0].send_keys(Keys.ENTER)
    wait_for(driver, lambda d: scalar("SELECT title FROM conversation_sessions WHERE id = ?", first_id) != "Miso the cat",
             "renamed again")
    stored = scalar("SELECT title FROM conversation_sessions WHERE id = ?", first_id)
    wait_for(driver, lambda d: content(d, f".sidebar .item[data-conversation-id='{first_id}'] .title") == [stored],
             "the stored title shown")
    check("rename: the sidebar shows what was stored",
          [content(driver, f".sidebar .item[data-conversation-id='{first_id}'] .title"), len(stored)], [[stored], 48])

# 13. The session card's toggles write the settings; the sidebar collapses and is remembered.
voice = driver.find_element(By.CSS_SELECTOR, ".session-card .voice")
voice.click()
wait_for(driver, lambda d: text_of(d, ".session-card .voice") == "Muted", "voice muted")
check("voice toggle: muted tooltip", voice.get_attribute("title"), "Voice auto-play OFF — click to enable")
voice.click()
wait_for(driver, lambda d: text_of(d, ".session-card .voice") == "OpenAI", "voice on again")
think = driver.find_element(By.CSS_SELECTOR, ".session-card .think")
seen = []
for _ in range(3):
    think.click()
    seen.append(text_of(driver, ".session-card .think"))
check("think toggle: the cycle", seen, ["Think: Low", "Think: High", "Think: Off"])
driver.find_element(By.CSS_SELECTOR, ".sidebar .toggle").click()
if wait_for(driver, lambda d: count(d, ".sidebar.collapsed") == 1, "sidebar collapsed"):
    check("collapse: toggle text", text_of(driver, ".sidebar .toggle"), ">")
    check("collapse: new chat button", count(driver, ".sidebar [aria-label='New chat']"), 1)
    check("collapse: remembered", driver.execute_script("return localStorage.getItem('velmora_sidebar_collapsed')"), "true")
    shot(driver, "09-collapsed")
    driver.find_element(By.CSS_SELECTOR, ".sidebar .toggle").click()
    wait_for(driver, lambda d: count(d, ".sidebar.collapsed") == 0, "sidebar expanded")

# The counter shows past 500 characters; the area grows to 120 px and no further.
FILL = "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input', {bubbles: true}));"
GAP = "const l = document.querySelector('.message-list'); return l.scrollHeight - l.scrollTop - l.clientHeight;"
driver.execute_script(FILL, composer[0], "x" * 500)
check("counter: none at 500", count(driver, ".composer .counter"), 0)
composer[0].send_keys("y")
wait_for(driver, lambda d: text_of(d, ".composer .counter") == "501", "counter at 501")
check("counter: the area stops growing at 120 px", composer[0].size["height"], 120)
shot(driver, "10-counter")
check("counter: the newest message stays in view as the area grows", driver.execute_script(GAP) <= 1, True)
driver.execute_script(FILL, composer[0], "")

# 14. The emoji picker from the bundled data; its module is not run before the popover first opens.
check("emoji: the picker's module waits for the first open",
      driver.execute_script("return customElements.get('emoji-picker') === undefined"), True)
driver.find_element(By.CSS_SELECTOR, "button[aria-label='Emoji picker']").click()
ready = wait_for(driver, lambda d: d.execute_script("""
  const p = document.querySelector('emoji-picker');
  return p && p.shadowRoot && p.shadowRoot.querySelectorAll('button.emoji').length > 20;"""), "emoji picker", timeout=20)
if ready:
    shot(driver, "08-emoji")
    driver.execute_script(
        "return document.querySelector('emoji-picker').shadowRoot.querySelector('.tabpanel button.emoji')").click()
    wait_for(driver, lambda d: composer[0].get_attribute("value") != "", "emoji inserted")
    check("emoji: inserted and remembered", driver.execute_script(
        "return JSON.parse(localStorage.getItem('velmora.recentEmojis')).length"), 1)
    axe(driver, "the emoji popover")
    driver.switch_to.active_element.send_keys(Keys.ESCAPE)
    wait_for(driver, lambda d: not d.find_element(By.CSS_SELECTOR, "[data-testid=emoji-popover]").is_displayed(),
             "emoji: Escape closes")
    check("emoji: the focus goes to its button",
          driver.execute_script("return document.activeElement.getAttribute('aria-label')"), "Emoji picker")
driver.execute_script(FILL_TEXT, composer[0], "")

# 15. Image generation switched on in the profile, then a picture asked for in the chat: first
# without the OpenAI key a local chat provider cannot stand in for, then with it.
PICTURE_SHOWN = ("const rows = [...document.querySelectorAll('[data-role=assistant]')];"
                 "const img = rows.length && rows[rows.length - 1].querySelector('.gallery img');"
                 "return !!img && img.complete && img.naturalWidth > 0;")
PICTURE_BOX = """
  const rows = [...document.querySelectorAll('[data-role=assistant]')];
  const row = rows[rows.length - 1];
  const img = row.querySelector('.gallery img');
  const box = img.getBoundingClientRect();
  const caption = row.querySelector('.gallery figcaption');
  return [img.alt, caption ? caption.textContent.trim() : null, Math.round(box.width / box.height * 10) / 10,
          box.width > 300];"""


def image_button(driver, what):
    # Resting (not disabled) while the prompt is empty: it is ready once the typed prompt reached it.
    return wait_for(driver, lambda d: [b for b in d.find_elements(By.CSS_SELECTOR, "button[aria-label='Generate image']")
                                       if b.is_enabled() and b.get_attribute("aria-disabled") != "true"], what)


open_profile(driver, "images")
switch = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=images-card] input[name=imageGenerationEnabled]"),
                  "the Images card")
if switch:
    switch[0].click()
    wait_for(driver, lambda d: e2e_support.settings_rows().get("image_generation_enabled") == "true",
             "images: the switch saved")
    key_field = driver.find_element(By.CSS_SELECTOR, "[data-testid=images-card] input[name=imageApiKey]")
    check("images: the card says an OpenAI key is needed",
          [key_field.get_attribute("placeholder"), text_of(driver, "[data-testid=image-key-note]")],
          ["Required: an OpenAI API key", "Pictures come from OpenAI and need an OpenAI API key here: your chat "
                                          "provider's key is never sent to OpenAI."])
    check("images: no switch that does nothing; pictures are said to be kept",
          [count(driver, "[data-testid=images-card] input[name=saveGeneratedImages]"),
           text_of(driver, "[data-testid=images-card] .kept-note")],
          [0, "Generated pictures are always saved with the conversation."])
    driver.execute_script("document.querySelector('[data-testid=images-card]').scrollIntoView()")
    shots_at_sizes(driver, "15a-profile-images-no-key")
    go(driver, "/")
    composer = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".composer textarea"), "composer again")
    composer[0].send_keys("a cat asleep on a keyboard")
    button = image_button(driver, "images: the button")
    if button:
        # From the keyboard: the focus is on the button when it goes busy.
        driver.execute_script("arguments[0].focus()", button[0])
        button[0].send_keys(Keys.ENTER)
        # Read once the toast has faded in: WebDriver reads no text of a node not yet shown.
        if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".toast.error-toast") and text_of(d, ".toast > span"),
                    "images: the failure"):
            check("images: the failure keeps its text and says the cause; the prompt stays",
                  [text_of(driver, ".toast > span"), content(driver, ".toast .toast-details"),
                   composer[0].get_attribute("value")],
                  ["Could not generate image.", ["Add an OpenAI API key in Agent Profile before generating images."],
                   "a cat asleep on a keyboard"])
            check("images: nothing went to the image service", requests_to("/images/generations"), [])
            check("images: after the failure the focus is still on the button", driver.execute_script(
                "return document.activeElement.matches(\"button[aria-label='Generate image']\")"), True)
            shots_at_sizes(driver, "16a-image-failed")
            axe(driver, "a failed picture")
    open_profile(driver, "images: the key")
    key_field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=images-card] input[name=imageApiKey]"),
                         "images: the key field")
    if key_field:
        key_field[0].send_keys("sk-image-fake")
    wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, "[data-testid=image-key-note]"), "images: the key taken")
    check("images: the key is not stored in the clear",
          "sk-image-fake" in json.dumps(e2e_support.settings_rows()), False)
    shot(driver, "15-profile-images")
    axe(driver, "the profile page")
    go(driver, "/")
    composer = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".composer textarea"), "composer again")
    # The picture comes slowly, and wider than tall.
    driver.execute_script(FILL_TEXT, composer[0], "")
    composer[0].send_keys("a cat asleep on a keyboard")
    control("/__image", {"delay_ms": 6000, "width": 8, "height": 4})
    button = image_button(driver, "images: the button with a key")
    if button:
        driver.execute_script("arguments[0].focus()", button[0])
        button[0].send_keys(Keys.ENTER)
        if wait_for(driver, lambda d: count(d, ".typing-label") == 1, "images: pending"):
            check("images: pending, the button resting and the prompt kept",
                  [count(driver, "button[aria-label='Generate image'][aria-disabled=true]"), composer[0].get_attribute("value")],
                  [1, "a cat asleep on a keyboard"])
            shots_at_sizes(driver, "16b-image-pending")
        wait_for(driver, lambda d: d.execute_script(PICTURE_SHOWN), "images: the picture message", timeout=30)
        check("images: the picture message", [last_text(driver, "[data-role=assistant] .content"),
                                              driver.execute_script(PICTURE_SHOWN)],
              ["Here's what I'm imagining.", True])
        sent = requests_to("/images/generations")
        check("images: one request with the typed prompt and the key",
              [(r["body"].get("prompt"), r["authorization"]) for r in sent],
              [("a cat asleep on a keyboard", "Bearer sk-image-fake")])
        wait_for(driver, lambda d: count(d, ".typing-label") == 0, "images: no longer pending")
        check("images: the prompt as alt text and caption; one picture at its own shape, wide",
              driver.execute_script(PICTURE_BOX), ["a cat asleep on a keyboard", "a cat asleep on a keyboard", 2.0, True])
        check("images: the composer cleared after the picture", composer[0].get_attribute("value"), "")
        check("images: after the picture the focus is still on the button, resting", driver.execute_script(
            "const b = document.activeElement;"
            "return b.matches(\"button[aria-label='Generate image']\") && b.getAttribute('aria-disabled')"), "true")
        shots_at_sizes(driver, "16-generated-image")
        axe(driver, "a generated picture")
    control("/__image", {})

# 15b. The chat's state outlives the page. A conversation holding a picture opens at its end after
# a return; a reply pending across a visit to Learn and to the profile keeps its typing state and
# lands in its conversation; a failure that comes while away is shown after the return, with a
# Retry that stores no second copy; a draft survives a visit; a failed "Try again" keeps its reply;
# another conversation shows no "typing" of the one that waits.
STATUS = "return document.querySelector('.dot') && document.querySelector('.dot').dataset.status"
USER_ROWS = "SELECT COUNT(*) FROM conversations WHERE conversation_id = ? AND role = 'user' AND content = ?"


def visit(driver, path, ready_css, what):
    go(driver, path)
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ready_css), f"{what}: {path} shown")
    shot(driver, f"20-visit-{path.strip('/')}")
    go(driver, "/")
    return wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".composer textarea"), f"{what}: the chat again")


# Back to the chat, and a click on a conversation's row as soon as the page shows it: before any
# answer of the page's start can have come.
CHOOSE_ON_RETURN = """
const id = %s;
history.pushState(null, '', '/');
dispatchEvent(new PopStateEvent('popstate'));
for (let i = 0; i < 10000; i++) {
  const row = document.querySelector(`.sidebar .item[data-conversation-id='${id}'] .text`);
  if (row) {
    row.click();
    return 'chosen';
  }
  await Promise.resolve();
}
return 'no row';"""


def active_id(driver):
    return driver.execute_script("const a = document.querySelector('.sidebar .item.active');"
                                 "return a && a.dataset.conversationId")


if wait_for(driver, lambda d: d.execute_script(PICTURE_SHOWN), "session: the picture in the conversation"):
    picture_id = active_id(driver)
    for path, ready in [("/agent-profile", ".page .bar"), ("/learn", ".learn-page")]:
        composer = visit(driver, path, ready, f"picture: {path}")
        wait_for(driver, lambda d: d.execute_script(PICTURE_SHOWN), f"picture: loaded after {path}")
        wait_for(driver, lambda d: d.execute_script(GAP) <= 1, f"picture: the list at its end after {path}")
        check(f"picture: after {path} the newest message is in view, not a picture's height below",
              [active_id(driver) == picture_id, driver.execute_script(GAP) <= 1, driver.execute_script(IN_VIEW, LAST)],
              [True, True, "in view"])
    shots_at_sizes(driver, "20a-picture-after-return")

# A reply held long enough for a visit to both pages; the typing state and the busy status are
# there after each return, and the sidebar marks the conversation as waiting.
composer = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".composer textarea"), "session: composer")
waiting_id = active_id(driver)
PENDING_REPLY = "Thanks for waiting, here is my answer."
# Held until the test lets it go, and taken only by this question, not by a title or an opening
# line asked meanwhile.
control("/__reply", {"text": PENDING_REPLY, "held": True, "for": "Take your time with this one"})
composer[0].send_keys("Take your time with this one")
composer[0].send_keys(Keys.ENTER)
if wait_for(driver, lambda d: count(d, ".typing-label") == 1, "pending: typing"):
    for path, ready in [("/learn", ".learn-page"), ("/agent-profile", ".page .bar")]:
        composer = visit(driver, path, ready, f"pending: {path}")
        wait_for(driver, lambda d: count(d, ".typing-label") == 1, f"pending: typing after {path}")
        check(f"pending: after {path} the typing state, the busy dot and the waiting mark are there",
              [count(driver, ".typing-label"), driver.execute_script(STATUS),
               count(driver, f".sidebar .item[data-conversation-id='{waiting_id}'] [data-testid=waiting]")],
              [1, "connecting", 1])
    shots_at_sizes(driver, "20b-pending-after-return")
    axe(driver, "a reply pending after a return")
    # Another conversation meanwhile: no "typing" there; the waiting one stays marked.
    driver.find_element(By.CSS_SELECTOR, ".sidebar .new-chat").click()
    wait_for(driver, lambda d: active_id(d) not in (None, waiting_id), "pending: another conversation")
    # Its own opening line comes quickly; the reply the other one waits for does not.
    wait_for(driver, lambda d: len(texts(d, reply_css)) == 1 and count(d, ".typing-label") == 0,
             "pending: the other conversation's opening line, and no typing there")
    check("pending: the other conversation shows no typing; the one waiting is marked",
          [count(driver, ".typing-label"),
           count(driver, f".sidebar .item[data-conversation-id='{waiting_id}'] [data-testid=waiting]")], [0, 1])
    shots_at_sizes(driver, "20c-other-conversation-while-waiting")
    axe(driver, "another conversation while one waits")
    # A draft typed here survives a visit.
    composer[0].send_keys("a draft kept across pages")
    composer = visit(driver, "/learn", ".learn-page", "draft")
    check("draft: kept across a visit", composer[0].get_attribute("value"), "a draft kept across pages")
    WAITING_IDS = ("return [...document.querySelectorAll('.sidebar .item')]"
                   ".filter((i) => i.querySelector('[data-testid=waiting]')).map((i) => i.dataset.conversationId)")
    other_id = active_id(driver)
    # Back from another visit, the user chooses the conversation that waits at once, while the
    # page still reads the stored history again: it opens, its reply still held, and stays.
    go(driver, "/learn")
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".learn-page"), "pending: Learn again")
    chose = run_async(driver, CHOOSE_ON_RETURN % json.dumps(waiting_id))
    check("pending: the waiting conversation's row chosen as the chat came back", chose, "chosen")
    # The history read on return has answered once a later ordered read has.
    run_async(driver, "await window.__VELMORA__.invoke('get_saved_settings', {});"
                      " await new Promise(requestAnimationFrame); return true;")
    if wait_for(driver, lambda d: active_id(d) == waiting_id, "pending: the waiting conversation chosen while it waits"):
        wait_for(driver, lambda d: count(d, ".typing-label") == 1, "pending: typing in the waiting conversation")
        check("pending: chosen while it waits, it shows its question, the typing state and its mark",
              [(last_text(driver, LAST + " .content") or "").strip(), count(driver, ".typing-label"),
               driver.execute_script(WAITING_IDS)],
              ["Take your time with this one", 1, [waiting_id]])
        size = driver.execute_script("return [outerWidth, outerHeight]")
        driver.set_window_rect(width=1280, height=800)
        wait_for(driver, lambda d: d.execute_script("return innerWidth") == 1280, "pending: the window at 1280 x 800")
        shots_at_sizes(driver, "20c2-waiting-conversation-chosen")
        driver.set_window_rect(width=size[0], height=size[1])
        wait_for(driver, lambda d: d.execute_script("return outerWidth") == size[0], "pending: the window again")
        axe(driver, "the waiting conversation chosen while it waits")
    # The reply lands in its own conversation while another is shown; then the user goes back to it.
    driver.find_element(By.CSS_SELECTOR, f".sidebar .item[data-conversation-id='{other_id}'] .text").click()
    wait_for(driver, lambda d: active_id(d) == other_id, "pending: the other conversation again")
    control("/__release", {})
    wait_for(driver, lambda d: d.execute_script(WAITING_IDS) == [], "pending: the mark gone with the reply",
             timeout=120)
    check("pending: the reply did not land in the conversation shown",
          [PENDING_REPLY in texts(driver, reply_css), count(driver, ".typing-label")], [False, 0])
    driver.find_element(By.CSS_SELECTOR, f".sidebar .item[data-conversation-id='{waiting_id}'] .text").click()
    wait_for(driver, lambda d: active_id(d) == waiting_id, "pending: back to the waiting conversation")
    wait_for(driver, lambda d: PENDING_REPLY in texts(d, reply_css), "pending: the reply", timeout=120)
    check("pending: the reply landed in its conversation, the mark gone",
          [last_text(driver, reply_css), driver.execute_script(WAITING_IDS), count(driver, ".typing-label")],
          [PENDING_REPLY, [], 0])

# A failure that comes while the user is away is shown on return; Retry answers the stored question.
FAILING = "This question will fail at first"
control("/__fail", {"path": "/chat/completions", "status": 500, "count": 1, "message": "The fake is down.",
                    "delay_ms": 4000})
composer = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".composer textarea"), "failure: composer")
def failed_requests():
    return sum(1 for r in requests_to("/chat/completions") if r.get("failed"))


failed_before = failed_requests()
driver.execute_script(FILL_TEXT, composer[0], "")
composer[0].send_keys(FAILING)
composer[0].send_keys(Keys.ENTER)
failed_id = active_id(driver)
if wait_for(driver, lambda d: FAILING in (last_text(d, LAST + " .content") or ""), "failure: the question shown"):
    go(driver, "/agent-profile")
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".page .bar"), "failure: the profile")
    # Away until the fake, which holds the failure a moment, has answered it.
    wait_for(driver, lambda d: failed_requests() > failed_before, "failure: answered while away", timeout=60)
    go(driver, "/")
    if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=send-failed]"), "failure: shown after the return"):
        check("failure: the banner, the error dot and Retry beside the question",
              [bool(text_of(driver, ".banner .banner-text > span")), driver.execute_script(STATUS),
               (last_text(driver, LAST + " .content") or "").strip(), count(driver, "[data-testid=send-failed] button.retry")],
              [True, "error", FAILING, 1])
        shots_at_sizes(driver, "20d-failure-after-return")
        axe(driver, "a failed send after a return")
        control("/__reply", {"text": "Here is the answer after all."})
        driver.find_element(By.CSS_SELECTOR, "[data-testid=send-failed] button.retry").click()
        wait_for(driver, lambda d: "Here is the answer after all." in texts(d, reply_css), "retry: the reply", timeout=30)
        wait_for(driver, lambda d: d.execute_script(STATUS) == "ready", "retry: the status ready again")
        sent = requests_to("/chat/completions")[-1]["body"]["messages"]
        check("retry: one stored copy of the question, sent once, the note gone",
              [scalar(USER_ROWS, failed_id, FAILING), sum(1 for m in sent if m.get("content") == FAILING),
               count(driver, "[data-testid=send-failed]"), driver.execute_script(STATUS)],
              [1, 1, 0, "ready"])
        shot(driver, "20e-after-retry")

# A failed "Try again" keeps the reply it was replacing, with its Try again.
control("/__fail", {"path": "/chat/completions", "status": 500, "count": 1, "message": "The fake is down again."})
ActionChains(driver).move_to_element(driver.find_elements(By.CSS_SELECTOR, "[data-role=assistant]")[-1]).perform()
again = driver.find_elements(By.CSS_SELECTOR, "button.regenerate")
if again:
    again[0].click()
    if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".toast.error-toast"), "try again: the failure"):
        wait_for(driver, lambda d: count(d, ".typing-label") == 0, "try again: settled")
        check("try again: the old reply stays, with its Try again",
              [last_text(driver, reply_css), count(driver, "button.regenerate")], ["Here is the answer after all.", 1])
        shots_at_sizes(driver, "20f-failed-try-again")
        axe(driver, "a failed try again")
for dismiss in driver.find_elements(By.CSS_SELECTOR, ".banner button[aria-label='Dismiss']"):
    dismiss.click()

# A send that fails before its question is stored (another program holds the database for writing):
# Retry sends it again once the database is free, and it is stored once.
LOCKED = "A question the busy database kept out"
composer = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".composer textarea"), "locked: composer")
holder = sqlite3.connect(database, timeout=60, isolation_level=None)
holder.execute("BEGIN EXCLUSIVE")
try:
    driver.execute_script(FILL_TEXT, composer[0], "")
    composer[0].send_keys(LOCKED)
    composer[0].send_keys(Keys.ENTER)
    refused = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=send-failed]"),
                       "locked: the send failed")
finally:
    holder.execute("ROLLBACK")
    holder.close()
if refused:
    check("locked: the question shown with its Retry, nothing stored",
          [(last_text(driver, LAST + " .content") or "").strip(), scalar(USER_ROWS, failed_id, LOCKED)], [LOCKED, 0])
    control("/__reply", {"text": "Stored at last.", "for": LOCKED})
    driver.find_element(By.CSS_SELECTOR, "[data-testid=send-failed] button.retry").click()
    wait_for(driver, lambda d: "Stored at last." in texts(d, reply_css), "locked retry: the reply", timeout=30)
    check("locked retry: sent again and stored once, the note gone",
          [scalar(USER_ROWS, failed_id, LOCKED), sum(1 for m in content(driver, LAST + " .content") if m == LOCKED),
           count(driver, "[data-testid=send-failed]")], [1, 1, 0])
    shot(driver, "20g-retry-after-a-send-not-stored")
for dismiss in driver.find_elements(By.CSS_SELECTOR, ".banner button[aria-label='Dismiss']"):
    dismiss.click()

# 16. A narrow window: the toggle opens the conversation list over the chat; a choice closes it.
# The window cannot be made narrower than 960 px; a zoomed or scaled one reads as 880 CSS px,
# which the page is told as such; its own reading comes back after.
NARROW = """
  if (!('__innerWidth' in window)) window.__innerWidth = Object.getOwnPropertyDescriptor(window, 'innerWidth');
  if (arguments[0]) Object.defineProperty(window, 'innerWidth', {value: arguments[0], configurable: true});
  else if (window.__innerWidth) Object.defineProperty(window, 'innerWidth', window.__innerWidth);
  else delete window.innerWidth;
  dispatchEvent(new Event('resize'));"""
# The toggle rides the rail's edge: it is clicked once it has stopped moving, two frames apart
# and a tenth of a second later, which a transition not yet started at the first look would not be.
TOGGLE_STILL = """
  const box = () => JSON.stringify(document.querySelector('.sidebar .toggle').getBoundingClientRect());
  const first = box();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await new Promise((r) => setTimeout(r, 100));
  return box() === first;"""


def toggle_still(driver, what):
    animations_done(driver, what)
    wait_for(driver, lambda d: run_async(d, TOGGLE_STILL) is True, what)


driver.execute_script(NARROW, 880)
if wait_for(driver, lambda d: d.execute_script("return innerWidth") <= 900 and count(d, ".sidebar.collapsed") == 1,
            "narrow: collapsed"):
    # The rail slides as it collapses; the toggle rides its edge.
    animations_done(driver, "narrow: the collapsed rail at rest")
    check("narrow: the toggle says the list is closed", driver.find_element(
        By.CSS_SELECTOR, ".sidebar .toggle").get_attribute("aria-expanded"), "false")
    driver.find_element(By.CSS_SELECTOR, ".sidebar .toggle").click()
    if wait_for(driver, lambda d: count(d, ".sidebar.overlay .item") >= 1, "narrow: the list over the chat"):
        check("narrow: the toggle says the list is open, over a scrim",
              [driver.find_element(By.CSS_SELECTOR, ".sidebar .toggle").get_attribute("aria-expanded"),
               count(driver, ".slot .scrim")], ["true", 1])
        shot(driver, "17-narrow-list")
        axe(driver, "the narrow list over the chat")
        driver.find_element(By.CSS_SELECTOR, ".sidebar.overlay .item .text").click()
        check("narrow: a choice closes the list",
              bool(wait_for(driver, lambda d: count(d, ".sidebar.overlay") == 0, "narrow: closed")), True)
        # The rail narrows with a transition and the toggle rides its edge.
        toggle_still(driver, "narrow: the rail at rest")
        driver.find_element(By.CSS_SELECTOR, ".sidebar .toggle").click()
        if wait_for(driver, lambda d: count(d, ".sidebar.overlay") == 1, "narrow: open again"):
            # The scrim covers the chat: a click on it is a click outside the list.
            driver.find_element(By.CSS_SELECTOR, ".slot .scrim").click()
            check("narrow: a click outside closes the list",
                  bool(wait_for(driver, lambda d: count(d, ".sidebar.overlay") == 0, "narrow: closed by a click")), True)
            toggle_still(driver, "narrow: the rail at rest again")
            driver.find_element(By.CSS_SELECTOR, ".sidebar .toggle").click()
            wait_for(driver, lambda d: count(d, ".sidebar.overlay") == 1, "narrow: open once more")
        driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        check("narrow: Escape closes the list",
              bool(wait_for(driver, lambda d: count(d, ".sidebar.overlay") == 0, "narrow: closed by Escape")), True)
driver.execute_script(NARROW, 0)

# 16b. A zoomed window: 1280 x 800 at 200 % reads as 640 x 400 CSS px. The session card (with the
# Images chip on) takes at most two rows and lies inside the header there, as at 1280 x 800; at the
# smallest window it lies inside the header too.
CARD_ROWS = """
  const header = document.querySelector('.header').getBoundingClientRect();
  const card = document.querySelector('.session-card');
  const lines = [];
  let inside = true;
  for (const e of [card, ...card.querySelectorAll('.row > *')]) {
    const b = e.getBoundingClientRect();
    if (!b.width || !b.height) continue;
    inside &&= b.left >= header.left && b.right <= header.right && b.top >= header.top && b.bottom <= header.bottom;
    if (e === card) continue;
    const middle = (b.top + b.bottom) / 2;
    if (!lines.some((m) => Math.abs(m - middle) < 4)) lines.push(middle);
  }
  return {rows: lines.length, inside, width: innerWidth, height: innerHeight};"""
usual = driver.execute_script("return [innerWidth, innerHeight]")
for width, height, zoom, two_rows in [(1280, 800, 2, True), (1280, 800, 1, True), (960, 680, 1, False)]:
    css = [width // zoom, height // zoom]
    driver.set_window_rect(width=width, height=height)
    hook(driver, {"hook": "zoom", "level": zoom})
    if wait_for(driver, lambda d: d.execute_script("return [innerWidth, innerHeight]") == css, f"the page at {css}"):
        animations_done(driver, f"the header at {css}")
        card = driver.execute_script(CARD_ROWS)
        rows = "in at most two rows, " if two_rows else ""
        check(f"{css[0]} x {css[1]}: the session card lies {rows}inside the header",
              "fits" if (card["rows"] <= 2 or not two_rows) and card["inside"] else card, "fits")
        check(f"{css[0]} x {css[1]}: the Images chip in the card", "Images" in texts(driver, ".session-card .chip"), True)
        shot(driver, f"19-header-{css[0]}x{css[1]}")
hook(driver, {"hook": "zoom", "level": 1})
driver.set_window_rect(width=usual[0], height=usual[1])
wait_for(driver, lambda d: d.execute_script("return [innerWidth, innerHeight]") == usual, "the window's own size again")
check("no resource failed under the policy", run_async(driver, RESOURCES), [])
stop(driver)

# 17. A stored conversation built to stall a renderer opens: each message drawn folded, and the
# unclosed fence shown whole on request. How long the page is held meanwhile is measured by
# bench/web_chat_open.sh, beside a short conversation in the same run.
# The longest text a folded bubble shows: its fold and the "…" after it.
FOLDED_TEXTS = """return [...document.querySelectorAll('.message-list [data-message-id^="heavy-"]')]
  .map((e) => e.querySelector('.show-more') ? (e.querySelector('.content, .markdown')
    ?? e).textContent.length : -1)"""
heavy = "heavy-conversation"
with sqlite3.connect(database) as db:
    db.execute("INSERT INTO conversation_sessions (id, title, preview, created_at, updated_at) VALUES"
               " (?, 'Heavy', 'x', datetime('now', '+1 minute'), datetime('now', '+1 minute'))", (heavy,))
    heavy_texts = ["x" * (1 << 20), "[" * 240_000, "[a](https://x" * 40_000, "```" + "a" * 240_000]
    for n, text in enumerate(heavy_texts):
        db.execute("INSERT INTO conversations (id, conversation_id, role, content, created_at) VALUES (?, ?, ?, ?,"
                   " datetime('now', ?))", (f"heavy-{n}", heavy, "user" if n % 2 else "assistant", text, f"+{n} seconds"))
driver = start({"VELMORA_TEST_HOSTED_BASES": f"openai_api={base}"})
if wait_for(driver, main_shell, "main shell after the heavy rows"):
    item = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, f".sidebar .item[data-conversation-id='{heavy}'] .text"),
                    "heavy: its sidebar item")
    if item:
        item[0].click()
        # A hang guard only: a busy machine lays these out in seconds.
        wait_for(driver, lambda d: count(d, ".message-list .show-more") == len(heavy_texts),
                 "heavy: each message drawn with its \"Show more\"", timeout=120)
        shown = driver.execute_script(FOLDED_TEXTS)
        check("heavy: each message drawn, folded to its start",
              [0 <= n <= 8000 for n in shown], [True] * len(heavy_texts))
        shot(driver, "18-heavy-conversation")
        driver.find_element(By.CSS_SELECTOR, "[data-message-id='heavy-3'] .show-more").click()
        # The letters of the fence the bubble shows (break chances aside).
        fence = ("const c = document.querySelector(\"[data-message-id='heavy-3'] .content\");"
                 " return c ? c.textContent.split('a').length - 1 : 0")
        wait_for(driver, lambda d: count(d, "[data-message-id='heavy-3'] .show-more") == 0
                 and d.execute_script(fence) >= 240_000, "heavy: the unclosed fence shown", timeout=120)
        check("heavy: the unclosed fence in full",
              [count(driver, "[data-message-id='heavy-3'] .show-more"), driver.execute_script(fence) >= 240_000],
              [0, True])
        # Back to the conversation the start read: each stored message once, as many as it holds.
        stored_rows = scalar("SELECT COUNT(*) FROM conversations WHERE conversation_id = ?", first_id)
        driver.find_element(By.CSS_SELECTOR, f".sidebar .item[data-conversation-id='{first_id}'] .text").click()
        wait_for(driver, lambda d: count(d, ".message-list [data-role]") == stored_rows, "restart: the first conversation again")
        check("restart: the first conversation's messages once each",
              [count(driver, ".message-list [data-role]"),
               len(set(driver.execute_script("return [...document.querySelectorAll('.message-list [data-message-id]')]"
                                             ".map((e) => e.dataset.messageId)")))],
              [stored_rows, stored_rows])
        check("restart: its message badge", text_of(driver, ".session-card .msgs"), f"{stored_rows} msgs")
# 18. A conversation of several pages, active at the start: the start shows its newest page, and
# scrolling up reads the older ones from the back end, in order, each once, without moving what
# is in view.
long_id, long_rows = "long-conversation", 150
with sqlite3.connect(database) as db:
    db.execute("INSERT INTO conversation_sessions (id, title, preview, created_at, updated_at) VALUES"
               " (?, 'Long', 'x', datetime('now', '+2 minutes'), datetime('now', '+2 minutes'))", (long_id,))
    db.executemany("INSERT INTO conversations (id, conversation_id, role, content, created_at) VALUES (?, ?, ?, ?,"
                   " datetime('now', '-1 day', ?))",
                   [(f"long-{n:03}", long_id, "assistant" if n % 2 else "user", f"Long line {n}", f"+{n} seconds")
                    for n in range(long_rows)])
# Opened as the lesson hand-off opens one: the chat route, naming it in the address. The profile
# page's own start answers before the chat's begins.
open_profile(driver, "long")
wait_for(driver, lambda d: d.execute_script("return location.pathname") == "/agent-profile", "long: the profile page")
go(driver, f"/chat?conversation={long_id}")
SHOWN_IDS = "return [...document.querySelectorAll('.message-list [data-message-id]')].map((e) => e.dataset.messageId)"
# Where a bubble sits in the list's box, in CSS px (null when it is not mounted).
PLACE = """const l = document.querySelector('.message-list').getBoundingClientRect();
  const e = document.querySelector(`.message-list [data-message-id='${arguments[0]}']`);
  return e ? Math.round(e.getBoundingClientRect().top - l.top) : null;"""
# Scrolls the list to its top and gives where the bubble then sits, measured before the page's
# scroll handler can run.
TO_TOP = """const list = document.querySelector('.message-list');
  list.scrollTop = 0;
  const e = document.querySelector(`.message-list [data-message-id='${arguments[0]}']`);
  const place = e ? Math.round(e.getBoundingClientRect().top - list.getBoundingClientRect().top) : null;
  list.dispatchEvent(new Event('scroll'));
  return place;"""
# The bubble's place once it holds still from one frame to the next (null when it is not mounted).
SETTLED = """const done = arguments[arguments.length - 1];
  const place = () => {
    const l = document.querySelector('.message-list').getBoundingClientRect();
    const e = document.querySelector(`.message-list [data-message-id='${arguments[0]}']`);
    return e ? Math.round(e.getBoundingClientRect().top - l.top) : null;
  };
  let last = place();
  const next = () => requestAnimationFrame(() => {
    const now = place();
    if (now === last) done(now); else { last = now; next(); }
  });
  next();"""
if wait_for(driver, main_shell, "main shell with the long conversation"):
    wait_for(driver, lambda d: count(d, ".message-list [data-message-id]") == 60, "long: its newest page")
    check("long: the start shows the newest page alone", driver.execute_script(SHOWN_IDS),
          [f"long-{n:03}" for n in range(long_rows - 60, long_rows)])
    check("long: its message badge counts every stored message", text_of(driver, ".session-card .msgs"),
          f"{long_rows} msgs")
    # Page Up in the composer pages the history up; Page Down brings it back.
    LIST_TOP = "return Math.round(document.querySelector('.message-list').scrollTop)"
    bottom = driver.execute_script(LIST_TOP)
    typed = driver.find_element(By.CSS_SELECTOR, ".composer textarea")
    typed.click()
    typed.send_keys(Keys.PAGE_UP)
    wait_for(driver, lambda d: d.execute_script(LIST_TOP) < bottom - 100, "long: Page Up in the composer")
    check("long: Page Up in the composer scrolls the history, the composer keeps the focus",
          [driver.execute_script(LIST_TOP) < bottom - 100,
           driver.execute_script("return document.activeElement.matches('.composer textarea')")], [True, True])
    typed.send_keys(Keys.PAGE_DOWN)
    wait_for(driver, lambda d: d.execute_script(LIST_TOP) >= bottom - 2, "long: Page Down back")
    # Stored after the start, before every other: only a read on scrolling can show it.
    with sqlite3.connect(database) as db:
        db.execute("INSERT INTO conversations (id, conversation_id, role, content, created_at) VALUES"
                   " ('long-early', ?, 'user', 'Long line early', datetime('now', '-2 days'))", (long_id,))
    top = f"long-{long_rows - 60:03}"
    before = driver.execute_script(TO_TOP, top)
    wait_for(driver, lambda d: count(d, ".message-list [data-message-id]") > 60, "long: the page before")
    # The place is set right after the new bubbles mount: read once two frames in a row agree.
    after = driver.execute_async_script(SETTLED, top)
    check("long: the bubble at the top stays in place as the older page joins",
          before is not None and after is not None and abs(after - before) <= 2, True)
    # Each scroll to the top reads one page more; every read is waited for before the next scroll.
    for _ in range(10):
        shown = count(driver, ".message-list [data-message-id]")
        if shown == long_rows + 1:
            break
        driver.execute_script(TO_TOP, top)
        if not wait_for(driver, lambda d: count(d, ".message-list [data-message-id]") > shown,
                        f"long: the page above {shown} messages"):
            break
    wait_for(driver, lambda d: count(d, ".message-list [data-message-id]") == long_rows + 1, "long: every page")
    check("long: every message once, in order, read from the database as scrolled to",
          driver.execute_script(SHOWN_IDS), ["long-early"] + [f"long-{n:03}" for n in range(long_rows)])
stop(driver)
e2e_support.finish()
