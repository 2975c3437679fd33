ALTER TABLE conversation_sessions ADD COLUMN summary_text TEXT;
ALTER TABLE conversation_sessions ADD COLUMN summary_token_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE conversation_sessions ADD COLUMN last_compacted_at TEXT;
