CREATE TABLE IF NOT EXISTS mode_sessions (
    id TEXT PRIMARY KEY,
    mode TEXT NOT NULL,
    mode_key TEXT NOT NULL,
    title TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'in_progress',
    mode_status TEXT NOT NULL DEFAULT 'limited',
    session_state_json TEXT NOT NULL DEFAULT '{}',
    summary TEXT,
    handoff_title TEXT,
    handoff_opener TEXT,
    memory_json TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_interaction_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_mode_sessions_mode_status
    ON mode_sessions (mode, status, datetime(updated_at) DESC);

CREATE TABLE IF NOT EXISTS mode_events (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES mode_sessions (id) ON DELETE CASCADE,
    event_type TEXT NOT NULL,
    payload_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_mode_events_session_created
    ON mode_events (session_id, datetime(created_at) DESC);
