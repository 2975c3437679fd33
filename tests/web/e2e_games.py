#!/usr/bin/env python3
"""The games page in the real window through WebKitWebDriver: the catalogue, each game played to
its end with clicks and key presses, the closing line and the local record of each finished game,
typing in the settings panel opened over Razo Zize, keys on the page's buttons, and the boards at
the window's smallest size.

Usage: e2e_games.py <app-wrapper> <work-dir> <screenshot-dir> <driver-port>
The page's automation hook says what each game drew (the hidden word, the sprint's questions, the
deal); a seed makes a failing run repeatable."""
import json
import os
import re
import sqlite3
import sys
import time

from selenium.common.exceptions import (ElementNotInteractableException, StaleElementReferenceException,
                                        WebDriverException)
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (RESOURCES, animations_done, axe, check, finish, main_shell, replace_text, run_async, settings_rows,  # noqa: E402
                         setup, shot, start, stop, text_of, wait_for)

import e2e_support  # noqa: E402

wrapper, work, shots, driver_port = sys.argv[1:5]
setup(wrapper, work, shots, driver_port)
NAME = "Zudiz"


def database():
    return e2e_support.database


def seed(driver, value):
    check(f"the seed {value} is taken", driver.execute_script("return window.velmoraGamesSeed(arguments[0])", value),
          True)


def drawn(driver, what, ready=lambda value: bool(value)):
    # What the open game drew, as the page reports it.
    got = wait_for(driver, lambda d: (lambda v: v if ready(v) else None)(
        (d.execute_script("return window.velmoraGamesDraws()") or {}).get(what)), f"the page reports its {what}")
    return got or ([] if what != "word" else "")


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


def colours_for(guess, hidden):
    # For a guess of five different letters: right place, elsewhere in the word, or not in it.
    assert len(set(guess)) == 5
    return ["correct" if g == h else "present" if g in hidden else "absent" for g, h in zip(guess, hidden)]


def window_size(driver, width, height):
    # The window's size as a person sets it; the shell keeps it at or above 960 x 680.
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


def fits_window(driver, css):
    # The last element the selector finds ends inside the window, with the page not scrolled.
    return driver.execute_script(
        "const all = document.querySelectorAll(arguments[0]); const last = all[all.length - 1];"
        "const main = document.querySelector('main.main');"
        "return !!last && (!main || main.scrollTop === 0) && last.getBoundingClientRect().bottom <= innerHeight;", css)


def button(driver, label):
    # One look-up, so a scene built afresh in between cannot leave a stale handle.
    found = driver.find_elements(By.XPATH, f"//button[normalize-space(.)='{label}']")
    return found[0] if found else None


def texts(driver, css):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, css)]


def bubble(driver):
    return [text_of(driver, "[data-testid=companion-bubble] .name"),
            text_of(driver, "[data-testid=companion-bubble] .line")]


def games_record(driver):
    return json.loads(driver.execute_script("return localStorage.getItem('velmora.games.state')") or "null")


def typed(driver, keys):
    ActionChains(driver).send_keys(keys).perform()


def news(driver):
    # The polite live region's line, read as a screen reader gets it.
    return driver.execute_script("return document.querySelector('[data-testid=news]')?.textContent ?? null")


def focused_text(driver):
    return driver.execute_script("return document.activeElement?.textContent?.trim() ?? null")


def names(driver, css):
    return [e.get_attribute("aria-label") for e in driver.find_elements(By.CSS_SELECTOR, css)]


WORDS = {"correct": "right spot", "present": "wrong spot", "absent": "not in word"}


def check_session(driver, game_id, title, summary, closing):
    record = games_record(driver)
    latest = record["recentSessions"][0] if record and record["recentSessions"] else {}
    check(f"{title}: the session recorded",
          [latest.get(k) for k in ("gameId", "title", "summary", "opener")] + [latest.get("memory"),
                                                                               record.get("lastPlayedGame")],
          [game_id, title, summary, closing, {"summary": closing}, game_id])
    check(f"{title}: completedAt is UTC with milliseconds",
          bool(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", latest.get("completedAt", ""))), True)
    return record


def close_panel(driver):
    # The panel's close control, once it can take a click (it slides in).
    def attempt(d):
        found = d.find_elements(By.CSS_SELECTOR, "button.close")
        try:
            found[0].click() if found else typed(d, Keys.ESCAPE)
        except (ElementNotInteractableException, StaleElementReferenceException):
            return False
        return True

    wait_for(driver, attempt, "the panel's close control")
    wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, "input[name=userName]"), "panel closed")


