#!/usr/bin/env python3
"""End-to-end check of the learn page in the real window, on the real course back end.

Usage: e2e_learn.py <app-wrapper> <work-dir> <screenshot-dir> <driver-port> <openai-fake-port>
A new user (QA mode, so no provider is needed) opens Learn, walks the roadmap to the first lesson,
listens to the example, answers one step wrong (twice on Enter, in a narrow window) and one right
from the keyboard, asks for help, finishes the lesson, hands it over to chat, comes back, rates a
review word, is told why a second lesson does not start, and after finishing that one is offered
the lesson after it. Then, with a tutor at the loopback fake, a tutor that fails says so and one
that holds its reply holds back no answer, continue or leave."""
import json
import sqlite3
import sys
import time
import urllib.request

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from selenium.common.exceptions import WebDriverException

import e2e_support
from e2e_support import RESOURCES, animations_done, axe, check, go, main_shell, run_async, shot, start, stop, wait_for

wrapper, work, shots, driver_port, openai_port = sys.argv[1:]
fake = f"http://127.0.0.1:{openai_port}"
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


def leave_and_return(driver):
    # To the games and back, so Learn reads again; the page stays on screen until the next
    # one's code is in, so it is left for real before the way back.
    go(driver, "/games")
    wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, ".learn-page"), "Learn left for the games")
    go(driver, "/learn")


def step_is(driver, eyebrow):
    return text_of(driver, ".step-card .eyebrow") == eyebrow


def db(sql, args=()):
    with sqlite3.connect(database, timeout=10) as conn:
        rows = conn.execute(sql, args).fetchall()
        conn.commit()
        return rows


def learn_page(driver):
    return driver.find_elements(By.CSS_SELECTOR, ".learn-page .tab-row")


def focused(driver, css):
    return driver.execute_script("return !!document.activeElement?.matches(arguments[0])", css)


def typed(driver, keys):
    # Into whatever has the focus, as a person types.
    ActionChains(driver).send_keys(keys).perform()


def stays(driver, condition, what, seconds):
    # A negative check: the condition holds for the whole span; the first lapse fails with what was seen.
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen = condition(driver)
        if seen is not True:
            check(what, seen, True)
            return False
        time.sleep(0.05)
    check(what, True, True)
    return True


def window_size(driver, width, height):
    try:
        driver.set_window_rect(width=width, height=height)
    except WebDriverException as e:
        check(f"the window takes the size {width} x {height}", str(e).splitlines()[0], "taken")
        return False
    return wait_for(driver, lambda d: d.execute_script("return [innerWidth, innerHeight]") == [width, height],
                    f"the page at {width} x {height}")

# The window's size before the test made it small, to go back to.
ORIGINAL = []


def shrink(driver):
    # The window's smallest size (960 x 680), remembering the size it had.
    ORIGINAL[:] = [driver.execute_script("return [innerWidth, innerHeight]")]
    return window_size(driver, 960, 680)


def in_view(driver, css):
    return driver.execute_script(
        "const e = document.querySelector(arguments[0]); if (!e || !e.offsetParent) return false;"
        "const r = e.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight;", css)


# The system voice, recorded instead of heard.
RECORD_VOICE = """
window.__spoken = [];
window.__spokenLangs = [];
if (typeof speechSynthesis === 'undefined') return false;
speechSynthesis.speak = (u) => { window.__spoken.push(u.text); window.__spokenLangs.push(u.lang); };
speechSynthesis.cancel = () => {};
return true;"""


def headings(driver):
    return driver.execute_script("return [...document.querySelectorAll('h1')].map(h => h.textContent.trim())")


def tab_order(driver, first, then):
    # The first control comes before the second in the page's order, so Tab reaches it first.
    return driver.execute_script(
        "const a = document.querySelector(arguments[0]), b = document.querySelector(arguments[1]);"
        "return !!a && !!b && !!(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);", first, then)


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

