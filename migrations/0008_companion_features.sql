CREATE TABLE IF NOT EXISTS message_attachments (
    id TEXT PRIMARY KEY,
    message_id TEXT REFERENCES conversations (id) ON DELETE CASCADE,
    conversation_id TEXT NOT NULL,
    attachment_kind TEXT NOT NULL DEFAULT 'image',
    source TEXT NOT NULL DEFAULT 'upload',
    status TEXT NOT NULL DEFAULT 'staged',
    file_name TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    local_path TEXT NOT NULL,
    file_size_bytes INTEGER NOT NULL DEFAULT 0,
    width INTEGER,
    height INTEGER,
    sha256 TEXT NOT NULL,
    alt_text TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_message_attachments_message
    ON message_attachments (message_id, created_at ASC);

CREATE INDEX IF NOT EXISTS idx_message_attachments_conversation
    ON message_attachments (conversation_id, created_at ASC);

CREATE TABLE IF NOT EXISTS generated_assets (
    id TEXT PRIMARY KEY,
    attachment_id TEXT NOT NULL UNIQUE REFERENCES message_attachments (id) ON DELETE CASCADE,
    prompt TEXT NOT NULL,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    aspect_ratio TEXT,
    quality TEXT,
    remote_url TEXT,
    provider_file_id TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS provider_artifacts (
    id TEXT PRIMARY KEY,
    attachment_id TEXT NOT NULL REFERENCES message_attachments (id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    artifact_type TEXT NOT NULL,
    artifact_value TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_provider_artifacts_attachment
    ON provider_artifacts (attachment_id, provider, artifact_type);
