-- Every message of every conversation is read in the order datetime(created_at), then rowid: an
-- index on the expression hands the rows over in that order, so a long history is never sorted
-- (a sort of tens of megabytes spills to temporary files and grows faster than the rows).
CREATE INDEX IF NOT EXISTS idx_conversations_history_order
    ON conversations (datetime(created_at));
