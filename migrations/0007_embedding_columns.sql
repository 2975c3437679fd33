ALTER TABLE memory_vectors ADD COLUMN embedding_model TEXT NOT NULL DEFAULT 'text-embedding-3-small';
ALTER TABLE memory_vectors ADD COLUMN embedding_dims INTEGER NOT NULL DEFAULT 1536;

CREATE INDEX IF NOT EXISTS idx_memory_vectors_source
    ON memory_vectors (source_type, source_id);