# 1. The hub, reached through the top bar. Its code loads on this first visit: the chat stays on
# screen until the page takes over, never an empty window between them.
driver.execute_script("""
  window.__emptyBetween = false;
  window.__pageWatch = new MutationObserver(() => {
    if (!document.querySelector('#app a.pill[title=Learn]')) window.__emptyBetween = true;
  });
  window.__pageWatch.observe(document.getElementById('app'), {childList: true, subtree: true});""")
click(driver, "a.pill[title=Learn]")
if must(wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".hub .module-card"), "learn hub"), "learn hub"):
    check("the chat stays until the hub's code has loaded", driver.execute_script(
        "window.__pageWatch.disconnect(); return window.__emptyBetween"), False)
    check("document title", driver.title, "Velmora | Learn")
    check("Learn is the active link", text_of(driver, "a.pill.active .label"), "Learn")
    check("tabs", texts(driver, ".tabs .tab"), ["Learn", "Reviews", "Notebook", "Progress"])
    check("the current tab", text_of(driver, ".tabs .tab.active"), "Learn")
    check("the tabs are buttons that say which one is pressed",
          [[t.get_attribute("role"), t.get_attribute("aria-pressed")] for t in driver.find_elements(By.CSS_SELECTOR, ".tabs .tab")],
          [[None, "true"], [None, "false"], [None, "false"], [None, "false"]])
    axe(driver, "the hub")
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
    check("roadmap head", text_of(driver, ".roadmap .pane-head h1"), "Roadmap")
    check("the level buttons say which one is pressed",
          [t.get_attribute("aria-pressed") for t in driver.find_elements(By.CSS_SELECTOR, ".level-tab")], ["true", "false", "false"])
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
    axe(driver, "the roadmap")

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
    check("while the lesson runs the tab row offers no navigation", driver.find_elements(By.CSS_SELECTOR, ".tab-row button, .tab-row a"), [])
    check("the main action comes before Leave lesson in the Tab order", tab_order(driver, ".main-action", ".leave"), True)
    shot(driver, "03-lesson-teach")
    # No voice key in this run: the example is read by the system voice, or the button says a key is needed.
    has_voice = driver.execute_script(RECORD_VOICE)
    click(driver, ".example-line .speech")
    # Never back to idle in silence: sound plays, the system voice reads it, or the button says why not.
    outcome = wait_for(driver, lambda d: (
        "system voice" if d.execute_script("return window.__spoken").count("Hola, me llamo Luna. Mucho gusto.") == 1
        else "notice" if text_of(d, ".example-line .speech-notice")
        == "No voice is available. Add a voice key in Settings → Voice." else
        "sound" if d.find_elements(By.CSS_SELECTOR, ".example-line .speech.playing") else None),
        "the Listen button speaks or says why it cannot")
    print("Listen without a voice key:", outcome)
    check("the notice only where the window has no voice", outcome == "notice", not has_voice)
    if outcome == "system voice":
        check("the system voice reads it as Spanish", driver.execute_script("return window.__spokenLangs"), ["es-ES"])
    shot(driver, "03b-listen-without-a-voice-key")
    click(driver, ".main-action", "Continue")

