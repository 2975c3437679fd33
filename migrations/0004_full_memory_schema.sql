CREATE TABLE IF NOT EXISTS semantic_facts (
    id TEXT PRIMARY KEY,
    fact_key TEXT NOT NULL,
    fact_value TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'general',
    confidence REAL NOT NULL DEFAULT 0.7,
    conflict_state TEXT NOT NULL DEFAULT 'active',
    source_episode_id TEXT,
    last_confirmed_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_semantic_category
    ON semantic_facts (category, confidence DESC, updated_at DESC);

CREATE TABLE IF NOT EXISTS procedural_preferences (
    id TEXT PRIMARY KEY,
    preference_key TEXT NOT NULL UNIQUE,
    preference_value TEXT NOT NULL,
    strength REAL NOT NULL DEFAULT 0.6,
    confidence REAL NOT NULL DEFAULT 0.7,
    source_episode_id TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_procedural_strength
    ON procedural_preferences (strength DESC, updated_at DESC);

CREATE TABLE IF NOT EXISTS relationship_events (
    id TEXT PRIMARY KEY,
    event_type TEXT NOT NULL,
    summary TEXT NOT NULL,
    emotional_intensity REAL NOT NULL DEFAULT 0.5,
    bidirectional_significance REAL NOT NULL DEFAULT 0.5,
    permanence INTEGER NOT NULL DEFAULT 0,
    source_episode_id TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_relationship_importance
    ON relationship_events (permanence DESC, emotional_intensity DESC, created_at DESC);

CREATE TABLE IF NOT EXISTS relationship_state (
    id INTEGER PRIMARY KEY DEFAULT 1,
    trust_level REAL NOT NULL DEFAULT 0.5,
    warmth_level REAL NOT NULL DEFAULT 0.5,
    attachment_level REAL NOT NULL DEFAULT 0.5,
    unresolved_threads TEXT NOT NULL DEFAULT '[]',
    current_arc TEXT,
    last_meaningful_interaction_at TEXT,
    total_conversations INTEGER NOT NULL DEFAULT 0,
    total_messages INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

INSERT OR IGNORE INTO relationship_state (id) VALUES (1);
