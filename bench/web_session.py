"""Shared by the window benchmarks that hold a conversation with the loopback fake model: the
stored conversations and settings they start from, and the page scripts of a turn and of a
switch between conversations."""
import json
import sqlite3
import sys
import urllib.request

CONVERSATIONS = 5

REPLIES = [
    "That sounds exhausting. Did you get a chance to rest at all?\n\n- a nap after lunch\n- an early night",
    "Good luck with the release! Here is a checklist:\n1. freeze the branch\n2. run the tests\n3. ship",
    "It's a good one. *Small steps* count too. See [this article](https://example.com/steps) sometime.",
    "I'll remember that. The `release` goes out on **Friday**, then.",
]


# Steers the fake model (its /__ paths: the next reply, the speech clip's length, a reset).
def control(fake, path, body):
    req = urllib.request.Request(fake + path, data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    urllib.request.urlopen(req, timeout=10).read()


def seed(database, fake, stored_each=20):
    base = f"{fake}/v1"
    rows = {
        "companion_name": "Nova", "provider": "lmstudio", "model": "fake-model", "base_url": base,
        "setup_complete": "true",
        "llm_chain": json.dumps([{"id": "l1", "providerId": "lmstudio", "label": "LM Studio", "model": "fake-model",
                                  "baseUrl": base, "authMethod": "none", "enabled": True}]),
        "tts_provider": "openai", "tts_voice": "alloy", "auto_play": "false", "memory_enabled": "true",
        "tts_chain": json.dumps([{"id": "t1", "providerId": "openai", "label": "OpenAI TTS", "voice": "alloy",
                                  "enabled": True}]),
        "show_session_details": "true", "show_context_bar": "true",
    }
    with sqlite3.connect(database) as db:
        db.execute("DELETE FROM conversations")
        db.execute("DELETE FROM conversation_sessions")
        for key, value in rows.items():
            db.execute("INSERT INTO profile (key, value, category, updated_at) VALUES (?, ?, 'settings',"
                       " datetime('now')) ON CONFLICT(key) DO UPDATE SET value = excluded.value,"
                       " category = 'settings'", (key, value))
        for n in range(CONVERSATIONS):
            cid = f"talk-{n}"
            day = f"2026-01-{n + 1:02d}"
            db.execute("INSERT INTO conversation_sessions (id, title, preview, created_at, updated_at)"
                       " VALUES (?, ?, ?, ?, ?)", (cid, f"Talk {n}", "…", f"{day}T08:00:00Z", f"{day}T20:00:00Z"))
            db.executemany("INSERT INTO conversations (id, conversation_id, role, content, created_at)"
                           " VALUES (?, ?, ?, ?, ?)",
                           [(f"{cid}-{i}", cid, "user" if i % 2 == 0 else "assistant",
                             f"{REPLIES[i % len(REPLIES)]} ({i})", f"{day}T10:{i:02d}:00Z")
                            for i in range(stored_each)])


# Type the text, send it with Enter, and wait until a reply holding the mark is on screen and
# the typing state is gone.
TURN = """
const [text, mark] = arguments;
const area = document.querySelector('.composer textarea');
area.focus();
document.execCommand('insertText', false, text);
await new Promise((r) => requestAnimationFrame(r));
area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
const t0 = performance.now();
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
return performance.now() - t0;"""

SWITCH = """
const [id] = arguments;
document.querySelector(`.sidebar .item[data-conversation-id="${id}"]`).click();
const t0 = performance.now();
await new Promise((resolve, reject) => {
  const poll = () => {
    const chosen = document.querySelector(`.sidebar .item[data-conversation-id="${id}"]`);
    if (chosen && chosen.matches('.active, [aria-current="true"], [aria-current="page"]')) return resolve();
    if (performance.now() - t0 > 30000) return reject(new Error('not switched to ' + id));
    requestAnimationFrame(poll);
  };
  poll();
});
await new Promise((r) => requestAnimationFrame(r));
return true;"""


def run(driver, body, *args):
    out = driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; const args = [...arguments].slice(0, -1);"
        "(async function () {" + body + "}).apply(null, args).then(done, (e) => done('threw ' + e));", *args)
    if isinstance(out, str) and out.startswith("threw"):
        sys.exit(f"FAIL: {out}")
    return out
