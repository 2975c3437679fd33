-- The digest of the curriculum the course rows were last seeded from, in a row of its own: the
-- database header's user version belongs to schema tools. A database that kept the digest there
-- moves it here, so its course is not seeded again, and gives the header slot back.
CREATE TABLE IF NOT EXISTS language_course_seed (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    curriculum_digest INTEGER NOT NULL
);

INSERT OR IGNORE INTO language_course_seed (id, curriculum_digest)
SELECT 1, user_version FROM pragma_user_version WHERE user_version != 0;

PRAGMA user_version = 0;
