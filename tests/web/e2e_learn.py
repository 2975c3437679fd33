#!/usr/bin/env python3
"""End-to-end check of the learn page in the real window, on the real course back end.

Usage: e2e_learn.py <app-wrapper> <work-dir> <screenshot-dir> <driver-port>
A new user (QA mode, so no provider is needed) opens Learn, walks the roadmap to the first lesson,
answers one step wrong and one right, finishes the lesson, hands it over to chat, comes back and
rates a review word."""
import sqlite3
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from selenium.common.exceptions import WebDriverException

import e2e_support
from e2e_support import RESOURCES, check, go, main_shell, run_async, shot, start, stop, wait_for

wrapper, work, shots, driver_port = sys.argv[1:]
e2e_support.setup(wrapper, work, shots, driver_port)
database = e2e_support.database

OPENER = ("Zudiz is still with you from that Spanish lesson. Want one more relaxed turn in Spanish, "
          "or should we switch back to regular chat?")

# Records every class the step area takes, so a 500 ms shake or flash is seen however fast it goes.
WATCH_STEP = """
window.__stepClasses = new Set();
const watch = () => {
  const area = document.querySelector('.step-area');
  if (area) for (const c of area.classList) window.__stepClasses.add(c);
};
new MutationObserver(watch).observe(document.body, {subtree: true, childList: true, attributes: true,
                                                   attributeFilter: ['class']});
return true;"""


def text_of(driver, css):
    # The page re-renders while the test polls; a node replaced under it (stale, or not yet
    # described by the driver) reads again.
    for _ in range(5):
        try:
            found = driver.find_elements(By.CSS_SELECTOR, css)
            return found[0].text if found else None
        except WebDriverException:
            time.sleep(0.05)
    return None


def texts(driver, css):
    for _ in range(5):
        try:
            return [e.text for e in driver.find_elements(By.CSS_SELECTOR, css)]
        except WebDriverException:
            time.sleep(0.05)
    return []


def click(driver, css, label=None):
    for e in driver.find_elements(By.CSS_SELECTOR, css):
        if label is None or e.text.strip() == label:
            e.click()
            return True
    check(f"a {css} labelled {label!r} to click", "missing", "present")
    return False


def step_is(driver, eyebrow):
    return text_of(driver, ".step-card .eyebrow") == eyebrow


def db(sql, args=()):
    with sqlite3.connect(database, timeout=10) as conn:
        rows = conn.execute(sql, args).fetchall()
        conn.commit()
        return rows


def learn_page(driver):
    return driver.find_elements(By.CSS_SELECTOR, ".learn-page .tab-row")


def answer(driver, css, text):
    field = driver.find_element(By.CSS_SELECTOR, css)
    field.send_keys(text)
    return field


driver = start({"VELMORA_QA_MODE": "1"})


def must(found, what):
    # Every later step builds on this one: stop with a picture of where it got stuck.
    if not found:
        shot(driver, "stuck-" + what.replace(" ", "-"))
        print("banner:", text_of(driver, ".error-banner span"))
        stop(driver)
        e2e_support.finish()
    return found


must(wait_for(driver, main_shell, "main shell"), "main shell")

# 1. The hub, reached through the top bar.
click(driver, "a.pill[title=Learn]")
if must(wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".hub .module-card"), "learn hub"), "learn hub"):
    check("document title", driver.title, "Velmora | Learn")
    check("Learn is the active link", text_of(driver, "a.pill.active .label"), "Learn")
    check("tabs", texts(driver, ".tabs .tab"), ["Learn", "Reviews", "Notebook", "Progress"])
    check("the current tab", text_of(driver, ".tabs .tab.active"), "Learn")
    check("hub heading", [text_of(driver, ".hub .eyebrow"), text_of(driver, ".hub h1")],
          ["MODULES", "Choose a learning module"])
    check("module cards", [texts(c, "span, strong") for c in driver.find_elements(By.CSS_SELECTOR, ".module-card")], [
        ["Language", "Language studio",
         "Spanish, French, German, Japanese, and more — all your language tracks in one place."],
        ["Learning AI", "AI foundations",
         "Prompting, verification, and iteration guidance belongs here instead of being squeezed into language screens."],
    ])
    check("the mode status badge", text_of(driver, ".badge .status"), "Connected")
    shot(driver, "01-hub")
    check("no resource failed under the policy", run_async(driver, RESOURCES), [])