if wait_for(driver, lambda d: step_is(d, "LISTENING"), "listening step"):
    check("listening card", [text_of(driver, ".step-card h2"), driver.find_element(
        By.CSS_SELECTOR, ".step-card input").get_attribute("placeholder")], ["Read and understand", "Type your answer..."])
    check("Check answer waits for an answer", driver.find_element(By.CSS_SELECTOR, ".main-action").get_attribute("disabled") is not None, True)
    wait_for(driver, lambda d: focused(d, ".step-card input.answer"), "after Continue the answer field has the focus")
    answer(driver, ".step-card input", "   " + Keys.ENTER)
    stays(driver, lambda d: text_of(d, ".answer-line") is None or text_of(d, ".answer-line"),
          "a blank answer is not sent", 0.3)
    # A narrow window stacks the companion card below the lesson.
    narrow = shrink(driver)
    # A second Enter while the first answer is being checked sends nothing more.
    typed(driver, "Maria" + Keys.ENTER + Keys.ENTER)
    wait_for(driver, lambda d: text_of(d, ".answer-line"), "wrong-answer line")
    check("wrong answer line", text_of(driver, ".answer-line"), "❌ Not quite — check the feedback and try again")
    check("the step area shook", driver.execute_script("return window.__stepClasses.has('shake')"), True)
    check("still listening", step_is(driver, "LISTENING"), True)
    stays(driver, lambda d: texts(d, ".companion-card .chips .tag") == ["0 correct", "1 to revisit"]
          or texts(d, ".companion-card .chips .tag"), "one mistake counted for one answer sent twice", 1.0)
    if narrow:
        check("the correction shows under the step, in view",
              [bool(text_of(driver, "[data-testid=inline-feedback]")), in_view(driver, "[data-testid=inline-feedback]")],
              [True, True])
        shot(driver, "04b-wrong-answer-narrow-window")
        window_size(driver, *ORIGINAL[0])
    check("the inline copy is only heard beside the companion card", driver.execute_script(
        "return document.querySelector('[data-testid=inline-feedback]').getBoundingClientRect().width <= 1"), True)
    shot(driver, "04-wrong-answer")
    # With an answer counted, one press of Leave lesson asks first; Ask takes the question back.
    click(driver, ".leave", "Leave lesson")
    check("leaving asks once answers are counted",
          [wait_for(driver, lambda d: text_of(d, ".leave-question"), "the question before leaving"), step_is(driver, "LISTENING")],
          ['Your answers in this lesson are counted. Press "Leave lesson" again to leave it.', True])
    shot(driver, "04d-leave-asks-first")
    # A help question clears the wrong-answer line.
    help_field = driver.find_element(By.CSS_SELECTOR, ".help-field")
    help_field.send_keys("Can you give me a hint?" + Keys.ENTER)
    wait_for(driver, lambda d: text_of(d, ".answer-line") is None and not d.find_elements(By.CSS_SELECTOR, ".thinking:not(.idle)"),
             "Ask clears the wrong-answer line")
    shot(driver, "04c-after-ask")
    check("Ask took the question to leave back", text_of(driver, ".leave-question"), None)
    check("the wrong answer stays in its field to be mended",
          driver.find_element(By.CSS_SELECTOR, ".step-card input").get_attribute("value").strip(), "Maria")
    driver.find_element(By.CSS_SELECTOR, ".step-card input").click()
    ActionChains(driver).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).perform()
    # In the smallest window the next step is shown from its top, its field focused where it falls.
    narrow = shrink(driver)
    typed(driver, "Luna" + Keys.ENTER)
    wait_for(driver, lambda d: text_of(d, ".answer-line") == "✅ Correct!", "right-answer line")
    if narrow:
        wait_for(driver, lambda d: focused(d, ".step-card input.answer") and step_is(d, "GUIDED PRACTICE"), "narrow: the guided field focused")
        check("narrow: the step's own heading and its field are in view, below the top bar", driver.execute_script(
            "const top = document.querySelector('.learn-page .scroll').getBoundingClientRect().top;"
            "return ['.step-card .eyebrow', '.step-card input.answer'].map(css => {"
            "  const r = document.querySelector(css).getBoundingClientRect(); return r.top >= top && r.bottom <= innerHeight; });"),
            [True, True])
        shot(driver, "05b-next-step-narrow-window")
        window_size(driver, *ORIGINAL[0])
    check("the step area flashed", driver.execute_script("return window.__stepClasses.has('flash')"), True)
    check("moved on to guided practice", text_of(driver, ".step-card .eyebrow"), "GUIDED PRACTICE")
    wait_for(driver, lambda d: focused(d, ".step-card input.answer")
             and d.find_element(By.CSS_SELECTOR, ".step-card input.answer").get_attribute("placeholder")
             == "Type the missing word or phrase.", "after a right answer the next field has the focus")
    shot(driver, "05-right-answer")
    wait_for(driver, lambda d: text_of(d, ".answer-line") is None, "the right-answer line clears", timeout=5)

