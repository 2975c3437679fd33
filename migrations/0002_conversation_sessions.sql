CREATE TABLE IF NOT EXISTS conversation_sessions (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    preview TEXT NOT NULL DEFAULT 'No messages yet',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- One session per existing conversation: title from the earliest user message, preview from the
-- latest message; first and last times compared as text.
INSERT INTO conversation_sessions (id, title, preview, created_at, updated_at)
SELECT
    c.conversation_id,
    COALESCE(
        (SELECT substr(u.content, 1, 48)
           FROM conversations u
          WHERE u.conversation_id = c.conversation_id AND u.role = 'user'
          ORDER BY datetime(u.created_at) ASC, u.id ASC
          LIMIT 1),
        'New conversation'),
    (SELECT l.content
       FROM conversations l
      WHERE l.conversation_id = c.conversation_id
      ORDER BY datetime(l.created_at) DESC, l.id DESC
      LIMIT 1),
    MIN(c.created_at),
    MAX(c.created_at)
FROM conversations c
LEFT JOIN conversation_sessions s ON s.id = c.conversation_id
WHERE s.id IS NULL
GROUP BY c.conversation_id;