def back_to_picker(driver):
    driver.find_element(By.CSS_SELECTOR, ".toolbar button.back").click()
    return wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".picker"), "back at the picker")


def open_game(driver, game_id, title):
    driver.find_element(By.CSS_SELECTOR, f"button.game-card[data-game={game_id}]").click()
    wait_for(driver, lambda d: text_of(d, ".toolbar .open-title"), f"{title} open")
    check(f"{title}: the toolbar", [text_of(driver, ".toolbar button.back"), text_of(driver, ".toolbar .open-title")],
          ["‹ Back to games", title])


driver = start({"VELMORA_QA_MODE": "1"})
if not wait_for(driver, main_shell, "main shell in QA mode"):
    shot(driver, "00-stuck")
    stop(driver)
    finish()

# The catalogue, reached through the top bar as a person does.
driver.find_element(By.CSS_SELECTOR, "a.pill[href='/games']").click()
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".picker .game-card"), "the picker")
wait_for(driver, lambda d: d.title == "Velmora | Games", "the games page's title")
dashboard = run_async(driver, "return await window.__VELMORA__.invoke('get_games_dashboard', {});")
mode = dashboard.get("modeStatus") if isinstance(dashboard, dict) else "limited"
status_word = "Connected" if mode == "live" else "Limited"
wait_for(driver, lambda d: (text_of(d, "[data-testid=model-status-badge] .status") or "") == status_word,
         "the badge follows the dashboard")
check("the catalogue", [[text_of(c, ".title"), text_of(c, ".duration"), text_of(c, ".summary"), text_of(c, ".arrow")]
                        for c in driver.find_elements(By.CSS_SELECTOR, ".picker .game-card")],
      [["Razo Zize", "5 min", "Guess the 5-letter word in 6 tries. Classic word puzzle with color clues.", "→"],
       ["Zuzar Odadov", "3 min", "60-second rapid-fire quiz. Score points, build streaks, use lifelines.", "→"],
       ["Vazaz Uzaze", "8 min", "Choose your own adventure. Your choices shape the story and your stats.", "→"],
       ["Memory Match", "4 min", "Flip cards and find pairs. Themed decks with combo scoring.", "→"]])
badge_model = driver.find_element(By.CSS_SELECTOR, "[data-testid=model-status-badge] .model")
check("the badge's model and status", [badge_model.get_attribute("textContent"), status_word],
      [settings_rows().get("model", "").removeprefix("openai-codex/") or "No model", status_word])
check("the emoji of each game", texts(driver, ".picker .game-card .emoji"), ["🔤", "⚡", "📖", "🃏"])
shot(driver, "01-catalogue")
check("the page has a level-one heading",
      driver.execute_script("return [...document.querySelectorAll('h1')].map(h => h.textContent)"), ["Games"])
axe(driver, "the catalogue")

# Razo Zize: typing in the settings panel reaches the field, not the game.
seed(driver, 20261216)
open_game(driver, "word-duel", "🔤 Razo Zize")
hidden = drawn(driver, "word")
check("the hidden word is five lower-case letters", bool(re.fullmatch(r"[a-z]{5}", hidden)), True)
board = "[data-testid=board] .row"


def row_letters(driver, row):
    return "".join(texts(driver, f"{board}[data-row='{row}'] .cell"))


check("Razo Zize: the opening line", bubble(driver),
      [NAME, "Five letters, six tries. Start with a word that uses common letters."])
check("Razo Zize: the legend", texts(driver, ".legend span"), ["Right spot", "Wrong spot", "Not in word"])
typed(driver, "ab")
check("letters typed on the window fill the row", row_letters(driver, 0), "AB")
driver.find_element(By.CSS_SELECTOR, "button.settings").click()
field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "input[name=userName]"), "settings panel")
if field:
    replace_text(field[0], "Nova")
    field[0].send_keys(Keys.ENTER)
    # Longer than the chat page's autosave delay.
    stays(driver, lambda d: settings_rows().get("user_name") != "Nova",
          "nothing is saved while the panel is open", 1.2)
    check("the panel's field took the typing", field[0].get_attribute("value"), "Nova")
    check("the game took none of it", row_letters(driver, 0), "AB")
    # Focus off the field (a click on the panel's empty space): the open panel still holds the keys.
    driver.execute_script("document.activeElement.blur()")
    typed(driver, "zz" + Keys.BACKSPACE)
    check("no key reaches the game while the panel is open", row_letters(driver, 0), "AB")
    shot(driver, "02-razo-zize-settings-panel")
    close_panel(driver)
    # Focus goes back to the Settings button, which keeps Enter for itself; a click on the board
    # hands the keys back to the game.
    driver.find_element(By.CSS_SELECTOR, "[data-testid=board]").click()
    wait_for(driver, lambda d: d.execute_script("return document.activeElement === document.body"
                                                " || !document.activeElement.closest('button, a')"), "focus off the button")
    wait_for(driver, lambda d: settings_rows().get("user_name") == "Nova", "the panel's close saved the name")
