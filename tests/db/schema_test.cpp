/*
 * Checks what the migrated schema does with data: how sessions are derived from older messages,
 * which deletes cascade, which rows are refused and how the probes used during migration answer.
 * The backfill test builds a database with only the first migration, adds messages and lets
 * open_database run the rest. The constraint tests share a fixture that opens a full database and
 * fills it with a small set of linked rows. The probe tests call the helper functions directly,
 * two of them on files that open_database has not touched.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/database.hpp"
#include "db/history_queries.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::db {
namespace {

using testing::build_database;
using testing::connect;
using testing::exec_ok;
using testing::query_column;
using testing::query_rows;
using testing::query_text;
using testing::Row;
using testing::TempDir;
using Strings = std::vector<std::string>;

// Builds the set of migrations to leave out, so that build_database applies only the kept one. A
// name that matches no embedded file leaves out all of them.
std::set<std::string> all_keys_but(std::string_view kept) {
    std::set<std::string> keys;
    for (const auto& file : embedded::embedded_migrations()) {
        if (file.name != kept) keys.emplace(file.name);
    }
    return keys;
}

// Expects five values in the order id, conversation, role, content, created_at; at() throws if
// there are fewer. A fatal assertion here ends only this function, so the calling test goes on,
// though it is marked as failed.
void insert_message(Connection& db, const Strings& values) {
    auto stmt = Statement::prepare(db,
                                   "INSERT INTO conversations (id, conversation_id, role, "
                                   "content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    ASSERT_TRUE(stmt.has_value()) << stmt.error();
    // SQLite numbers its parameters from 1, hence i + 1.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(stmt->bind(i + 1, std::string_view(values.at(i))));
    auto r = stmt->run();
    ASSERT_TRUE(r.has_value()) << r.error();
}

// The title comes from the first user message and the preview from the last message of either
// role. Without a user message the title falls back to "New conversation".
TEST(SessionBackfill, DerivesOneSessionPerConversation) {
    const std::string long_text = "\xf0\x9f\x98\x80\xc3\xb1" + std::string(58, 'x');   // 60 chars
    // The first two characters take six bytes, so 48 characters are 52 bytes here. A title cut at
    // 48 bytes would keep only 42 of the 'x' and fail the comparison.
    const std::string long_title = "\xf0\x9f\x98\x80\xc3\xb1" + std::string(46, 'x');  // 48 chars
    struct Case {
        const char* label;
        std::vector<Strings> existing_sessions;  // id, title, preview, created_at, updated_at
        std::vector<Strings> messages;           // id, conversation, role, content, created_at
        std::vector<Row> sessions;               // id, title, preview, created_at, updated_at, mode
    };
    // In "mixed time forms", 08:00 comes before 09:00 once parsed, so "T form" gives the title and
    // "space form" the preview. Compared as text, a space sorts before 'T', so the 09:00 value
    // becomes created_at and the 08:00 value updated_at. The tie case inserts m2 before m1 to show
    // that ids, not insertion order, decide.
    const Case cases[] = {
        {"question and reply",
         {},
         {{"m1", "c1", "user", "How are you?", "2024-01-01 10:00:00"},
          {"m2", "c1", "assistant", "Fine, thanks.", "2024-01-01 10:00:05"}},
         {{"c1", "How are you?", "Fine, thanks.", "2024-01-01 10:00:00", "2024-01-01 10:00:05",
           "chat"}}},
        {"assistant only",
         {},
         {{"m1", "c1", "assistant", "Hello there", "2024-01-02 09:00:00"}},
         {{"c1", "New conversation", "Hello there", "2024-01-02 09:00:00", "2024-01-02 09:00:00",
           "chat"}}},
        {"long title counts characters",
         {},
         {{"m1", "c1", "user", long_text, "2024-01-01 10:00:00"}},
         {{"c1", long_title, long_text, "2024-01-01 10:00:00", "2024-01-01 10:00:00", "chat"}}},
        {"equal times break ties by id",
         {},
         {{"m2", "c1", "user", "second by id", "2024-01-03 08:00:00"},
          {"m1", "c1", "user", "first by id", "2024-01-03 08:00:00"}},
         {{"c1", "first by id", "second by id", "2024-01-03 08:00:00", "2024-01-03 08:00:00",
           "chat"}}},
        // Order goes by datetime(); the first and last times are compared as text.
        {"mixed time forms",
         {},
         {{"u1", "c1", "user", "space form", "2024-01-01 09:00:00"},
          {"u2", "c1", "user", "T form", "2024-01-01T08:00:00+00:00"}},
         {{"c1", "T form", "space form", "2024-01-01 09:00:00", "2024-01-01T08:00:00+00:00",
           "chat"}}},
        {"existing session kept",
         {{"c1", "Kept", "kept preview", "2023-01-01 00:00:00", "2023-01-01 00:00:00"}},
         {{"m1", "c1", "user", "ignored", "2024-01-01 10:00:00"},
          {"m2", "c2", "user", "fresh", "2024-01-01 11:00:00"}},
         {{"c1", "Kept", "kept preview", "2023-01-01 00:00:00", "2023-01-01 00:00:00", "chat"},
          {"c2", "fresh", "fresh", "2024-01-01 11:00:00", "2024-01-01 11:00:00", "chat"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const auto path = tmp / "velmora.sqlite3";
        // Only the first migration is applied, so the conversations table exists and the session
        // script is still due at the next start.
        build_database(path, all_keys_but("0001_initial.sql"));
        {
            auto db = connect(path);
            // The script runs while there are no messages, so it derives no sessions of its own.
            // It is not recorded, which means that open_database runs it again over this table.
            if (!c.existing_sessions.empty()) {
                // A sessions table from an earlier, unrecorded run of the script.
                exec_ok(db, embedded::embedded_migrations()[1].contents);
                for (const auto& s : c.existing_sessions) {
                    // There is no column list, so the table must have exactly five columns. That
                    // holds only now, before later migrations add mode and the others.
                    auto stmt = Statement::prepare(
                        db, "INSERT INTO conversation_sessions VALUES (?1, ?2, ?3, ?4, ?5)");
                    ASSERT_TRUE(stmt.has_value());
                    for (int i = 0; i < 5; ++i)
                        ASSERT_TRUE(stmt->bind(i + 1, std::string_view(s[i])));
                    ASSERT_TRUE(stmt->run());
                }
            }
            // Messages go in last, after any prepared sessions, so the backfill under test is the
            // one inside open_database.
            for (const auto& m : c.messages) insert_message(db, m);
        }
        auto opened = open_database(tmp.path());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        auto db = connect(path);
        EXPECT_EQ(query_rows(db,
                             "SELECT id, title, preview, created_at, updated_at, mode "
                             "FROM conversation_sessions ORDER BY id"),
                  c.sessions);
    }
}

// A small graph of rows that every constraint case starts from.
constexpr const char* seed_rows =
    "INSERT INTO conversations (id, conversation_id, role, content) "
    "  VALUES ('m1', 'c1', 'user', 'look'), ('m2', 'c1', 'user', 'again');"
    "INSERT INTO message_attachments (id, message_id, conversation_id, file_name, mime_type, "
    "  local_path, sha256) VALUES "
    "  ('a1', 'm1', 'c1', 'a.png', 'image/png', '/a.png', 'h1'),"
    "  ('a2', NULL, 'c1', 'b.png', 'image/png', '/b.png', 'h2'),"
    "  ('a3', 'm2', 'c1', 'c.png', 'image/png', '/c.png', 'h3');"
    "INSERT INTO generated_assets (id, attachment_id, prompt, provider, model) "
    "  VALUES ('g1', 'a1', 'a cat', 'openai', 'gpt-image-1');"
    "INSERT INTO provider_artifacts (id, attachment_id, provider, artifact_type, artifact_value) "
    "  VALUES ('p1', 'a1', 'openai', 'file', 'file-1');"
    "INSERT INTO procedural_preferences (id, preference_key, preference_value) "
    "  VALUES ('pp1', 'tone', 'warm');"
    "INSERT INTO language_profiles (id, language_code, cefr_level) VALUES ('lp1', 'es', 'A1');"
    "INSERT INTO language_vocabulary_catalog (id, language_code, lemma, normalized_lemma, "
    "  translation, cefr_level_introduced) VALUES ('v1', 'es', 'Hola', 'hola', 'hello', 'A1');"
    "INSERT INTO language_vocabulary_progress (id, profile_id, vocabulary_id) "
    "  VALUES ('pr1', 'lp1', 'v1');"
    "INSERT INTO language_lessons (id, profile_id, lesson_id, language_code, cefr_level, "
    "  completed_at) VALUES ('l1', 'lp1', 'u1-l1', 'es', 'A1', '2024-01-01 10:00:00');"
    "INSERT INTO mode_sessions (id, mode, mode_key, title) VALUES ('ms1', 'game', 'trivia', 'T');"
    "INSERT INTO mode_events (id, session_id, event_type) VALUES ('me1', 'ms1', 'start');";

// Opens a fully migrated database and inserts the seed rows. Message m1 has attachment a1, which
// in turn has g1 and p1; m2 has a3, and a2 belongs to no message. No session row is added for
// conversation c1.
class SeededDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        auto path = open_database(m_tmp.path());
        ASSERT_TRUE(path.has_value()) << path.error();
        m_db = connect(*path);
        exec_ok(m_db, seed_rows);
    }

    TempDir m_tmp;
    Connection m_db;
};

// Reads over every message come in their order from an index: a sort of a long history spills to
// temporary files and grows faster than the history.
TEST_F(SeededDatabase, EveryMessageIsReadInOrderWithoutASort) {
    // The query is put together from the constants in history_queries.hpp, so a change to their
    // columns or order is checked here without copying the SQL.
    const std::string plan_sql =
        "EXPLAIN QUERY PLAN " + std::string(message_columns) + std::string(all_messages_order);
    const auto plan = query_rows(m_db, plan_sql);
    // Without this check an empty plan would pass, because the loop would have nothing to look at.
    ASSERT_FALSE(plan.empty());
    for (const auto& step : plan) {
        // The readable text of a plan step is in the last column of EXPLAIN QUERY PLAN.
        const std::string detail = step.back().value_or("");
        EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << detail;
        // SQLite writes "USING COVERING INDEX" when it needs no table lookup; that text does not
        // contain "USING INDEX" and would fail here.
        EXPECT_NE(detail.find("USING INDEX"), std::string::npos) << detail;
    }
}

// The seed rows name conversation c1 although it has no session, so the schema does not demand
// one.
TEST_F(SeededDatabase, MessageWithoutSessionIsAccepted) {
    EXPECT_EQ(query_text(m_db, "SELECT count(*) FROM conversation_sessions"), "0");
    EXPECT_EQ(query_text(m_db, "SELECT count(*) FROM conversations"), "2");
}

// The delete travels two levels: m1 takes a1 with it, and a1 takes g1 and p1. Attachment a2 has a
// NULL message_id and a3 points to m2, so both stay.
TEST_F(SeededDatabase, DeletingAMessageCascadesToItsAttachments) {
    exec_ok(m_db, "DELETE FROM conversations WHERE id = 'm1'");
    EXPECT_EQ(query_column(m_db, "SELECT id FROM message_attachments ORDER BY id"),
              (Strings{"a2", "a3"}));
    EXPECT_TRUE(query_rows(m_db, "SELECT * FROM generated_assets").empty());
    EXPECT_TRUE(query_rows(m_db, "SELECT * FROM provider_artifacts").empty());
}

TEST_F(SeededDatabase, DeletingAModeSessionCascadesToItsEvents) {
    exec_ok(m_db, "DELETE FROM mode_sessions");
    EXPECT_TRUE(query_rows(m_db, "SELECT * FROM mode_events").empty());
}

TEST_F(SeededDatabase, NothingCascadesFromSessions) {
    // The session gets the id c1, the conversation id used by the seeded messages and attachments.
    // If a cascade existed, this delete would reach them.
    exec_ok(m_db,
            "INSERT INTO conversation_sessions (id, title) VALUES ('c1', 't');"
            "DELETE FROM conversation_sessions");
    EXPECT_EQ(query_text(m_db, "SELECT count(*) FROM conversations"), "2");
    EXPECT_EQ(query_text(m_db, "SELECT count(*) FROM message_attachments"), "3");
}

TEST_F(SeededDatabase, ConstraintsRejectBadRows) {
    struct Case {
        const char* statement;
        const char* error;
    };
    // The foreign key cases cover both directions: deleting a row that others still refer to, and
    // inserting one that refers to nothing. In the vocabulary case the lemmas 'Hola' and 'HOLA'
    // differ, and the clash comes from the shared normalized_lemma. The relationship_state insert
    // clashes with the row that the migrations create.
    const Case cases[] = {
        {"DELETE FROM language_profiles WHERE id = 'lp1'", "FOREIGN KEY constraint failed"},
        {"DELETE FROM language_vocabulary_progress; DELETE FROM language_profiles",
         "FOREIGN KEY constraint failed"},  // language_lessons still names the profile
        {"DELETE FROM language_vocabulary_catalog", "FOREIGN KEY constraint failed"},
        {"INSERT INTO message_attachments (id, message_id, conversation_id, file_name, "
         "mime_type, local_path, sha256) VALUES ('a9', 'nope', 'c1', 'x', 'x', 'x', 'x')",
         "FOREIGN KEY constraint failed"},
        {"INSERT INTO mode_events (id, session_id, event_type) VALUES ('me9', 'nope', 'x')",
         "FOREIGN KEY constraint failed"},
        {"INSERT INTO language_vocabulary_progress (id, profile_id, vocabulary_id) "
         "VALUES ('pr2', 'lp1', 'v1')",
         "UNIQUE constraint failed: language_vocabulary_progress.profile_id, "
         "language_vocabulary_progress.vocabulary_id"},
        {"INSERT INTO procedural_preferences (id, preference_key, preference_value) "
         "VALUES ('pp2', 'tone', 'dry')",
         "UNIQUE constraint failed: procedural_preferences.preference_key"},
        {"INSERT INTO generated_assets (id, attachment_id, prompt, provider, model) "
         "VALUES ('g2', 'a1', 'a dog', 'openai', 'gpt-image-1')",
         "UNIQUE constraint failed: generated_assets.attachment_id"},
        {"INSERT INTO language_vocabulary_catalog (id, language_code, lemma, normalized_lemma, "
         "translation, cefr_level_introduced) VALUES ('v2', 'es', 'HOLA', 'hola', 'hi', 'A1')",
         "UNIQUE constraint failed: language_vocabulary_catalog.language_code, "
         "language_vocabulary_catalog.normalized_lemma"},
        {"INSERT INTO relationship_state (id) VALUES (1)",
         "UNIQUE constraint failed: relationship_state.id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        // The transaction is not committed, which matters where a case succeeds in part. The
        // second case deletes the progress row before its other statement fails; if that stuck,
        // the later catalog delete and the insert of 'pr2' would no longer be refused.
        auto tx = Transaction::begin(m_db);  // each case starts from the seeded rows
        ASSERT_TRUE(tx.has_value()) << tx.error();
        auto r = m_db.exec(c.statement);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.error);
    }
}

// Names must match in full and in case, so "ke" and "Key" are not found in profile. An unknown
// table answers false and is not an error.
TEST(SchemaProbes, ColumnExistsMatchesExactNamesOnly) {
    TempDir tmp;
    auto path = open_database(tmp.path());
    ASSERT_TRUE(path.has_value()) << path.error();
    auto db = connect(*path);
    struct Case {
        const char* table;
        const char* column;
        bool exists;
    };
    const Case cases[] = {
        {"profile", "key", true},
        {"conversation_sessions", "last_compacted_at", true},
        {"profile", "Key", false},
        {"profile", "ke", false},
        {"missing_table", "id", false},
        {"profile); DROP TABLE profile; --", "key", false},
        {"episodes", "recall_count", false},
        {"episodes", "last_recalled_at", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        auto exists = column_exists(db, c.table, c.column);
        ASSERT_TRUE(exists.has_value()) << exists.error();
        EXPECT_EQ(*exists, c.exists);
    }
    // One case passes SQL text as the table name. The profile table must still be there
    // afterwards, so the text was taken as a name and not run.
    EXPECT_EQ(query_text(db, "SELECT count(*) FROM sqlite_master WHERE name = 'profile'"), "1");
}

// Works on a database without tables. The two probes that read rows of a table report an error,
// while the compaction probe answers false, because looking up columns of an absent table finds
// none. A caller therefore can't treat the three alike.
TEST(SchemaProbes, MissingTablesAreErrors) {
    TempDir tmp;
    auto db = connect(tmp / "empty.sqlite3");
    auto applied = migration_applied(db, "0001_initial.sql");
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().message(), "no such table: schema_migrations");
    auto setting = profile_key_exists(db);
    ASSERT_FALSE(setting.has_value());
    EXPECT_EQ(setting.error().message(), "no such table: profile");
    auto present = compaction_columns_present(db);
    ASSERT_TRUE(present.has_value()) << present.error();
    EXPECT_FALSE(*present);
}

TEST(SchemaProbes, RecordingKeepsTheFirstTime) {
    TempDir tmp;
    auto db = connect(tmp / "record.sqlite3");
    // The table is made by hand with an old time on one record, so that a rewritten time can be
    // told from a kept one.
    exec_ok(db,
            "CREATE TABLE schema_migrations (name TEXT PRIMARY KEY, "
            "applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
            "INSERT INTO schema_migrations VALUES ('0001_initial.sql', '2000-01-01 00:00:00')");
    // This name is already recorded. The call must succeed and leave the old row as it is.
    ASSERT_TRUE(record_migration(db, "0001_initial.sql"));
    ASSERT_TRUE(record_migration(db, "0002_conversation_sessions.sql"));
    // The comparison column is 1 where the old time was kept and 0 for the new record, which got
    // the current time. The test thus needs no knowledge of the clock.
    EXPECT_EQ(
        query_rows(db,
                   "SELECT name, applied_at = '2000-01-01 00:00:00' "
                   "FROM schema_migrations ORDER BY name"),
        (std::vector<Row>{{"0001_initial.sql", "1"}, {"0002_conversation_sessions.sql", "0"}}));
    auto applied = migration_applied(db, "0002_conversation_sessions.sql");
    ASSERT_TRUE(applied.has_value());
    EXPECT_TRUE(*applied);
}

}  // namespace
}  // namespace velmora::db