# 4. The rest of the lesson.
if step_is(driver, "GUIDED PRACTICE"):
    typed(driver, "soy" + Keys.ENTER)
if wait_for(driver, lambda d: step_is(d, "COMPREHENSION"), "comprehension step"):
    click(driver, ".option", "me llamo")
    # Chosen is a filled button with a tick; the focus ring is only an outline.
    check("the chosen option is marked apart from the focus ring",
          [driver.execute_script("return getComputedStyle(document.querySelector('.option.chosen'), '::before').content"),
           driver.execute_script("const c = getComputedStyle(document.querySelector('.option.chosen')).backgroundColor;"
                                 "const o = getComputedStyle(document.querySelector('.option:not(.chosen)')).backgroundColor;"
                                 "return c !== o")], ['"✓"', True])
    shot(driver, "05c-comprehension-chosen")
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
    wait_for(driver, lambda d: d.execute_script(
        "return getComputedStyle(document.querySelector('.celebration')).opacity") == "1", "the overlay's fade-in")
    # A modal layer: the focus is inside, the page behind is inert, Tab stays in the dialog.
    wait_for(driver, lambda d: focused(d, ".celebration .continue"), "the celebration's Continue has the focus")
    check("the page behind the celebration is inert", driver.execute_script(
        "return document.querySelector('.learn-page').closest('[inert]') !== null"), True)
    check("the dialog is modal", driver.find_element(By.CSS_SELECTOR, ".celebration [role=dialog]").get_attribute("aria-modal"), "true")
    walked = []
    for _ in range(3):
        typed(driver, Keys.TAB)
        walked.append(driver.execute_script("return !!document.activeElement.closest('.celebration')"))
    check("Tab stays inside the celebration", walked, [True, True, True])
    check("no error behind the celebration", text_of(driver, ".error-banner span"), None)
    axe(driver, "the celebration")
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
leave_and_return(driver)
click(driver, ".tabs .tab", "Reviews")
if wait_for(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".review-row")) == 4, "four words due"):
    check("review heading", [text_of(driver, ".reviews .eyebrow"), text_of(driver, ".reviews h1")], ["REVIEWS", "Due now"])
    first = driver.find_elements(By.CSS_SELECTOR, ".review-row")[0]
    lemma = first.find_element(By.CSS_SELECTOR, ".lemma").text
    check("the four ratings", [b.text for b in first.find_elements(By.CSS_SELECTOR, ".rating")],
          ["Didn't get it", "Still tricky", "Got it", "Too easy!"])
    check("each row's ratings are a group named by its word", driver.execute_script(
        "return [...document.querySelectorAll('.review-row')].map(r => { const g = r.querySelector('.ratings');"
        " return [g.getAttribute('role'), document.getElementById(g.getAttribute('aria-labelledby'))?.textContent,"
        " r.querySelector('.lemma').textContent]; })"),
        [["group", w, w] for w in texts(driver, ".review-row .lemma")])
    shot(driver, "08-reviews")
    first.find_element(By.CSS_SELECTOR, ".rating-easy").click()
    wait_for(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".review-row")) == 3, "the queue reloads")
    check("the rating is said with its word", driver.execute_script(
        "return document.querySelector('.reviews [role=status]')?.textContent"), f"Rated {lemma}: Too easy!")
    check("the rated word left the queue", lemma in texts(driver, ".review-row .lemma"), False)
    check("after a rating the next word's first rating has the focus",
          wait_for(driver, lambda d: focused(d, ".review-row:first-of-type .rating") or None, "the focus after a rating"), True)
    check("the reviews have a level-one heading", headings(driver), ["Due now"])
    axe(driver, "the reviews")
    click(driver, ".tabs .tab", "Progress")
    check("the progress view has a level-one heading", headings(driver), ["Your learning progress"])
    check("the dashboard reloaded: three due", texts(driver, ".progress .stats .stat strong")[1:2], ["3"])
    click(driver, ".tabs .tab", "Notebook")
    notes = {c.find_element(By.CSS_SELECTOR, "strong").text: c.find_element(By.CSS_SELECTOR, ".meta").text
             for c in driver.find_elements(By.CSS_SELECTOR, ".word-card")}
    check("the rated word's mastery", notes.get(lemma), "Mastery 7/10 • reviews 2")
    check("the notebook has a level-one heading", headings(driver), ["Saved vocabulary"])
    shot(driver, "09-notebook")