typed(driver, Keys.BACKSPACE + Keys.BACKSPACE)
check("Backspace empties the row", row_letters(driver, 0), "")

# An invalid word, then a short one: refused, the letters stay, the next letter clears the error.
typed(driver, "abcde" + Keys.ENTER)
check("a word not in the list", [text_of(driver, ".razo .error"), row_letters(driver, 0)], ["Not in word list", "ABCDE"])
shot(driver, "03-razo-zize-not-in-list")
typed(driver, Keys.BACKSPACE * 5 + "abc" + Keys.ENTER)
check("too few letters", [text_of(driver, ".razo .error"), row_letters(driver, 0)], ["Not enough letters", "ABC"])
typed(driver, Keys.BACKSPACE)
check("the next key clears the error", [text_of(driver, ".razo .error"), row_letters(driver, 0)], [None, "AB"])
typed(driver, Keys.BACKSPACE * 2)

first = next(w for w in ("crane", "pilot", "sound") if w != hidden)
states = colours_for(first, hidden)
for letter in first[:3]:
    driver.find_element(By.CSS_SELECTOR, f"button.key[data-key={letter}]").click()
typed(driver, first[3:] + Keys.ENTER)
wait_for(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, f"{board}[data-row='0'] .cell.absent, "
                                                                 f"{board}[data-row='0'] .cell.present, "
                                                                 f"{board}[data-row='0'] .cell.correct")) == 5,
         "the first guess coloured")
cells = driver.find_elements(By.CSS_SELECTOR, f"{board}[data-row='0'] .cell")
check("the first guess's colours",
      [next((k for k in ("correct", "present", "absent") if k in c.get_attribute("class").split()), None)
       for c in cells], states)
check("the first guess in upper case", row_letters(driver, 0), first.upper())
said = [f"{letter.upper()}, {WORDS[state]}" for letter, state in zip(first, states)]
check("each tile says its letter and state in words", names(driver, f"{board}[data-row='0'] .cell"), said)
check("the guess is announced politely", [news(driver), driver.execute_script(
    "return document.querySelector('[data-testid=news]').getAttribute('aria-live')")], ["Guess 1: " + "; ".join(said) + ".", "polite"])
check("the on-screen key keeps the focus after its click", driver.execute_script("return document.activeElement.dataset.key"),
      first[2])
colour = {"correct": "rgb(83, 141, 78)", "present": "rgb(181, 159, 59)", "absent": "rgb(58, 58, 60)"}
rank = {"correct": 3, "present": 2, "absent": 1}
best = {}
for letter, state in zip(first, states):
    best[letter] = max(best.get(letter, "absent"), state, key=rank.get)
check("the keyboard shows each letter's best colour",
      {k: driver.find_element(By.CSS_SELECTOR, f"button.key[data-key={k}]").value_of_css_property("background-color")
       for k in first}, {k: colour[best[k]] for k in first})
check("each key of the guess says its best state in words",
      {k: driver.find_element(By.CSS_SELECTOR, f"button.key[data-key={k}]").get_attribute("aria-label") for k in first},
      {k: f"{k.upper()}, {WORDS[best[k]]}" for k in first})
c, p = states.count("correct"), states.count("present")
line = ("So close — one letter away." if c >= 4 else "Three locked in. You can see it forming." if c >= 3
        else "Clean elimination. Now we know what it isn't." if c + p == 0
        else "Right letters, wrong spots. Rearrange." if p >= 3 and c == 0
        else "Good — the shape is forming." if c >= 2 else "Letters are in there. Shuffle them around." if p >= 2
        else "Five letters, six tries. Start with a word that uses common letters.")
check("Razo Zize: the line after the first guess", bubble(driver), [NAME, line])
check("the legend has gone", driver.find_elements(By.CSS_SELECTOR, ".legend"), [])
check("two tries used of six", [len(driver.find_elements(By.CSS_SELECTOR, ".dots .dot")),
                                len(driver.find_elements(By.CSS_SELECTOR, ".dots .dot.used")),
                                len(driver.find_elements(By.CSS_SELECTOR, ".dots .dot.current"))], [6, 1, 1])
