INSERT OR IGNORE INTO profile (key, value, category, updated_at)
VALUES ('memory_enabled', 'true', 'settings', CURRENT_TIMESTAMP);

INSERT OR IGNORE INTO profile (key, value, category, updated_at)
VALUES ('show_session_details', 'true', 'settings', CURRENT_TIMESTAMP);
