-- Every fact written looks up the newest row of its key; without an index each lookup reads
-- the whole table.
CREATE INDEX IF NOT EXISTS idx_semantic_fact_key
    ON semantic_facts (fact_key, datetime(updated_at));