# 7. The page's own settings panel: a change is saved, since the page's load read the settings.
driver.find_element(By.CSS_SELECTOR, "button.settings").click()
field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "input[name=userName]"), "settings panel on Learn")
if field:
    e2e_support.replace_text(field[0], "Nova")
    wait_for(driver, lambda d: e2e_support.settings_rows().get("user_name") == "Nova", "saved from the learn page")
    shot(driver, "10-settings-over-learn")
    driver.find_element(By.CSS_SELECTOR, "button.close").click()
    wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, "input[name=userName]"), "panel closed")

# 8. A lesson runs elsewhere (here, started through the bridge); starting another one on the
# roadmap shows why it does not start, beside the running lesson.
second = run_async(driver, "const r = await window.__VELMORA__.invoke('start_learning_session',"
                           " {request: {lessonId: 'es-a1-2'}}); return r.session && r.session.id;")
# A reload while that lesson runs lands on the hub, which names it.
leave_and_return(driver)
wait_for(driver, lambda d: text_of(d, "[data-testid=running-lesson] strong"), "the running lesson on the hub")
check("the hub names the running lesson, with the way back into it",
      [text_of(driver, "[data-testid=running-lesson] strong"), text_of(driver, "[data-testid=running-lesson] .resume")],
      ["¿De dónde eres?", "Resume lesson"])
shot(driver, "10b-hub-names-the-running-lesson")
click(driver, ".tabs .tab", "Learn")
click(driver, ".module-card strong", "Language studio")
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".language-card"), "language picker again")
for card in driver.find_elements(By.CSS_SELECTOR, ".language-card"):
    if card.find_element(By.CSS_SELECTOR, "strong").text == "Spanish":
        card.click()
        break
if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".roadmap .lesson-row"), "roadmap again"):
    # In a narrow window the details sit below the units: a choice brings them into view.
    narrow = shrink(driver)
    if narrow:
        check("narrow: the details start below the units", in_view(driver, ".lesson-detail h2"), False)
    click(driver, ".lesson-row .lesson-title", "Hola, me llamo...")
    wait_for(driver, lambda d: text_of(d, ".lesson-detail h2") == "Hola, me llamo...", "the finished lesson selected")
    if narrow:
        check("narrow: the chosen lesson's details come into view",
              bool(wait_for(driver, lambda d: in_view(d, ".lesson-detail h2"), "narrow: the details in view")), True)
        shot(driver, "11a-narrow-roadmap-choice")
        window_size(driver, *ORIGINAL[0])
    # While one lesson runs, another is not offered for a start the course would refuse.
    check("beside a running lesson another one says why it cannot start, and offers no start",
          [text_of(driver, ".lesson-notice"), text_of(driver, ".lesson-detail h2"),
           driver.find_elements(By.CSS_SELECTOR, ".start-lesson"), driver.find_elements(By.CSS_SELECTOR, ".lesson-main")],
          ["A lesson is already in progress. Resume or leave it first so the current thread does not disappear.",
           "Hola, me llamo...", [], []])
    check("the roadmap rows say their words apart, the state once, the selected one as current", driver.execute_script(
        "const row = [...document.querySelectorAll('.lesson-row')].find(r => r.classList.contains('selected'));"
        "const unit = document.querySelector('.unit-header');"
        "return [row.getAttribute('aria-label'), row.getAttribute('aria-current'), unit.getAttribute('aria-label')];"),
        ["Hola, me llamo..., ser + name / me llamo · 10 min, completed", "true",
         "A1: Introductions and survival Spanish, 1/4 lessons · in progress, 25%"])
    shot(driver, "11-second-lesson-refused")

