INSERT OR IGNORE INTO profile (key, value, category, updated_at)
VALUES ('memory_retention_days', '90', 'settings', CURRENT_TIMESTAMP);

INSERT OR IGNORE INTO profile (key, value, category, updated_at)
VALUES ('memory_retrieval_count', '5', 'settings', CURRENT_TIMESTAMP);

INSERT OR IGNORE INTO profile (key, value, category, updated_at)
VALUES ('memory_auto_compact', 'true', 'settings', CURRENT_TIMESTAMP);

INSERT OR IGNORE INTO profile (key, value, category, updated_at)
VALUES ('show_context_bar', 'true', 'settings', CURRENT_TIMESTAMP);
