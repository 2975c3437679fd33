-- Messages are read in the order datetime(created_at), then rowid; an index on the same
-- expression lets a conversation's newest or oldest rows be found without sorting it.
CREATE INDEX IF NOT EXISTS idx_conversations_thread_order
    ON conversations (conversation_id, datetime(created_at));

-- Running message and token totals per conversation, kept by triggers so that every path that
-- adds, changes or deletes a message (cascades and other writers of the file included) keeps
-- them right. A message without a stored count counts its length in characters / 4.
CREATE TABLE IF NOT EXISTS conversation_totals (
    conversation_id TEXT PRIMARY KEY NOT NULL,
    message_count INTEGER NOT NULL,
    token_total INTEGER NOT NULL
);

INSERT OR REPLACE INTO conversation_totals (conversation_id, message_count, token_total)
SELECT conversation_id, COUNT(*), COALESCE(SUM(COALESCE(tokens, LENGTH(content) / 4)), 0)
FROM conversations
GROUP BY conversation_id;

CREATE TRIGGER IF NOT EXISTS conversation_totals_after_insert
AFTER INSERT ON conversations
BEGIN
    INSERT INTO conversation_totals (conversation_id, message_count, token_total)
    VALUES (NEW.conversation_id, 1, COALESCE(NEW.tokens, LENGTH(NEW.content) / 4, 0))
    ON CONFLICT(conversation_id) DO UPDATE
    SET message_count = message_count + 1, token_total = token_total + excluded.token_total;
END;

CREATE TRIGGER IF NOT EXISTS conversation_totals_after_delete
AFTER DELETE ON conversations
BEGIN
    UPDATE conversation_totals
    SET message_count = message_count - 1,
        token_total = token_total - COALESCE(OLD.tokens, LENGTH(OLD.content) / 4, 0)
    WHERE conversation_id = OLD.conversation_id;
    DELETE FROM conversation_totals
    WHERE conversation_id = OLD.conversation_id AND message_count <= 0;
END;

CREATE TRIGGER IF NOT EXISTS conversation_totals_after_update
AFTER UPDATE OF conversation_id, tokens, content ON conversations
BEGIN
    UPDATE conversation_totals
    SET message_count = message_count - 1,
        token_total = token_total - COALESCE(OLD.tokens, LENGTH(OLD.content) / 4, 0)
    WHERE conversation_id = OLD.conversation_id;
    DELETE FROM conversation_totals
    WHERE conversation_id = OLD.conversation_id AND message_count <= 0;
    INSERT INTO conversation_totals (conversation_id, message_count, token_total)
    VALUES (NEW.conversation_id, 1, COALESCE(NEW.tokens, LENGTH(NEW.content) / 4, 0))
    ON CONFLICT(conversation_id) DO UPDATE
    SET message_count = message_count + 1, token_total = token_total + excluded.token_total;
END;