# 9. That lesson, answered through the bridge up to its recap, is finished on the page: after the
# celebration's "Continue" the roadmap offers the lesson after it.
TURN = """const request = %s;
  const r = await window.__VELMORA__.invoke('submit_learning_turn', {request});
  return r.uiState && r.uiState.step;"""
steps = [run_async(driver, TURN % json.dumps({"sessionId": second, "action": action, "payload": {"answer": given}}))
         for action, given in [("continue", ""), ("submit-listening", "Lima"), ("submit-guided", "de"),
                               ("submit-comprehension", "¿De dónde eres?"),
                               ("submit-production", "Soy de Madrid. ¿Y tú?")]]
print("the second lesson's steps through the bridge:", steps)
click(driver, ".resume", "Resume lesson")
if wait_for(driver, lambda d: step_is(d, "RECAP"), "the second lesson's recap", timeout=40):
    # From the keyboard: Enter on "Finish lesson", then Enter again at once, then Escape.
    driver.execute_script("document.querySelector('.main-action').focus()")
    typed(driver, Keys.ENTER)
    if wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".celebration .continue"), "the second celebration"):
        animations_done(driver, "the celebration at rest")
        wait_for(driver, lambda d: focused(d, ".celebration .continue"), "the second celebration takes the focus")
        typed(driver, Keys.ESCAPE)
        wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, ".celebration"), "Escape continues")
        check("no error after the celebration", text_of(driver, ".error-banner span"), None)
        check("the focus comes back to the roadmap's selected lesson, at its title",
              wait_for(driver, lambda d: focused(d, ".lesson-detail h2") or None, "the focus after the celebration"), True)
        check("after Continue the roadmap selects the next open lesson",
              wait_for(driver, lambda d: text_of(d, ".lesson-detail h2") == "En el café" or None,
                       "the next lesson selected"), True)
        shot(driver, "12-next-lesson-after-continue")
        # A second Enter after the one that closed the celebration starts nothing.
        typed(driver, Keys.ENTER)
        stays(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, ".lesson-main") or "a lesson started",
              "Enter after the celebration starts no lesson", 0.5)
check("no resource failed under the policy", run_async(driver, RESOURCES), [])
stop(driver)

# 10. A tutor at the loopback fake: the lesson runs live.


def control(path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(fake + path, data=data, method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read())


def store_setting(key, value):
    with sqlite3.connect(database, timeout=10) as conn:
        conn.execute("INSERT INTO profile (key, value, category, updated_at) VALUES (?, ?, 'settings', datetime('now'))"
                     " ON CONFLICT(key) DO UPDATE SET value = excluded.value, category = 'settings'", (key, value))


def result_said(driver):
    # What the lesson's polite status region holds: the result line, the correction, the notices.
    return driver.execute_script("return document.querySelector('.step-area .result[role=status]')?.textContent.trim()") or ""


base = f"{fake}/v1"
for key, value in {"provider": "lmstudio", "model": "fake-model", "base_url": base, "setup_complete": "true",
                   "llm_chain": json.dumps([{"id": "l1", "providerId": "lmstudio", "label": "LM Studio",
                                             "model": "fake-model", "baseUrl": base, "authMethod": "none",
                                             "enabled": True}])}.items():
    store_setting(key, value)
driver = start({})
must(wait_for(driver, main_shell, "main shell, live"), "main shell live")
# The pictures of this part are taken at 1280 x 800, and at the smallest size, 960 x 680.
window_size(driver, 1280, 800)
click(driver, "a.pill[title=Learn]")
must(wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".hub .module-card"), "learn hub, live"), "learn hub live")
click(driver, ".module-card strong", "Language studio")
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".language-card"), "language picker, live")
for card in driver.find_elements(By.CSS_SELECTOR, ".language-card"):
    if card.find_element(By.CSS_SELECTOR, "strong").text == "Spanish":
        card.click()
        break