animations_done(driver, "the flip of the row's last cell")
shot(driver, "04-razo-zize-mid-play")
axe(driver, "Razo Zize mid-play")

typed(driver, hidden.upper() + Keys.ENTER)
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=result]"), "Razo Zize result")
closing = "Incredible! 2 guesses? You're a word wizard!"
check("Razo Zize: the result", [text_of(driver, "[data-testid=result] h2"), text_of(driver, "[data-testid=closing-line]")],
      ["You got it in 2!", f"{NAME}: {closing}"])
check("Razo Zize: no bubble once over", driver.find_elements(By.CSS_SELECTOR, "[data-testid=companion-bubble]"), [])
check("the last guess's letters keep their colour on the keyboard",
      driver.find_element(By.CSS_SELECTOR, f"button.key[data-key={hidden[0]}]").value_of_css_property("background-color"),
      colour["correct"])
typed(driver, "zz")
check("keys do nothing once over", row_letters(driver, 2), "")
animations_done(driver, "the winning row's flip")
shot(driver, "05-razo-zize-won")
check_session(driver, "word-duel", "Razo Zize", f"Won in 2 guesses — {hidden.upper()}", closing)

# Once the play is over, keys belong to the page: Enter on a focused "Play again" presses it.
driver.execute_script("arguments[0].focus()", button(driver, "Play again"))
typed(driver, Keys.ENTER)
wait_for(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, "[data-testid=result]")
         and d.find_elements(By.CSS_SELECTOR, ".legend"), "Enter on a focused Play again starts a new play")
check("the new play starts empty", [row_letters(driver, 0), bubble(driver)[1]],
      ["", "Five letters, six tries. Start with a word that uses common letters."])
# At the window's smallest size the whole board and every key row are in view.
if shrink(driver):
    animations_done(driver, "the new play at rest")
    check("Razo Zize's bottom key row fits at 960 x 680", fits_window(driver, ".keyboard .keys"), True)
    check("and its last board row", fits_window(driver, "[data-testid=board] .row"), True)
    shot(driver, "05b-razo-zize-smallest-window")
# Enter on the toolbar's focused "Back to games" leaves, as it does on any page.
driver.execute_script("arguments[0].focus()", driver.find_element(By.CSS_SELECTOR, ".toolbar button.back"))
typed(driver, Keys.ENTER)
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".picker"), "Enter on a focused Back to games")
window_size(driver, *ORIGINAL[0])

# Zuzar Odadov: a wrong first answer, 50/50, a skip, then every answer right. The countdown is held
# while the run plays, so a loaded machine cannot run the sprint out between two reads; the pauses
# between questions run in real time.
seed(driver, 7)
check("the countdown is held", driver.execute_script("return window.velmoraGamesHoldCountdown(true)"), True)
open_game(driver, "brain-sprint", "⚡ Zuzar Odadov")
sprint = drawn(driver, "questions", lambda q: q and len(q) == 20)
check("the sprint draws twenty different questions", len({q["id"] for q in sprint}), 20)
card = "[data-testid=question-card]"


def figures(driver):
    return texts(driver, "[data-testid=figures] span")


def at_question(driver, index):
    return wait_for(driver, lambda d: (figures(d) or [""] * 4)[3] == f"{index + 1} / 20"
                    and text_of(d, f"{card} .prompt") == sprint[index]["prompt"]
                    and not d.find_elements(By.CSS_SELECTOR, f"{card} .option:disabled"), f"question {index + 1}")


def choose(driver, text):
    for option in driver.find_elements(By.CSS_SELECTOR, f"{card} .option"):
        if option.text == text:
            option.click()
            return True
    check(f"the option {text!r} is shown", False, True)
    return False


at_question(driver, 0)
check("Zuzar Odadov: the opening line", bubble(driver), [NAME, "60 seconds. Trust your gut on the ones you know."])
check("Zuzar Odadov: the first card", [text_of(driver, f"{card} .chip"), texts(driver, f"{card} .option")],
      [sprint[0]["category"].replace("-", " ", 1).upper(), sprint[0]["options"]])
shown = figures(driver)
check("Zuzar Odadov: the figures at the start", shown, ["⏱ 60s", "🎯 0 pts", "🔥 0x", "1 / 20"])
wrong = next(o for o in sprint[0]["options"] if o != sprint[0]["answer"])
choose(driver, wrong)
wait_for(driver, lambda d: text_of(d, f"{card} .explanation"), "the explanation")
check("Zuzar Odadov: a wrong first answer", [bubble(driver)[1], text_of(driver, f"{card} .explanation"),
                                            text_of(driver, f"{card} .option.right"),
                                            text_of(driver, f"{card} .option.wrong")],
      ["Shake it off — next one's yours.", sprint[0]["explanation"], sprint[0]["answer"], wrong])