# 2. The language picker and the roadmap.
click(driver, ".module-card strong", "Language studio")
must(wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".language-card"), "language picker"), "language picker")
check("breadcrumb", texts(driver, ".breadcrumb > *"), ["Learn", "/", "Language studio"])
cards = {c.find_element(By.CSS_SELECTOR, "strong").text: c for c in driver.find_elements(By.CSS_SELECTOR, ".language-card")}
check("language badges", [cards[n].find_element(By.CSS_SELECTOR, ".tag").text for n in ["Spanish", "French", "Korean"]],
      ["A1 → B1", "Coming soon", "Coming soon"])
cards["French"].click()
check("French does not open", bool(driver.find_elements(By.CSS_SELECTOR, ".language-card")), True)
cards["Spanish"].click()
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".roadmap .lesson-row"), "roadmap"):
    check("breadcrumb to the course", texts(driver, ".breadcrumb > *"), ["Learn", "/", "Language studio", "/", "Spanish"])
    check("roadmap head", text_of(driver, ".roadmap .pane-head h2"), "Roadmap")
    levels = driver.find_elements(By.CSS_SELECTOR, ".level-tab")
    check("level tabs", [(t.find_element(By.CSS_SELECTOR, ".level-name").text,
                          bool(t.find_elements(By.CSS_SELECTOR, ".lock")), t.get_attribute("title")) for t in levels], [
        ("A1", False, "A1 — 0% complete"),
        ("A2", True, "Complete 80% of A1 to unlock"),
        ("B1", True, "Complete 80% of A2 to unlock"),
    ])
    levels[1].click()
    check("a locked level does not open", text_of(driver, ".level-tab.active .level-name"), "A1")
    check("first unit", [text_of(driver, ".unit-title"), text_of(driver, ".unit-line")],
          ["Introductions and survival Spanish", "0/4 lessons"])
    rows = driver.find_elements(By.CSS_SELECTOR, ".lesson-row")
    check("first lesson open, the next locked", [r.get_attribute("title") for r in rows[:2]],
          ["Hola, me llamo...", "Complete the previous lesson to unlock"])
    rows[1].click()
    check("a locked lesson is not selected", text_of(driver, ".lesson-detail h2"), "Hola, me llamo...")
    check("detail pane", [text_of(driver, ".lesson-detail .eyebrow"), text_of(driver, ".lesson-detail p"),
                          text_of(driver, ".start-lesson")],
          ["SELECTED LESSON", "Introduce yourself with one clean, usable sentence.", "Start lesson"])
    shot(driver, "02-roadmap")

# 3. The first lesson: teach, then one wrong and one right listening answer.
click(driver, ".start-lesson")
if wait_for(driver, lambda d: step_is(d, "TEACH"), "teach step"):
    driver.execute_script(WATCH_STEP)
    check("lesson title", text_of(driver, ".lesson-title"), "Hola, me llamo...")
    check("step track", [d.get_attribute("title") for d in driver.find_elements(By.CSS_SELECTOR, ".track .dot")],
          ["Teach", "Listening", "Guided", "Comprehension", "Production", "Recap"])
    check("teach card", [text_of(driver, ".step-card h2"), text_of(driver, ".example-line strong")],
          ["Names without overthinking", "Hola, me llamo Luna. Mucho gusto."])
    check("the companion's line, without its name", text_of(driver, ".bubble"),
          "we are keeping this lesson tight. First understand the pattern, then use it once, then move on.")
    check("counters", texts(driver, ".companion-card .chips .tag"), ["0 correct", "0 to revisit"])
    check("progress", text_of(driver, ".lesson-meta .percent"), "17%")
    shot(driver, "03-lesson-teach")
    click(driver, ".main-action", "Continue")