wait_for(driver, lambda d: text_of(d, ".lesson-detail h2") == "En el café", "the next lesson on the roadmap")
click(driver, ".start-lesson")
live = must(wait_for(driver, lambda d: step_is(d, "TEACH"), "the live lesson"), "live lesson")
check("the badge says the tutor is connected", text_of(driver, ".badge .status"), "Connected")

# 10a. A tutor that fails (500, then 401) says so in plain words; the lesson goes on.
MISSED = "Your tutor couldn't answer this time, so this is the lesson's own tip. The lesson goes on without it."
for status in (500, 401):
    control("/__fail", {"path": "/chat/completions", "status": status, "count": 1})
    help_field = driver.find_element(By.CSS_SELECTOR, ".help-field")
    help_field.send_keys(f"What does quiero mean? ({status})" + Keys.ENTER)
    check(f"a tutor failing with {status} says so",
          wait_for(driver, lambda d: text_of(d, ".tutor-missed"), f"the notice after a {status}"), MISSED)
    check("the notice is announced", MISSED in result_said(driver), True)
check("the fixed tip stands in", text_of(driver, ".bubble"),
      "That's a great question! Try looking at the examples above — they show the pattern you need.")
shot(driver, "13-tutor-failed")
axe(driver, "a failed tutor")
if shrink(driver):
    check("narrow: the notice is in view beside the tip, where the question was asked",
          in_view(driver, ".companion-card .tutor-missed"), True)
    shot(driver, "13b-tutor-failed-narrow-window")
    window_size(driver, *ORIGINAL[0])

# 10b. A tutor that holds its reply: the lesson goes on, the status says what waits, the reply
# shows when it comes.
REPLY = "Quiero means I want: quiero un café, por favor."
control("/__reply", {"text": REPLY, "held": True})
driver.find_element(By.CSS_SELECTOR, ".help-field").send_keys("Is quiero polite?" + Keys.ENTER)
check("the status says the tutor is being asked",
      wait_for(driver, lambda d: text_of(d, ".thinking"), "the pending status"), "Asking your tutor…")
check("while the tutor thinks, Continue and Leave lesson stay live and Ask waits",
      [driver.find_element(By.CSS_SELECTOR, ".main-action").get_attribute("disabled"),
       driver.find_element(By.CSS_SELECTOR, ".leave").get_attribute("disabled"),
       driver.find_element(By.CSS_SELECTOR, ".help button").get_attribute("disabled")], [None, None, "true"])
click(driver, ".main-action", "Continue")
wait_for(driver, lambda d: step_is(d, "LISTENING") and focused(d, ".step-card input.answer"), "listening, live")
# An English slip of one letter is taken, and the right spelling named.
typed(driver, "cofee" + Keys.ENTER)
check("the answer is graded while the tutor thinks",
      wait_for(driver, lambda d: "✅ Correct!" in result_said(d) or None, "a graded answer under a pending help turn"), True)
check("the slip is named", "Almost: coffee." in result_said(driver), True)
check("the result stands above the next step's question, not under it", tab_order(driver, ".step-area .result", ".step-card"), True)
check("still asking", text_of(driver, ".thinking"), "Asking your tutor…")
shot(driver, "14-answered-while-the-tutor-thinks")
axe(driver, "an answer while the tutor thinks")
# Guided: a wrong answer is said with its correction and stays in the field.
wait_for(driver, lambda d: step_is(d, "GUIDED PRACTICE") and focused(d, ".step-card input.answer"), "guided, live")
typed(driver, "para favor" + Keys.ENTER)
wait_for(driver, lambda d: "❌" in result_said(d) or None, "the wrong guided answer")
check("the result and the correction are announced together",
      [result_said(driver).startswith("❌ Not quite — check the feedback and try again"),
       "Close — the answer is por favor." in result_said(driver)], [True, True])
check("the wrong answer stays in its field",
      driver.find_element(By.CSS_SELECTOR, ".step-card input.answer").get_attribute("value"), "para favor")