check("the answer is marked in signs beside the colours",
      [driver.execute_script(f"return getComputedStyle(document.querySelector('{card} .option.{k}'), '::after').content")
       for k in ("right", "wrong")], ['"✓"', '"✗"'])
check("the answer is announced with its explanation", news(driver),
      f"Wrong: {wrong}. The answer is {sprint[0]['answer']}. {sprint[0]['explanation']}")
check("the chosen option keeps the focus", focused_text(driver), wrong)
check("lifelines wait while the explanation shows",
      [b.get_attribute("disabled") is not None for b in driver.find_elements(By.CSS_SELECTOR, ".lifelines button")],
      [True, True])
shot(driver, "06-zuzar-odadov-answered")
axe(driver, "Zuzar Odadov answered")

at_question(driver, 1)
wait_for(driver, lambda d: focused_text(d) == sprint[1]["options"][0], "the next question's first option has the focus")
button(driver, "50/50").click()
wait_for(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, f"{card} .option")) == 2, "two options left")
check("50/50", [bubble(driver)[1], sprint[1]["answer"] in texts(driver, f"{card} .option"),
                texts(driver, ".lifelines button")],
      ["Two gone — better odds now.", True, ["50/50 ✓", "Skip"]])
shot(driver, "07-zuzar-odadov-fifty-fifty")
choose(driver, sprint[1]["answer"])
at_question(driver, 2)
check("the removed options come back", len(driver.find_elements(By.CSS_SELECTOR, f"{card} .option")), 4)
button(driver, "Skip").click()
at_question(driver, 3)
check("Skip", [bubble(driver)[1], texts(driver, ".lifelines button")],
      ["Skipped. Save time for the ones you know.", ["50/50 ✓", "Skip ✓"]])
for index in range(3, 20):
    if index > 3 and not at_question(driver, index):
        break
    choose(driver, sprint[index]["answer"])
    if index == 4:
        wait_for(driver, lambda d: figures(d)[2] == "🔥 3x", "a streak of three")
        check("Zuzar Odadov: three in a row", bubble(driver)[1], "Three in a row — you're heating up.")
        check("the streak is in the accent colour", len(driver.find_elements(By.CSS_SELECTOR, "[data-testid=figures] .hot")),
              1)
        shot(driver, "08-zuzar-odadov-streak")
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=result]"), "Sprint Complete", timeout=40)
result = texts(driver, "[data-testid=result] .big strong")
points = result[0] if result else "?"
closing = "90% accuracy with a 18x streak? You're on fire!"
check("Zuzar Odadov: the result card", [text_of(driver, "[data-testid=result] h2"), result[1:],
                                        texts(driver, "[data-testid=result] .big span"),
                                        text_of(driver, "[data-testid=closing-line]")],
      ["Sprint Complete!", ["18/20", "18x"], ["Points", "Correct", "Best streak"], f"{NAME}: {closing}"])
check("the sprint's end is announced", news(driver),
      f"Sprint Complete! {points} points, 18/20 correct, best streak 18x. {closing}")
# 10, 20, 30, 40 and fourteen times 50 for the streaks, plus 6 a right answer for the sixty seconds left.
check("the points the answers earn", points, str(800 + 18 * 6))
shot(driver, "09-zuzar-odadov-result")
check_session(driver, "brain-sprint", "Zuzar Odadov", f"18/20 correct, {points} pts", closing)
# Let go, the countdown runs in real time, as a person's sprint does.
check("the countdown is let go", driver.execute_script("return window.velmoraGamesHoldCountdown(false)"), True)
button(driver, "Sprint again").click()
wait_for(driver, lambda d: (figures(d) or [""])[0] == "⏱ 59s", "the new sprint's first second")
back_to_picker(driver)

# Vazaz Uzaze: The Last Signal to The Beacon.
open_game(driver, "story-forge", "📖 Vazaz Uzaze")
check("the story library", [text_of(driver, ".vazaz .heading"),
                            [[text_of(c, ".title"), text_of(c, ".genre"), text_of(c, ".minutes")]
                             for c in driver.find_elements(By.CSS_SELECTOR, ".story-card")]],
      ["Choose a story", [["The Last Signal", "SCI-FI", "8 min"], ["The Vanishing Key", "MYSTERY", "8 min"]]])
