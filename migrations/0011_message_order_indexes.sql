-- Messages are read in the order datetime(created_at), then rowid; an index on the same
-- expression lets a conversation's newest or oldest rows be found without sorting it.
CREATE INDEX IF NOT EXISTS idx_conversations_thread_order
    ON conversations (conversation_id, datetime(created_at));

-- The context figures sum the stored counts of a conversation from this index alone.
CREATE INDEX IF NOT EXISTS idx_conversations_thread_tokens
    ON conversations (conversation_id, tokens);
