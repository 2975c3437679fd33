ALTER TABLE conversation_sessions ADD COLUMN mode TEXT NOT NULL DEFAULT 'chat';
ALTER TABLE conversation_sessions ADD COLUMN provider_thread_id TEXT;
ALTER TABLE conversation_sessions ADD COLUMN provider_thread_provider TEXT;
ALTER TABLE conversation_sessions ADD COLUMN compaction_count INTEGER NOT NULL DEFAULT 0;

ALTER TABLE episodes ADD COLUMN domain TEXT NOT NULL DEFAULT 'chat';
ALTER TABLE semantic_facts ADD COLUMN domain TEXT NOT NULL DEFAULT 'chat';
ALTER TABLE procedural_preferences ADD COLUMN domain TEXT NOT NULL DEFAULT 'chat';
ALTER TABLE relationship_events ADD COLUMN domain TEXT NOT NULL DEFAULT 'chat';

INSERT OR IGNORE INTO profile (key, value, category, updated_at)
VALUES ('thinking_level', 'off', 'settings', CURRENT_TIMESTAMP);