shot(driver, "10-vazaz-uzaze-library")
driver.find_element(By.CSS_SELECTOR, "button.story-card[data-story=the-last-signal]").click()
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".choice"), "the first scene")
check("the story's start", [text_of(driver, ".story-head h2"), text_of(driver, "[data-testid=step]"),
                            texts(driver, "[data-testid=stats] .stat"), bubble(driver)[1]],
      ["🚀 The Last Signal", "Step 1", ["Bravery: 0", "Cunning: 0", "Empathy: 0"],
       "Your choices write this story. There are no wrong paths."])
button(driver, "Analyze the signal pattern before approaching").click()
wait_for(driver, lambda d: button(d, "Broadcast a warning and wait for backup"), "the second scene")
wait_for(driver, lambda d: d.execute_script("return document.activeElement.matches('.scene .choice')"
                                            " && document.activeElement === document.querySelector('.scene .choice')"),
         "the next scene's first choice has the focus")
check("after the first choice", [text_of(driver, "[data-testid=step]"), texts(driver, "[data-testid=stats] .stat"),
                                 texts(driver, "[data-testid=stats] .stat.up"), bubble(driver)],
      ["Step 2", ["Bravery: 0", "Cunning: +2", "Empathy: 0"], ["Cunning: +2"],
       [NAME, "Smart. Thinking before acting pays off."]])
animations_done(driver, "the scene's fade")
shot(driver, "11-vazaz-uzaze-mid-play")
axe(driver, "Vazaz Uzaze mid-play")
button(driver, "Broadcast a warning and wait for backup").click()
wait_for(driver, lambda d: text_of(d, ".scene h3"), "the ending")
closing = '"The Beacon" in 3 steps. Every choice shaped your path!'
wait_for(driver, lambda d: focused_text(d) == "Choose another story", "the ending's first action has the focus")
check("The Beacon", [text_of(driver, ".scene h3"), text_of(driver, "[data-testid=step]"),
                     texts(driver, "[data-testid=stats] .stat"), text_of(driver, "[data-testid=closing-line]"),
                     [b.text for b in driver.find_elements(By.CSS_SELECTOR, ".scene .actions button")],
                     driver.find_elements(By.CSS_SELECTOR, "[data-testid=companion-bubble]")],
      ["The Beacon", "Step 3", ["Bravery: 0", "Cunning: +2", "Empathy: +2"], f"{NAME}: {closing}",
       ["Choose another story", "Play again", "Back to games"], []])
check("the ending is announced with its title and the closing line",
      [(news(driver) or "").startswith("The Beacon. "), (news(driver) or "").endswith(closing)], [True, True])
animations_done(driver, "the ending's fade")
shot(driver, "12-vazaz-uzaze-ending")
check_session(driver, "story-forge", "Vazaz Uzaze", 'Reached "The Beacon" in 3 steps', closing)
button(driver, "Back to games").click()
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".picker"), "the game's own Back to games")

# Memory Match: one miss, then all eight pairs in a row.
open_game(driver, "memory-match", "🃏 Memory Match")
check("the deck library", [text_of(driver, ".memory .heading"),
                           [[text_of(c, ".title"), text_of(c, ".pairs")]
                            for c in driver.find_elements(By.CSS_SELECTOR, ".deck-card")]],
      ["Choose a deck", [["World Capitals", "8 pairs"], ["Emoji Pairs", "8 pairs"], ["Science Facts", "8 pairs"]]])
shot(driver, "13-memory-match-library")
seed(driver, 99)
driver.find_element(By.CSS_SELECTOR, "button.deck-card[data-deck=world-capitals]").click()
wait_for(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-testid=grid] .card")) == 16, "the deal")
deal = drawn(driver, "deal", lambda cards: cards and len(cards) == 16)
# The deck's first eight cards, each dealt as its front and its back.
check("the deal holds eight pairs", sorted(c["matchKey"] for c in deal), sorted(f"pair-{i}" for i in range(8) for _ in "fb"))
check("each pair is a country and its capital", sorted(sorted(c["text"] for c in deal if c["matchKey"] == "pair-0")),
      ["France", "Paris"])
places = {}
for place, dealt in enumerate(deal):
    places.setdefault(int(dealt["matchKey"].removeprefix("pair-")), []).append(place)
check("Memory Match: the opening line", bubble(driver), [NAME, "Flip two cards to start. Trust your first instinct."])
if shrink(driver):
    animations_done(driver, "the deal at rest")
    check("Memory Match's fourth row fits at 960 x 680", fits_window(driver, "[data-testid=grid] .card"), True)
    shot(driver, "13b-memory-match-smallest-window")
    window_size(driver, *ORIGINAL[0])


