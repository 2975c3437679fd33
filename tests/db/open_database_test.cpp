/*
 * Checks how open_database prepares a data directory and brings its SQLite file up to the full
 * list of migrations. Tests start from a new directory, a file shaped by hand, or one from
 * build_database with named migrations left out; they then call open_database and inspect the
 * result through a separate connection. The expected migration list is shared by the tests for
 * fresh, repeated and interrupted starts. Setup connections sit in inner blocks so that they close
 * before the next start. Failure tests compare the whole error message, so a change of wording in
 * the start-up code shows up here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "db/columns.hpp"
#include "db/database.hpp"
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

// Kept in name order, which is also the order of application. That lets one list serve both for
// recorded_keys, which sorts by name, and for the embedded list, which is compared unsorted. The
// two 0005 entries fall in place because "memory" sorts before "pass". A new migration has to be
// added here as well.
const Strings all_migration_keys = {
    "0001_initial.sql",
    "0002_conversation_sessions.sql",
    "0003_memory_enabled_setting.sql",
    "0004_full_memory_schema.sql",
    "0005_memory_settings.sql",
    "0005_pass_a.sql",
    "0006_compaction_columns.sql",
    "0007_embedding_columns.sql",
    "0008_companion_features.sql",
    "0009_language_learning.sql",
    "0010_mode_runtime.sql",
    "0011_message_order_and_totals.sql",
    "0012_memory_fact_key_index.sql",
    "0013_memory_vector_stamps.sql",
    "0014_course_digest_row.sql",
    "0015_history_order_index.sql",
};

// Sorting in the query makes the comparison independent of the order in which the records were
// written.
Strings recorded_keys(Connection& db) {
    return query_column(db, "SELECT name FROM schema_migrations ORDER BY name");
}

Strings columns_of(Connection& db, std::string_view table) {
    Strings names;
    auto stmt = Statement::prepare(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(stmt.has_value());
    // The expectation above records a failure but does not stop the function, so this return keeps
    // a failed statement from being used.
    if (!stmt || !stmt->bind(1, table)) return names;
    // A failing step ends the loop just like the end of the rows; the caller then sees a shorter
    // list.
    while (stmt->step().value_or(false))
        names.push_back(read_text(*stmt, 0).value_or("<not text>"));
    return names;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A regular
// file with st_mode 0100600 therefore gives 0600.
mode_t mode_of(const std::filesystem::path& path) {
    // Zeroed first, so a failed stat returns mode 0 instead of an undefined value.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Records a failure without ending the calling test, and then returns an empty path. A test that
// can't go on without a database must check for that itself, as FreshDatabase does.
std::filesystem::path open_ok(const std::filesystem::path& dir) {
    auto path = open_database(dir);
    EXPECT_TRUE(path.has_value()) << path.error();
    return path.value_or(std::filesystem::path());
}

// The counterpart of open_ok for starts that must fail. If the start succeeds after all, the empty
// string returned also makes the caller's comparison with the expected message fail.
std::string open_error(const std::filesystem::path& dir) {
    auto path = open_database(dir);
    EXPECT_FALSE(path.has_value());
    return path ? std::string() : path.error().message();
}

// Gives a test a newly created database and a second, independent connection to it. Members are
// destroyed in reverse order of declaration, so m_db goes before m_tmp and the connection does not
// outlive the directory object.
class FreshDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test creates neither "parent" nor the directory below it, so opening has to make
        // more than one level.
        m_dir = m_tmp / "parent" / "ai.quentrel.velmora";
        m_path = open_ok(m_dir);
        // open_ok only notes a failure. This fatal check makes GoogleTest skip the test body
        // instead of running it on an unconnected m_db.
        ASSERT_FALSE(m_path.empty());
        m_db = connect(m_path);
    }

    TempDir m_tmp;
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
    Connection m_db;
};

TEST_F(FreshDatabase, CreatesPrivateDirectoryAndFile) {
    EXPECT_EQ(m_path, m_dir / "velmora.sqlite3");
    EXPECT_TRUE(std::filesystem::is_regular_file(m_path));
    EXPECT_EQ(mode_of(m_dir), 0700);
    EXPECT_EQ(mode_of(m_path), 0600);
    // SQLite stores WAL mode in the database file, while foreign_keys belongs to a single
    // connection. The second check therefore speaks for what connect() sets up, not for anything
    // kept in the file.
    EXPECT_EQ(query_text(m_db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_text(m_db, "PRAGMA foreign_keys"), "1");
}

TEST_F(FreshDatabase, HasEveryTableAndIndex) {
    // The list is compared as a whole, so an unexpected table fails the test just as a missing one
    // does. The name filter drops SQLite's own tables, such as sqlite_sequence.
    EXPECT_EQ(query_column(m_db,
                           "SELECT name FROM sqlite_master WHERE type = 'table' "
                           "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (Strings{
                  "conversation_sessions",
                  "conversation_totals",
                  "conversations",
                  "episodes",
                  "generated_assets",
                  "language_course_seed",
                  "language_curriculum_items",
                  "language_lessons",
                  "language_profiles",
                  "language_vocabulary_catalog",
                  "language_vocabulary_progress",
                  "memory_vector_stamps",
                  "memory_vectors",
                  "message_attachments",
                  "mode_events",
                  "mode_sessions",
                  "preferences",
                  "procedural_preferences",
                  "profile",
                  "provider_artifacts",
                  "relationship_events",
                  "relationship_state",
                  "schema_migrations",
                  "semantic_facts",
              }));
    // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE constraints have no SQL text,
    // so this condition leaves just those made by a CREATE INDEX statement.
    EXPECT_EQ(query_column(m_db,
                           "SELECT name FROM sqlite_master WHERE type = 'index' "
                           "AND sql IS NOT NULL ORDER BY name"),
              (Strings{
                  "idx_conversations_history_order",
                  "idx_conversations_thread_order",
                  "idx_conversations_thread_time",
                  "idx_language_curriculum_lookup",
                  "idx_language_lessons_profile_completed",
                  "idx_language_vocab_catalog_lookup",
                  "idx_language_vocab_progress_due",
                  "idx_memory_vector_stamps_kind",
                  "idx_memory_vectors_source",
                  "idx_message_attachments_conversation",
                  "idx_message_attachments_message",
                  "idx_mode_events_session_created",
                  "idx_mode_sessions_mode_status",
                  "idx_procedural_strength",
                  "idx_provider_artifacts_attachment",
                  "idx_relationship_importance",
                  "idx_semantic_category",
                  "idx_semantic_fact_key",
              }));
}

TEST_F(FreshDatabase, RecordsEveryMigrationOnce) {
    EXPECT_EQ(recorded_keys(m_db), all_migration_keys);
}

// No filter on category: a profile row of another kind, added by a migration, would fail this test
// too.
TEST_F(FreshDatabase, HoldsOnlyTheMigrationSettingsRows) {
    EXPECT_EQ(query_rows(m_db, "SELECT key, value, category FROM profile ORDER BY key"),
              (std::vector<Row>{
                  {"memory_auto_compact", "true", "settings"},
                  {"memory_enabled", "true", "settings"},
                  {"memory_retention_days", "90", "settings"},
                  {"memory_retrieval_count", "5", "settings"},
                  {"show_context_bar", "true", "settings"},
                  {"show_session_details", "true", "settings"},
                  {"thinking_level", "off", "settings"},
              }));
}

TEST_F(FreshDatabase, HasRelationshipStateRowWithDefaults) {
    // The last column compares updated_at with its own normalised form. It is 1 for "2024-01-01
    // 10:00:00" but 0 for the same time written with a T, so the test pins the text format without
    // knowing the time. A nullopt in the expected row stands for SQL NULL.
    EXPECT_EQ(query_rows(m_db,
                         "SELECT id, trust_level, warmth_level, attachment_level, "
                         "unresolved_threads, current_arc, last_meaningful_interaction_at, "
                         "total_conversations, total_messages, "
                         "datetime(updated_at) = updated_at FROM relationship_state"),
              (std::vector<Row>{
                  {"1", "0.5", "0.5", "0.5", "[]", std::nullopt, std::nullopt, "0", "0", "1"}}));
}

// Column order matters to statements that rely on position, such as an INSERT without a column
// list. ALTER TABLE appends, so the order also reflects the order in which the migrations ran.
TEST_F(FreshDatabase, GrownTablesHaveAddedColumnsInOrder) {
    EXPECT_EQ(columns_of(m_db, "conversation_sessions"),
              (Strings{"id", "title", "preview", "created_at", "updated_at", "mode",
                       "provider_thread_id", "provider_thread_provider", "compaction_count",
                       "summary_text", "summary_token_count", "last_compacted_at"}));
    EXPECT_EQ(columns_of(m_db, "memory_vectors"),
              (Strings{"id", "source_type", "source_id", "embedding_json", "created_at",
                       "embedding_model", "embedding_dims"}));
    // No recall counter on episodes.
    EXPECT_EQ(columns_of(m_db, "episodes"),
              (Strings{"id", "summary", "emotion", "importance", "created_at", "domain"}));
    for (const char* table : {"semantic_facts", "procedural_preferences", "relationship_events"}) {
        EXPECT_EQ(columns_of(m_db, table).back(), "domain") << table;
    }
}

// The inserts name only a few columns, so the values read back come from the column defaults in
// the schema.
TEST_F(FreshDatabase, AddedColumnsTakeTheirDefaults) {
    exec_ok(m_db,
            "INSERT INTO conversation_sessions (id, title) VALUES ('s', 't');"
            "INSERT INTO memory_vectors (id, source_type, source_id) VALUES ('v', 'episode', 'e');"
            "INSERT INTO episodes (id, summary) VALUES ('e', 'x')");
    EXPECT_EQ(query_rows(m_db,
                         "SELECT preview, mode, compaction_count, summary_token_count "
                         "FROM conversation_sessions"),
              (std::vector<Row>{{"No messages yet", "chat", "0", "0"}}));
    EXPECT_EQ(query_rows(m_db, "SELECT embedding_model, embedding_dims FROM memory_vectors"),
              (std::vector<Row>{{"text-embedding-3-small", "1536"}}));
    EXPECT_EQ(query_text(m_db, "SELECT domain FROM episodes"), "chat");
}

// open_database accepts a Result, so the outcome of a directory lookup can be passed in unopened.
// The lookup's own text, "unknown path", does not appear in the final message.
TEST(OpenDatabase, UnresolvedDirectoryFails) {
    Result<std::filesystem::path> unresolved = fail("unknown path");
    auto path = open_database(unresolved);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().message(), "failed to resolve app data directory");
}

TEST(OpenDatabase, FailuresNameTheirCauseAndTheFile) {
    struct Case {
        const char* label;
        std::function<void(const std::filesystem::path& dir)> damage;
        std::string error;  // {dir} stands for the data directory
    };
    // The directory is made first because ofstream does not create one. The file must have
    // content: SQLite takes an empty file for a new, empty database, while 8192 bytes of 'x' lack
    // the header it looks for and are refused.
    const Case cases[] = {
        {"corrupt file",
         [](const auto& dir) {
             std::filesystem::create_directories(dir);
             std::ofstream(dir / "velmora.sqlite3") << std::string(8192, 'x');
         },
         "failed to open sqlite database: file is not a database: {dir}/velmora.sqlite3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const auto dir = tmp / "data";
        c.damage(dir);
        std::string expected = c.error;
        // The directory is known only once the TempDir exists, so its path is filled in here; 5 is
        // the length of "{dir}". Each error text in the table must contain the marker, since
        // replace throws when find returns npos.
        expected.replace(expected.find("{dir}"), 5, dir.string());
        EXPECT_EQ(open_error(dir), expected);
    }
}

TEST(OpenDatabase, BlockedDirectoryFailsWithoutDatabaseFile) {
    struct Case {
        const char* label;
        std::filesystem::path blocker;  // a plain file at this place
        std::filesystem::path dir;
        const char* cause;
    };
    TempDir tmp;
    // The cases share one TempDir but use different names below it, so the file left by the first
    // does not get in the way of the second. The causes are the system's texts for EEXIST and
    // ENOTDIR: a file at the final place already exists, while a file higher up can't be walked
    // through.
    const Case cases[] = {
        {"file in place of the directory", tmp / "data", tmp / "data", "File exists"},
        {"file in place of a parent", tmp / "parent", tmp / "parent" / "data", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the start is tried.
        std::ofstream(c.blocker) << "not a directory";
        EXPECT_EQ(open_error(c.dir), std::string("failed to create app data directory: ") +
                                         c.cause + ": " + c.dir.string());
        // In the first case c.dir is itself a file. exists() reports false for a path that leads
        // through a file and does not throw, so the check works for both cases.
        EXPECT_FALSE(std::filesystem::exists(c.dir / "velmora.sqlite3"));
        // Start-up must not clear its way by removing or replacing what it finds there.
        EXPECT_TRUE(std::filesystem::is_regular_file(c.blocker));
    }
}

// A delete cut short between removing the database and its companions leaves them behind; the
// next start removes them, says so, and builds a new database that holds none of their rows.
TEST(OpenDatabase, CompanionsWithoutTheirDatabaseAreRemovedFirst) {
    // A real database in another home supplies a genuine log and index, which are then copied
    // under the name the new home will use.
    TempDir old_home;
    const auto old_data = old_home.path() / "data";
    ASSERT_TRUE(open_database(old_data).has_value());
    const auto old_file = old_data / database_file_name;
    TempDir home;
    const auto data = home.path() / "data";
    std::filesystem::create_directories(data);
    const auto file = data / database_file_name;
    {
        // The block keeps the writer open during the copy. When the last connection closes, SQLite
        // normally checkpoints the log and deletes both companions, which would leave nothing to
        // copy.
        auto writer = connect(old_file);
        // Automatic checkpoints are off so that the inserted session stays in the log and is not
        // moved into the main file before the copy.
        exec_ok(writer,
                "PRAGMA wal_autocheckpoint = 0;"
                "INSERT INTO conversation_sessions (id, title) VALUES ('c1', 'Trip')");
        // Taken while the writer is open: the log holds its frames and the index maps them.
        for (const char* suffix : {"-wal", "-shm"}) {
            std::filesystem::copy_file(old_file.string() + suffix, file.string() + suffix);
        }
    }

    ::testing::internal::CaptureStderr();
    // Only this call runs while stderr is captured, so the text checked below comes from the start
    // alone.
    auto opened = open_database(data);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto db = connect(file);
    // The stale log carries session 'c1'. A count of 1 would mean its frames had found their way
    // into the new database.
    EXPECT_EQ(query_column(db, "SELECT count(*) FROM conversation_sessions"), Strings{"0"});
    EXPECT_EQ(query_column(db, "SELECT count(*) FROM schema_migrations"),
              Strings{std::to_string(all_migration_keys.size())});
    // Both companions must be reported, each with its full path.
    for (const char* suffix : {"-wal", "-shm"}) {
        EXPECT_NE(errors.find("removed " + file.string() + suffix + ": no database beside it"),
                  std::string::npos)
            << errors;
    }
}

// Alters data that a rerun would restore, then starts again and expects the alterations to stand.
TEST(OpenDatabase, SecondStartRunsNothing) {
    TempDir tmp;
    auto path = open_ok(tmp.path());
    {
        auto db = connect(path);
        // Marks that a rerun of a script or a rewritten record would change.
        exec_ok(db,
                "UPDATE schema_migrations SET applied_at = '2000-01-01 00:00:00';"
                "DELETE FROM profile WHERE key IN ('memory_enabled', 'thinking_level');"
                "DELETE FROM relationship_state");
    }
    EXPECT_EQ(open_ok(tmp.path()), path);
    auto db = connect(path);
    // DISTINCT gives a single row only if no record was rewritten; one new timestamp among the
    // sixteen would add a second row.
    EXPECT_EQ(query_column(db, "SELECT DISTINCT applied_at FROM schema_migrations"),
              Strings{"2000-01-01 00:00:00"});
    EXPECT_EQ(recorded_keys(db), all_migration_keys);
    // A fresh database has seven profile rows and two were deleted, so five remain if no script
    // put them back.
    EXPECT_EQ(query_text(db, "SELECT count(*) FROM profile"), "5");
    EXPECT_EQ(query_text(db, "SELECT count(*) FROM relationship_state"), "0");
}

// Databases left by earlier starts: a full database with some marks removed.
TEST(OpenDatabase, CraftedDatabases) {
    struct Case {
        const char* label;
        const char* setup;
        std::optional<std::string> error;  // nullopt: start-up succeeds
        const char* key;
        // Whether the key is in schema_migrations after the second start. It is false where the
        // start fails, so a failed migration must not be recorded.
        bool key_recorded;
    };
    const Case cases[] = {
        {"embedding columns present but unrecorded",
         "DELETE FROM schema_migrations WHERE name = '0007_embedding_columns.sql'",
         "failed to apply embedding columns migration: duplicate column name: embedding_model",
         "0007_embedding_columns.sql", false},
        {"pass a columns and setting present",
         "DELETE FROM schema_migrations WHERE name = '0005_pass_a.sql'", std::nullopt,
         "0005_pass_a.sql", true},
        {"pass a columns present, setting missing",
         "DELETE FROM schema_migrations WHERE name = '0005_pass_a.sql';"
         "DELETE FROM profile WHERE key = 'thinking_level'",
         "failed to apply pass a migration: duplicate column name: mode", "0005_pass_a.sql", false},
        {"pass a columns partly present",
         "DELETE FROM schema_migrations WHERE name = '0005_pass_a.sql';"
         "ALTER TABLE relationship_events DROP COLUMN domain",
         "failed to apply pass a migration: duplicate column name: mode", "0005_pass_a.sql", false},
        {"compaction columns present",
         "DELETE FROM schema_migrations WHERE name = '0006_compaction_columns.sql'", std::nullopt,
         "0006_compaction_columns.sql", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        auto path = open_ok(tmp.path());
        {
            auto db = connect(path);
            exec_ok(db, c.setup);
        }
        auto reopened = open_database(tmp.path());
        if (c.error) {
            ASSERT_FALSE(reopened.has_value());
            EXPECT_EQ(reopened.error().message(), *c.error);
        } else {
            EXPECT_TRUE(reopened.has_value()) << reopened.error();
        }
        // Opened anew even after a failed start, to show what that start left in the file.
        auto db = connect(path);
        auto applied = migration_applied(db, c.key);
        ASSERT_TRUE(applied.has_value()) << applied.error();
        EXPECT_EQ(*applied, c.key_recorded);
    }
}

TEST(OpenDatabase, RunsOnlyTheUnrecordedMigration) {
    TempDir tmp;
    // The name must match the one open_database uses. With another name the start would create a
    // fresh database and ignore the prepared one.
    const auto path = tmp / "velmora.sqlite3";
    // The set names the migrations to leave out; here the later ones, 0008 to 0015, are already in
    // place and recorded.
    build_database(path, {"0007_embedding_columns.sql"});
    {
        auto db = connect(path);
        // Would come back if an earlier script ran again.
        exec_ok(db, "DELETE FROM profile; DELETE FROM relationship_state");
    }
    open_ok(tmp.path());
    auto db = connect(path);
    EXPECT_EQ(recorded_keys(db), all_migration_keys);
    EXPECT_EQ(columns_of(db, "memory_vectors").back(), "embedding_dims");
    // The deleted rows stay away, so adding 0007 late did not rerun the scripts before it.
    EXPECT_EQ(query_text(db, "SELECT count(*) FROM profile"), "0");
    EXPECT_EQ(query_text(db, "SELECT count(*) FROM relationship_state"), "0");
}

// The first script is executed directly, with no call to record it. The start then runs it again
// over its own tables, so it has to tolerate existing tables and keep the rows in them.
TEST(OpenDatabase, WithoutBookkeepingRunsEveryMigration) {
    TempDir tmp;
    const auto path = tmp / "velmora.sqlite3";
    {
        auto db = connect(path);
        auto initial = embedded::embedded_migrations().front();
        // Guards the assumption that the first embedded entry is the initial script; the rest of
        // the setup depends on it.
        ASSERT_EQ(initial.name, "0001_initial.sql");
        exec_ok(db, initial.contents);
        exec_ok(db, "INSERT INTO profile (key, value) VALUES ('companion_name', 'Ada')");
    }
    open_ok(tmp.path());
    auto db = connect(path);
    EXPECT_EQ(recorded_keys(db), all_migration_keys);
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'companion_name'"), "Ada");
    // Seven is the number of settings in a fresh database. The 'companion_name' row is not counted
    // because it does not have the settings category.
    EXPECT_EQ(query_text(db, "SELECT count(*) FROM profile WHERE category = 'settings'"), "7");
    EXPECT_EQ(columns_of(db, "conversation_sessions").size(), 12u);
}

TEST(OpenDatabase, ExistingSettingKeepsItsValue) {
    TempDir tmp;
    const auto path = tmp / "velmora.sqlite3";
    // Migrations 0012, 0014 and 0015 are not in the set, so they are already applied while earlier
    // ones are missing. Start-up must fill gaps by name and can't simply go on from the highest
    // recorded number.
    build_database(path, {"0005_memory_settings.sql", "0005_pass_a.sql",
                          "0006_compaction_columns.sql", "0007_embedding_columns.sql",
                          "0008_companion_features.sql", "0009_language_learning.sql",
                          "0010_mode_runtime.sql", "0011_message_order_and_totals.sql",
                          "0013_memory_vector_stamps.sql"});
    {
        auto db = connect(path);
        // Both value and category differ from what the settings migration would insert, 90 and
        // 'settings', so overwriting either one would show.
        exec_ok(db,
                "INSERT INTO profile (key, value, category) "
                "VALUES ('memory_retention_days', '30', 'profile')");
    }
    open_ok(tmp.path());
    auto db = connect(path);
    EXPECT_EQ(query_rows(db,
                         "SELECT value, category FROM profile "
                         "WHERE key = 'memory_retention_days'"),
              (std::vector<Row>{{"30", "profile"}}));
    // This setting was absent before the start. Its presence shows that the script did run and
    // passed over only the row that existed.
    EXPECT_EQ(query_text(db, "SELECT value FROM profile WHERE key = 'memory_retrieval_count'"),
              "5");
}

// Makes one migration fail halfway, checks that its finished steps were undone, then removes the
// cause and starts again.
TEST(OpenDatabase, FailedMigrationLeavesNoTrace) {
    TempDir tmp;
    const auto path = tmp / "velmora.sqlite3";
    build_database(path, {"0007_embedding_columns.sql", "0008_companion_features.sql",
                          "0009_language_learning.sql", "0010_mode_runtime.sql",
                          "0011_message_order_and_totals.sql", "0012_memory_fact_key_index.sql",
                          "0013_memory_vector_stamps.sql", "0014_course_digest_row.sql",
                          "0015_history_order_index.sql"});
    {
        // The script's first ALTER TABLE succeeds, its second one then fails.
        auto db = connect(path);
        exec_ok(db, "ALTER TABLE memory_vectors ADD COLUMN embedding_dims INTEGER");
    }
    // embedding_model is not in this list: it was added by the statement that succeeded, so it
    // must disappear again when the next one fails. embedding_dims stays because the setup put it
    // there.
    const Strings columns_before = {"id",         "source_type",   "source_id", "embedding_json",
                                    "created_at", "embedding_dims"};
    EXPECT_EQ(open_error(tmp.path()),
              "failed to apply embedding columns migration: duplicate column name: embedding_dims");
    {
        auto db = connect(path);
        EXPECT_EQ(columns_of(db, "memory_vectors"), columns_before);
        EXPECT_EQ(query_text(db,
                             "SELECT count(*) FROM sqlite_master "
                             "WHERE name = 'idx_memory_vectors_source'"),
                  "0");
        // Sixteen migrations less the nine left out gives seven, so the failed start added no
        // record.
        EXPECT_EQ(recorded_keys(db).size(), 7u);
        // Later migrations did not run either.
        EXPECT_EQ(query_text(db,
                             "SELECT count(*) FROM sqlite_master "
                             "WHERE name = 'message_attachments'"),
                  "0");
        // Removes the column that caused the clash; otherwise the next start would fail in the
        // same way.
        exec_ok(db, "ALTER TABLE memory_vectors DROP COLUMN embedding_dims");
    }
    // Once the obstacle is gone the whole script runs at the next start.
    open_ok(tmp.path());
    auto db = connect(path);
    EXPECT_EQ(recorded_keys(db), all_migration_keys);
    EXPECT_EQ(columns_of(db, "memory_vectors").back(), "embedding_dims");
}

// Vectors stored before the stamps existed get one each, so the cache can trust them.
TEST(OpenDatabase, StampsVectorsStoredBeforeTheUpgrade) {
    TempDir tmp;
    const auto path = tmp / "velmora.sqlite3";
    build_database(path, {"0013_memory_vector_stamps.sql"});
    {
        auto db = connect(path);
        // Only v1 holds a vector with a number in it. The others cover an empty array, a NULL and
        // a value stored as a blob instead of text; these still get a stamp, but with usable set
        // to 0.
        exec_ok(db,
                "INSERT INTO memory_vectors (id, source_type, source_id, embedding_json) VALUES "
                "('v1', 'episode', 'e1', '[1.0]'), ('v2', 'episode', 'e2', '[]'), "
                "('v3', 'semantic_fact', 'f3', NULL), ('v4', 'episode', 'e4', x'5b5d')");
    }
    open_ok(tmp.path());
    auto db = connect(path);
    EXPECT_EQ(query_rows(db,
                         "SELECT id, source_type, source_id, usable FROM memory_vector_stamps "
                         "ORDER BY id"),
              (std::vector<Row>{{"v1", "episode", "e1", "1"},
                                {"v2", "episode", "e2", "0"},
                                {"v3", "semantic_fact", "f3", "0"},
                                {"v4", "episode", "e4", "0"}}));
}

// Nothing is sorted here, unlike in recorded_keys, so a script embedded out of order fails the
// test.
TEST(OpenDatabase, EmbedsEveryMigrationInApplicationOrder) {
    Strings names;
    for (const auto& file : embedded::embedded_migrations()) names.emplace_back(file.name);
    EXPECT_EQ(names, all_migration_keys);
}

}  // namespace
}  // namespace velmora::db