if wait_for(driver, lambda d: step_is(d, "LISTENING"), "listening step"):
    check("listening card", [text_of(driver, ".step-card h2"), driver.find_element(
        By.CSS_SELECTOR, ".step-card input").get_attribute("placeholder")], ["Read and understand", "Type your answer..."])
    check("Check answer waits for an answer", driver.find_element(By.CSS_SELECTOR, ".main-action").get_attribute("disabled") is not None, True)
    answer(driver, ".step-card input", "   " + Keys.ENTER)
    time.sleep(0.3)
    check("a blank answer is not sent", text_of(driver, ".answer-line"), None)
    answer(driver, ".step-card input", "Maria" + Keys.ENTER)
    wait_for(driver, lambda d: text_of(d, ".answer-line"), "wrong-answer line")
    check("wrong answer line", text_of(driver, ".answer-line"), "❌ Not quite — check the feedback and try again")
    check("the step area shook", driver.execute_script("return window.__stepClasses.has('shake')"), True)
    check("still listening", step_is(driver, "LISTENING"), True)
    check("a mistake counted", texts(driver, ".companion-card .chips .tag"), ["0 correct", "1 to revisit"])
    shot(driver, "04-wrong-answer")
    answer(driver, ".step-card input", "Luna")
    click(driver, ".main-action", "Check answer")
    wait_for(driver, lambda d: text_of(d, ".answer-line") == "✅ Correct!", "right-answer line")
    check("the step area flashed", driver.execute_script("return window.__stepClasses.has('flash')"), True)
    check("moved on to guided practice", text_of(driver, ".step-card .eyebrow"), "GUIDED PRACTICE")
    shot(driver, "05-right-answer")
    wait_for(driver, lambda d: text_of(d, ".answer-line") is None, "the right-answer line clears", timeout=5)

# 4. The rest of the lesson.
if step_is(driver, "GUIDED PRACTICE"):
    answer(driver, ".step-card input", "soy" + Keys.ENTER)
if wait_for(driver, lambda d: step_is(d, "COMPREHENSION"), "comprehension step"):
    click(driver, ".option", "me llamo")
    click(driver, ".main-action", "Check understanding")
if wait_for(driver, lambda d: step_is(d, "PRODUCTION"), "production step"):
    area = driver.find_element(By.CSS_SELECTOR, ".step-card textarea")
    check("text area", [area.get_attribute("rows"), area.get_attribute("placeholder")],
          ["5", "Write one short sentence. Clear beats perfect."])
    area.send_keys("Hola,")
    area.send_keys(Keys.SHIFT, Keys.ENTER)
    check("Shift+Enter keeps a new line", area.get_attribute("value"), "Hola,\n")
    area.send_keys("me llamo Sam." + Keys.ENTER)
if wait_for(driver, lambda d: step_is(d, "RECAP"), "recap step", timeout=40):
    check("recap card", [text_of(driver, ".step-card h2"), text_of(driver, ".feel legend")],
          ["What to keep from this lesson", "How did these words feel?"])
    check("rating choices", texts(driver, ".feel .option"), ["Didn't get it", "Still tricky", "Got it", "Too easy!"])
    check("Got it is chosen", text_of(driver, ".feel .option.chosen"), "Got it")
    check("counters at the end", texts(driver, ".companion-card .chips .tag"), ["4 correct", "1 to revisit"])
    click(driver, ".main-action", "Finish lesson")