def settled(driver):
    return wait_for(driver, lambda d: d.execute_script(
        "return !document.querySelector('[data-testid=grid] .card[aria-disabled=true]:not(.matched):not(.up)')"
        " && !document.querySelector('[data-testid=grid] .card.up:not(.matched)')"), "the pair settled")


def turn(driver, place):
    driver.find_element(By.CSS_SELECTOR, f"[data-testid=grid] .card[data-place='{place}']").click()


check("the cards are named by place and side", names(driver, "[data-testid=grid] .card")[:3],
      ["Card 1 of 16, face down", "Card 2 of 16, face down", "Card 3 of 16, face down"])
turn(driver, places[0][0])
check("a second click on the same card does nothing", [turn(driver, places[0][0]), len(
    driver.find_elements(By.CSS_SELECTOR, "[data-testid=grid] .card.up"))], [None, 1])
second = driver.find_element(By.CSS_SELECTOR, f"[data-testid=grid] .card[data-place='{places[1][0]}']")
second.click()
# The miss turns both cards down again after its pause: the pair up is read in one round trip.
shown, focused, label = driver.execute_script(
    "const up = [...document.querySelectorAll('[data-testid=grid] .card.up .shown-side')];"
    " return [up.map((e) => e.textContent), document.activeElement === arguments[0],"
    " arguments[0].getAttribute('aria-label')];", second)
check("two cards up show their texts", sorted(shown),
      sorted([deal[places[0][0]]["text"], deal[places[1][0]]["text"]]))
check("the second card of the pair keeps the focus and says its face", [focused, label],
      [True, f"Card {places[1][0] + 1} of 16, {deal[places[1][0]]['text']}"])
settled(driver)
check("the miss is announced", news(driver), f"No match: {deal[places[0][0]]['text']} and {deal[places[1][0]]['text']}.")
check("the focus stays on the card after the miss", driver.execute_script("return document.activeElement === arguments[0]", second), True)
check("a miss at the first move", [bubble(driver)[1], figures(driver)],
      ["Mapping the board. That info helps.", ["🎯 0", "🃏 0/8", "📊 1 moves"]])
lines = ["Nice pair!", "Two in a row — building momentum.", "Three straight. Your memory is warmed up.",
         "Halfway there. Keep that focus.", "Unstoppable.", "Almost done — finish strong!",
         "Almost done — finish strong!"]
for pair in range(8):
    turn(driver, places[pair][0])
    turn(driver, places[pair][1])
    settled(driver)
    if pair < 7:
        check(f"the line after pair {pair + 1}", bubble(driver)[1], lines[pair])
    if pair == 2:
        check("three pairs in a row", figures(driver), ["🎯 55", "🃏 3/8", "📊 4 moves", "🔥 3x combo!"])
        shot(driver, "14-memory-match-mid-play")
        axe(driver, "Memory Match mid-play")
wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=result]"), "All pairs found")
closing = "8x combo streak! That memory is sharp as a tack."
check("Memory Match: the result", [text_of(driver, "[data-testid=result] h2"),
                                   texts(driver, "[data-testid=result] .figures span"),
                                   text_of(driver, "[data-testid=closing-line]"),
                                   driver.find_elements(By.CSS_SELECTOR, "[data-testid=companion-bubble]"),
                                   [b.text for b in driver.find_elements(By.CSS_SELECTOR, "[data-testid=result] button")]],
      ["All pairs found!", ["255 pts", "9 moves", "8x best combo"], f"{NAME}: {closing}", [],
       ["Pick another deck", "Play again", "Back to games"]])
animations_done(driver, "the result card's entrance")
check("the last pair moves the focus to Play again", focused_text(driver), "Play again")
check("the result is announced", news(driver), f"All pairs found! 255 points, 9 moves, 8x best combo. {closing}")
shot(driver, "15-memory-match-result")
record = check_session(driver, "memory-match", "Memory Match", "255 pts in 9 moves", closing)
check("the record after four games", [[s["gameId"] for s in record["recentSessions"]], record["stats"]],
      [["memory-match", "story-forge", "brain-sprint", "word-duel"],
       {g: {"played": 1, "completed": 1} for g in ("word-duel", "brain-sprint", "story-forge", "memory-match")}])

