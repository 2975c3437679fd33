-- What a turn needs to tell whether a cached vector is still current, kept apart from the
-- vector text: reading any column stored after a 20 KB text walks the text's overflow pages.
-- Every insert or update of a row gives it a new stamp (never reused, AUTOINCREMENT), so every
-- writer of the file, this process or another, invalidates a cached copy.
CREATE TABLE IF NOT EXISTS memory_vector_stamps (
    stamp INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT UNIQUE,
    source_type TEXT,
    source_id TEXT,
    usable INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_memory_vector_stamps_kind
    ON memory_vector_stamps (source_type, usable);

INSERT OR REPLACE INTO memory_vector_stamps (id, source_type, source_id, usable)
SELECT id, source_type, source_id,
       typeof(embedding_json) = 'text' AND embedding_json != '[]'
FROM memory_vectors;

CREATE TRIGGER IF NOT EXISTS memory_vector_stamps_after_insert
AFTER INSERT ON memory_vectors
BEGIN
    INSERT OR REPLACE INTO memory_vector_stamps (id, source_type, source_id, usable)
    VALUES (NEW.id, NEW.source_type, NEW.source_id,
            typeof(NEW.embedding_json) = 'text' AND NEW.embedding_json != '[]');
END;

CREATE TRIGGER IF NOT EXISTS memory_vector_stamps_after_update
AFTER UPDATE ON memory_vectors
BEGIN
    DELETE FROM memory_vector_stamps WHERE id IS OLD.id;
    INSERT OR REPLACE INTO memory_vector_stamps (id, source_type, source_id, usable)
    VALUES (NEW.id, NEW.source_type, NEW.source_id,
            typeof(NEW.embedding_json) = 'text' AND NEW.embedding_json != '[]');
END;

CREATE TRIGGER IF NOT EXISTS memory_vector_stamps_after_delete
AFTER DELETE ON memory_vectors
BEGIN
    DELETE FROM memory_vector_stamps WHERE id IS OLD.id;
END;