if shrink(driver):
    shot(driver, "14b-wrong-answer-while-the-tutor-thinks-narrow")
    window_size(driver, *ORIGINAL[0])
control("/__release", {})
check("the reply shows when it comes", wait_for(driver, lambda d: text_of(d, ".bubble") == REPLY or None,
                                                 "the held reply"), True)
check("and is announced", REPLY in result_said(driver), True)
check("nothing waits any more", driver.find_elements(By.CSS_SELECTOR, ".thinking:not(.idle)"), [])
shot(driver, "15-tutor-reply-arrived")
if shrink(driver):
    check("narrow: the reply is in view under the step",
          bool(wait_for(driver, lambda d: in_view(d, "[data-testid=inline-feedback]"), "narrow: the reply in view")), True)
    shot(driver, "15b-tutor-reply-arrived-narrow-window")
    window_size(driver, *ORIGINAL[0])

# 10c. Leaving while the tutor thinks, and a new start at once: nothing waits for the old turn.
control("/__reply", {"text": "Too late.", "held": True})
driver.find_element(By.CSS_SELECTOR, ".help-field").send_keys("One more question?" + Keys.ENTER)
wait_for(driver, lambda d: text_of(d, ".thinking") == "Asking your tutor…", "asking again")
click(driver, ".leave", "Leave lesson")
click(driver, ".leave", "Leave lesson")
check("the second Leave lesson lands on the roadmap's heading",
      wait_for(driver, lambda d: focused(d, ".roadmap h1") or None, "the focus after leaving"), True)
click(driver, ".start-lesson")
wait_for(driver, lambda d: step_is(d, "TEACH"), "the lesson again")
click(driver, ".main-action", "Continue")
wait_for(driver, lambda d: step_is(d, "LISTENING") and focused(d, ".step-card input.answer"), "listening again")
typed(driver, "coffee" + Keys.ENTER)
wait_for(driver, lambda d: step_is(d, "GUIDED PRACTICE") and focused(d, ".step-card input.answer"), "guided again")
# A wrong answer first, selected in its field, so the next one typed replaces it; the recap will
# list the word to watch.
typed(driver, "para favor" + Keys.ENTER)
wait_for(driver, lambda d: "❌" in result_said(d) or None, "the wrong guided answer again")
typed(driver, "por  favor" + Keys.ENTER)
check("a doubled blank is still the answer, with no wait for the old help turn",
      bool(wait_for(driver, lambda d: step_is(d, "COMPREHENSION"), "comprehension while the old turn waits")), True)
control("/__release", {})
stays(driver, lambda d: (text_of(d, ".bubble") != "Too late." and text_of(d, ".error-banner span") is None)
      or [text_of(d, ".bubble"), text_of(d, ".error-banner span")], "the late reply of a left lesson is dropped", 1.0)
shot(driver, "16-after-leaving-while-the-tutor-thought")
# To the recap in the smallest window: the focused "Finish lesson" is in view.
wait_for(driver, lambda d: focused(d, ".step-card .option"), "comprehension, its first option focused")
click(driver, ".option", "Gracias.")
click(driver, ".main-action", "Check understanding")
wait_for(driver, lambda d: step_is(d, "PRODUCTION") and focused(d, ".step-card textarea"), "production, live")
narrow = shrink(driver)
typed(driver, "Quiero un café, por favor." + Keys.ENTER)
if wait_for(driver, lambda d: step_is(d, "RECAP"), "the live recap"):
    check("the recap's focused Finish lesson is in view", bool(wait_for(
        driver, lambda d: (focused(d, ".main-action") and in_view(d, ".main-action")) or None,
        "Finish lesson focused and in view")), True)
    shot(driver, "17-recap-finish-in-view-narrow-window")
if narrow:
    window_size(driver, *ORIGINAL[0])
check("no resource failed under the policy, live", run_async(driver, RESOURCES), [])
stop(driver)
e2e_support.finish()