# An emoji face fills its card instead of sitting at text size.
button(driver, "Pick another deck").click()
driver.find_element(By.CSS_SELECTOR, "button.deck-card[data-deck=emoji-pairs]").click()
wait_for(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-testid=grid] .card")) == 16, "the emoji deal")
deal = drawn(driver, "deal", lambda cards: cards and len(cards) == 16 and any(c["text"] == "🔥" for c in cards))
if deal:
    emoji_at = next(i for i, c in enumerate(deal) if c["text"] in ("🔥", "🚀", "🌈", "👻", "⚡", "🐙", "🍕", "👽"))
    word_at = next(i for i, c in enumerate(deal) if c["text"] in ("Fire", "Rocket", "Rainbow", "Ghost"))
    turn(driver, emoji_at)
    size = lambda at: float(driver.find_element(By.CSS_SELECTOR, f"[data-testid=grid] .card[data-place='{at}'] .shown-side")
                            .value_of_css_property("font-size").removesuffix("px"))
    check("an emoji face is drawn at least twice the size of a word face", size(emoji_at) >= 2 * size(word_at), True)
    animations_done(driver, "the emoji card's flip")
    shot(driver, "15b-memory-match-emoji-face")
    if shrink(driver):
        animations_done(driver, "the emoji card at 960 x 680")
        shot(driver, "15c-memory-match-emoji-face-smallest-window")
        window_size(driver, *ORIGINAL[0])
back_to_picker(driver)

# The focus moves with the view, from the keyboard: back at the card of the game left, into a game
# at its title, into a deal at its first card, and a new play at the game's title.


def focused_on(driver, css):
    return driver.execute_script("return !!document.activeElement?.matches(arguments[0])", css) or None


check("Back to games puts the focus on the card of the game left",
      bool(wait_for(driver, lambda d: focused_on(d, "button.game-card[data-game=memory-match]"), "the left game's card")), True)
typed(driver, Keys.ENTER)
check("opening a game puts the focus on its title",
      bool(wait_for(driver, lambda d: focused_on(d, ".toolbar .open-title"), "the opened game's title")), True)
driver.execute_script("document.querySelector('button.deck-card[data-deck=science-facts]').focus()")
typed(driver, Keys.ENTER)
check("a deal puts the focus on its first card",
      bool(wait_for(driver, lambda d: focused_on(d, "[data-testid=grid] .card[data-place='0']"), "the deal's first card")), True)
shot(driver, "15d-focus-on-a-new-deal")
driver.execute_script("document.querySelector('.toolbar button.back').focus()")
typed(driver, Keys.ENTER)
wait_for(driver, lambda d: focused_on(d, "button.game-card[data-game=memory-match]"), "the picker again")
driver.execute_script("document.querySelector('button.game-card[data-game=word-duel]').focus()")
typed(driver, Keys.ENTER)
wait_for(driver, lambda d: focused_on(d, ".toolbar .open-title"), "Razo Zize open")
check("no resource failed under the policy", run_async(driver, RESOURCES), [])
stop(driver)

# The history's table is out of the way: the chat cannot load it, while the games page reads only
# the settings, so the games work and its settings panel saves what is typed there, nothing else.
with sqlite3.connect(database()) as db:
    db.execute("ALTER TABLE conversations RENAME TO conversations_away")
rows_before = settings_rows()
driver = start({})
if wait_for(driver, main_shell, "main shell over a failed load"):
    driver.find_element(By.CSS_SELECTOR, "a.pill[href='/games']").click()
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".picker .game-card"), "the picker over a failed load")
    check("no wizard over a failed load", driver.find_elements(By.CSS_SELECTOR, ".wizard, [role=dialog]"), [])
    shot(driver, "16-failed-load-catalogue")
    open_game(driver, "brain-sprint", "⚡ Zuzar Odadov")
    sprint = drawn(driver, "questions", lambda q: q and len(q) == 20)
    at_question(driver, 0)
    choose(driver, sprint[0]["answer"])
    wait_for(driver, lambda d: (figures(d) or ["", ""])[1] != "🎯 0 pts", "a right answer scores over a failed load")
    shot(driver, "17-failed-load-zuzar-odadov")
    driver.find_element(By.CSS_SELECTOR, "button.settings").click()
    field = wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "input[name=userName]"), "settings panel")
    if field:
        replace_text(field[0], "Overwritten")
        close_panel(driver)
        wait_for(driver, lambda d: settings_rows().get("user_name") == "Overwritten", "closing the panel saves the name")
stop(driver)
check("only the typed name was written", settings_rows(), {**rows_before, "user_name": "Overwritten"})
with sqlite3.connect(database()) as db:
    db.execute("ALTER TABLE conversations_away RENAME TO conversations")
finish()
