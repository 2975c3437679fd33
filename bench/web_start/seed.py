#!/usr/bin/env python3
"""Fills a fresh database for bench/web_start_time.sh and bench/web_chat_open.sh: settings of a
local provider that is never reached (setup complete) and one conversation; "page" gives it the
60 messages the start shows and nothing more, "large" 5,000 messages and 50,000 more in 50 older
conversations.

Usage: seed.py <database> empty|page|large|others"""
import sqlite3
import sys

database, kind = sys.argv[1:]
SAMPLES = [
    "Morning! I slept badly again, the neighbours had a party until two.",
    "That sounds exhausting. Did you get a chance to rest at all?\n\n- a nap after lunch\n- an early night",
    "I'll try. Work is **busy** this week: the `release` goes out on Friday.",
    "Good luck with the release! Here is a checklist:\n1. freeze the branch\n2. run the tests\n3. ship",
    "> the best time to plant a tree was twenty years ago\nThat quote keeps coming back to me.",
]


def conversation(db, cid, count, day):
    db.execute("INSERT INTO conversation_sessions (id, title, preview, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
               (cid, f"{count} messages", "…", f"{day}T08:00:00Z", f"{day}T20:00:00Z"))
    rows = []
    for i in range(count):
        seconds = i * 5
        stamp = f"{day}T{8 + seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}Z"
        rows.append((f"{cid}-{i}", cid, "user" if i % 2 == 0 else "assistant", f"{SAMPLES[i % len(SAMPLES)]} ({i})", stamp))
    db.executemany("INSERT INTO conversations (id, conversation_id, role, content, created_at) VALUES (?, ?, ?, ?, ?)", rows)


def others(db):
    for n in range(50):
        conversation(db, f"other-{n:02d}", 1000, f"2025-{1 + n // 28:02d}-{1 + n % 28:02d}")


with sqlite3.connect(database) as db:
    for key, value in (("setup_complete", "true"), ("provider", "lmstudio"), ("model", "bench-model"),
                       ("base_url", "http://127.0.0.1:9/v1"), ("greeting_mode", "silent")):
        db.execute("INSERT INTO profile (key, value, category, updated_at) VALUES (?, ?, 'settings', datetime('now'))"
                   " ON CONFLICT(key) DO UPDATE SET value = excluded.value", (key, value))
    if kind == "others":
        others(db)
    else:
        conversation(db, "active", {"large": 5000, "page": 60}.get(kind, 0), "2026-01-02")
        if kind == "large":
            others(db)
