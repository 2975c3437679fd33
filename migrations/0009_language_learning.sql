CREATE TABLE IF NOT EXISTS language_profiles (
    id TEXT PRIMARY KEY,
    language_code TEXT NOT NULL,
    cefr_level TEXT NOT NULL,
    current_unit_id TEXT,
    current_lesson_id TEXT,
    total_sessions INTEGER NOT NULL DEFAULT 0,
    total_study_minutes INTEGER NOT NULL DEFAULT 0,
    streak_days INTEGER NOT NULL DEFAULT 0,
    review_retention_target REAL NOT NULL DEFAULT 0.90,
    last_session_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS language_vocabulary_catalog (
    id TEXT PRIMARY KEY,
    language_code TEXT NOT NULL,
    lemma TEXT NOT NULL,
    normalized_lemma TEXT NOT NULL,
    translation TEXT NOT NULL,
    phonetic TEXT,
    ipa TEXT,
    part_of_speech TEXT,
    category TEXT,
    cefr_level_introduced TEXT NOT NULL,
    example_sentence TEXT,
    example_translation TEXT,
    region TEXT,
    audio_asset_key TEXT,
    is_phrase INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_language_vocab_catalog_lookup
    ON language_vocabulary_catalog (language_code, normalized_lemma);

CREATE TABLE IF NOT EXISTS language_vocabulary_progress (
    id TEXT PRIMARY KEY,
    profile_id TEXT NOT NULL REFERENCES language_profiles (id),
    vocabulary_id TEXT NOT NULL REFERENCES language_vocabulary_catalog (id),
    mastery_level INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'learning',
    due_at TEXT,
    first_learned_at TEXT,
    last_seen_at TEXT,
    last_reviewed_at TEXT,
    introduced_lesson_id TEXT,
    review_count INTEGER NOT NULL DEFAULT 0,
    lapse_count INTEGER NOT NULL DEFAULT 0,
    consecutive_correct INTEGER NOT NULL DEFAULT 0,
    recognition_score REAL,
    production_score REAL,
    last_rating TEXT,
    last_response_ms INTEGER,
    ease_factor REAL,
    srs_interval_days REAL,
    srs_repetitions INTEGER NOT NULL DEFAULT 0,
    fsrs_stability REAL,
    fsrs_difficulty REAL,
    fsrs_retrievability REAL,
    suspended INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (profile_id, vocabulary_id)
);

CREATE INDEX IF NOT EXISTS idx_language_vocab_progress_due
    ON language_vocabulary_progress (profile_id, due_at);

CREATE TABLE IF NOT EXISTS language_lessons (
    id TEXT PRIMARY KEY,
    profile_id TEXT NOT NULL REFERENCES language_profiles (id),
    lesson_id TEXT NOT NULL,
    language_code TEXT NOT NULL,
    cefr_level TEXT NOT NULL,
    completed_at TEXT NOT NULL,
    score REAL NOT NULL DEFAULT 0,
    accuracy_percent REAL NOT NULL DEFAULT 0,
    new_words_count INTEGER NOT NULL DEFAULT 0,
    review_words_count INTEGER NOT NULL DEFAULT 0,
    duration_seconds INTEGER NOT NULL DEFAULT 0,
    grammar_focus TEXT,
    notes TEXT,
    memory_write_json TEXT
);

CREATE INDEX IF NOT EXISTS idx_language_lessons_profile_completed
    ON language_lessons (profile_id, completed_at DESC);

CREATE TABLE IF NOT EXISTS language_curriculum_items (
    id TEXT PRIMARY KEY,
    language_code TEXT NOT NULL,
    cefr_level TEXT NOT NULL,
    unit_id TEXT NOT NULL,
    lesson_order INTEGER NOT NULL,
    title TEXT NOT NULL,
    lesson_type TEXT NOT NULL DEFAULT 'core',
    grammar_target TEXT,
    vocabulary_set_json TEXT NOT NULL DEFAULT '[]',
    prerequisite_lesson_id TEXT,
    estimated_minutes INTEGER NOT NULL DEFAULT 12,
    status TEXT NOT NULL DEFAULT 'active',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_language_curriculum_lookup
    ON language_curriculum_items (language_code, cefr_level, unit_id, lesson_order);