# 5. The celebration and the hand-off to chat.
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".celebration .continue"), "celebration"):
    time.sleep(0.4)  # the fade-in
    check("celebration", texts(driver, ".celebration .panel > *:not(.buttons)"),
          ["🎉", "Lesson Complete!", "Hola, me llamo...", "4 correct · 1 to review"])
    check("the hand-off card under the overlay", text_of(driver, ".handoff h3"), "Take this into chat")
    check("its summary", text_of(driver, ".handoff p"),
          "Spanish lesson Hola, me llamo...: the user practiced hola, me llamo, soy and worked on ser + name / me llamo.")
    check("the hand-off opener is not the companion's line", text_of(driver, ".bubble"), "")
    shot(driver, "06-celebration")
    click(driver, ".celebration .take-to-chat")
    if wait_for(driver, lambda d: d.execute_script("return location.pathname") == "/" and main_shell(d), "chat after the hand-off"):
        created = db("SELECT id FROM conversation_sessions WHERE title = 'Spanish'")
        check("one conversation titled Spanish", len(created), 1)
        if created:
            cid = created[0][0]
            check("it holds the lesson's opening message",
                  db("SELECT role, content FROM conversations WHERE conversation_id = ?", (cid,)),
                  [("assistant", OPENER)])
            wait_for(driver, lambda d: d.execute_script("return localStorage.getItem('velmora.activeConversationId')") == cid,
                     "the new conversation is the active one")
            shown = driver.find_element(By.TAG_NAME, "body").text
            check("the chat shows the conversation", "Spanish" in shown, True)
        shot(driver, "07-chat-after-handoff")

# 6. Back on Learn: the lesson counts, and a due word is rated.
click(driver, "a.pill[title=Learn]")
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".hub .module-card"), "learn hub again")
click(driver, ".tabs .tab", "Progress")
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".progress .stat"), "progress cards")
check("progress after one lesson", texts(driver, ".progress .stats .stat strong"),
      ["1/68", "0", "4", "0"])
# The words come due in days; move them to the past as time would.
db("UPDATE language_vocabulary_progress SET due_at = '2020-01-01T00:00:00+00:00'")
go(driver, "/games")
go(driver, "/learn")
click(driver, ".tabs .tab", "Reviews")
if wait_for(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".review-row")) == 4, "four words due"):
    check("review heading", [text_of(driver, ".reviews .eyebrow"), text_of(driver, ".reviews h2")], ["REVIEWS", "Due now"])
    first = driver.find_elements(By.CSS_SELECTOR, ".review-row")[0]
    lemma = first.find_element(By.CSS_SELECTOR, ".lemma").text
    check("the four ratings", [b.text for b in first.find_elements(By.CSS_SELECTOR, ".rating")],
          ["Didn't get it", "Still tricky", "Got it", "Too easy!"])
    shot(driver, "08-reviews")
    first.find_element(By.CSS_SELECTOR, ".rating-easy").click()
    wait_for(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".review-row")) == 3, "the queue reloads")
    check("the rated word left the queue", lemma in texts(driver, ".review-row .lemma"), False)
    click(driver, ".tabs .tab", "Progress")
    check("the dashboard reloaded: three due", texts(driver, ".progress .stats .stat strong")[1:2], ["3"])
    click(driver, ".tabs .tab", "Notebook")
    notes = {c.find_element(By.CSS_SELECTOR, "strong").text: c.find_element(By.CSS_SELECTOR, ".meta").text
             for c in driver.find_elements(By.CSS_SELECTOR, ".word-card")}
    check("the rated word's mastery", notes.get(lemma), "Mastery 7/10 • reviews 2")
    shot(driver, "09-notebook")

# 7. The page's own settings panel: a change is saved, since the page's load read the settings.
driver.find_element(By.CSS_SELECTOR, "button.settings").click()
field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "input[name=companionName]"), "settings panel on Learn")
if field:
    e2e_support.replace_text(field[0], "Nova")
    time.sleep(1.5)
    check("saved from the learn page", e2e_support.settings_rows().get("companion_name"), "Nova")
    shot(driver, "10-settings-over-learn")
check("no resource failed under the policy", run_async(driver, RESOURCES), [])
stop(driver)
e2e_support.finish()
