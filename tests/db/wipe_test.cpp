/*
 * Runs wipe_all_data against a real test database, files on disk and an in-memory secret store,
 * and checks what goes, what stays and what a failed run leaves behind. The fixture fills the
 * secret store before each test, while rows and files appear only when a test calls seed().
 * Success is judged by row counts read back through the same connection, by file existence and by
 * the entries left in the store. The failure tests check that files survive whenever the database
 * part does not go through.
 */
#include "db/wipe.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "db/conversations.hpp"
#include "support/memory_secret_store.hpp"
#include "support/storage_db.hpp"

namespace velmora::db {
namespace {

using testing::query_column;
using testing::query_rows;
using testing::Row;

// The secrets are there even in a test that never calls seed(), so such a test starts with three
// entries and no files of its own.
class Wipe : public testing::StorageDb {
  protected:
    void SetUp() override {
        StorageDb::SetUp();
        entries = {{{"com.quentrel.velmora", "provider:openai"}, "sk-1"},
                   {{"com.quentrel.velmora", "platform:session"}, "{}"},
                   {{"velmora", "openai_oauth_token"}, "t"}};
    }

    testing::ScopedMemorySecretStore store;
    // Bound to the map inside store.state, so store has to be declared first: members are
    // initialized in declaration order. Tests see removals through this reference without asking
    // the store again.
    std::map<testing::MemorySecretStore::Key, std::string>& entries = store.state->entries;
    // Gives the wipe something to remove and moves relationship_state off its reset values.
    // Parents are inserted before the rows that refer to them, such as profile 'lp' before
    // progress 'lvp'. Call it through a test that expects success so far, since a failed ASSERT
    // only leaves this function.
    void seed() {
        auto message = insert_message(conn(), "c1", "user", "hi");
        ASSERT_TRUE(message.has_value());
        attached = write_file("chat-images/attached.png");
        staged = write_file("generated-images/staged.png");
        avatar = write_file("avatars/me.png");  // named by no attachment
        add_attachment("a1", "c1", message->id, attached);
        // The empty message id makes an attachment that belongs to no message; its file has to go
        // as well.
        add_attachment("a2", "c1", "", staged);
        // The path is never written to disk, so a wipe after seed() also shows that a file already
        // missing does not make it fail.
        add_attachment("a3", "c1", "", data_dir() / "chat-images" / "already-gone.png");
        testing::exec_ok(
            conn(),
            "INSERT INTO generated_assets (id, attachment_id, prompt, provider, model) VALUES "
            "('g', 'a1', 'p', 'x', 'm');"
            "INSERT INTO provider_artifacts (id, attachment_id, provider, artifact_type, "
            "artifact_value) VALUES ('pa', 'a2', 'x', 't', 'v');"
            "INSERT INTO episodes (id, summary) VALUES ('e', 's');"
            "INSERT INTO preferences (id, preference) VALUES ('p', 'x');"
            "INSERT INTO memory_vectors (id, source_type, source_id) VALUES ('v', 'episode', 'e');"
            "INSERT INTO semantic_facts (id, fact_key, fact_value) VALUES ('f', 'k', 'v');"
            "INSERT INTO procedural_preferences (id, preference_key, preference_value) "
            "VALUES ('pp', 'k', 'v');"
            "INSERT INTO relationship_events (id, event_type, summary) VALUES ('r', 't', 's');"
            "INSERT INTO language_profiles (id, language_code, cefr_level) VALUES ('lp', 'es', "
            "'A1');"
            "INSERT INTO language_vocabulary_catalog (id, language_code, lemma, normalized_lemma, "
            "translation, cefr_level_introduced) VALUES ('lv', 'es', 'hola', 'hola', 'hi', 'A1');"
            "INSERT INTO language_vocabulary_progress (id, profile_id, vocabulary_id) "
            "VALUES ('lvp', 'lp', 'lv');"
            "INSERT INTO language_lessons (id, profile_id, lesson_id, language_code, cefr_level, "
            "completed_at) VALUES ('ll', 'lp', 'l1', 'es', 'A1', 'now');"
            "INSERT INTO language_course_seed (id, curriculum_digest) VALUES (1, 77);"
            "INSERT INTO language_curriculum_items (id, language_code, cefr_level, unit_id, "
            "lesson_order, title) VALUES ('lc', 'es', 'A1', 'u', 1, 't');"
            "INSERT INTO mode_sessions (id, mode, mode_key, title) VALUES ('ms', 'game', 'k', 't');"
            "INSERT INTO mode_events (id, session_id, event_type) VALUES ('me', 'ms', 'start');"
            "INSERT INTO profile (key, value, category) VALUES ('companion_name', 'Ada', "
            "'settings');"
            "UPDATE relationship_state SET trust_level = 0.9, warmth_level = 0.1, "
            "attachment_level = 0.7, unresolved_threads = '[\"x\"]', current_arc = 'arc', "
            "total_conversations = 4, total_messages = 9, "
            "last_meaningful_interaction_at = 'then', updated_at = 'kept'");
    }

    // Row count of every table but the two the wipe keeps.
    std::map<std::string, std::string> counts() {
        std::map<std::string, std::string> out;
        // Table names come from the live schema, so a table added by a later migration is counted
        // without a change here. Names starting with sqlite_ are SQLite's own bookkeeping.
        for (const auto& table : query_column(conn(),
                                              "SELECT name FROM sqlite_master WHERE "
                                              "type = 'table' AND name NOT LIKE 'sqlite_%' "
                                              "AND name NOT IN ('schema_migrations', "
                                              "'relationship_state')")) {
            out[table] = scalar("SELECT COUNT(*) FROM " + table);
        }
        return out;
    }

    // Empty until seed() sets them.
    std::filesystem::path attached, staged, avatar;
};

TEST_F(Wipe, EmptiesEveryTableAndResetsTheRelationship) {
    seed();
    const auto migrations = scalar("SELECT COUNT(*) FROM schema_migrations");
    ASSERT_TRUE(wipe_all_data(conn()));
    for (const auto& [table, count] : counts()) EXPECT_EQ(count, "0") << table;
    // Keeps the loop above from passing on an empty map, and makes a new table fail here until
    // someone has looked at how the wipe treats it.
    EXPECT_EQ(counts().size(), 22u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations"), migrations);
    // The row is reset in place: trust 0.9, warmth 0.1 and attachment 0.7 all return to 0.5, the
    // totals 4 and 9 to 0, and the arc to null, while updated_at still reads 'kept'.
    EXPECT_EQ(query_rows(conn(),
                         "SELECT id, trust_level, warmth_level, attachment_level, "
                         "unresolved_threads, current_arc, total_conversations, "
                         "total_messages, last_meaningful_interaction_at, updated_at "
                         "FROM relationship_state"),
              (std::vector<Row>{
                  {"1", "0.5", "0.5", "0.5", "[]", std::nullopt, "0", "0", std::nullopt, "kept"}}));
    EXPECT_FALSE(std::filesystem::exists(attached));
    EXPECT_FALSE(std::filesystem::exists(staged));
    // Files are not removed merely for lying under the data directory.
    EXPECT_TRUE(std::filesystem::exists(avatar));
    EXPECT_TRUE(entries.empty());
}

// A dismissed unlock prompt keeps the keys: the rows and files go all the same, the outcome
// says the keys stayed, and the keyring is not asked once per entry.
TEST_F(Wipe, ALockedKeyringKeepsTheKeysAndSaysSo) {
    seed();
    store.state->remove_error = keyring::StoreError::locked;
    ::testing::internal::CaptureStderr();
    auto wiped = wipe_all_data(conn());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(wiped.has_value()) << wiped.error();
    EXPECT_TRUE(wiped->keys_kept);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversations"), "0");
    EXPECT_FALSE(std::filesystem::exists(attached));
    EXPECT_EQ(entries.size(), 3u);

    // With the keyring open again, a second wipe over the already emptied database still reaches
    // the keys, so a user can finish the job by repeating it.
    store.state->remove_error.reset();
    auto unlocked = wipe_all_data(conn());
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error();
    EXPECT_FALSE(unlocked->keys_kept);
    EXPECT_TRUE(entries.empty());
}

TEST_F(Wipe, EmptyDatabaseAndMissingRelationshipRow) {
    testing::exec_ok(conn(), "DELETE FROM relationship_state");
    ASSERT_TRUE(wipe_all_data(conn()));
    // The reset does not create the row when it is absent.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM relationship_state"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM profile"), "0");
}

TEST_F(Wipe, FailureKeepsEveryRowAndEveryFile) {
    seed();
    const auto before = counts();
    // The last delete fails: all earlier ones must be undone.
    fail_on("profile", "DELETE");
    auto wiped = wipe_all_data(conn());
    ASSERT_FALSE(wiped.has_value());
    EXPECT_EQ(wiped.error().message(), "injected failure");
    EXPECT_EQ(counts(), before);
    // counts() leaves this table out, so its rollback needs a check of its own: 0.5 here would
    // mean the reset had outlived the failed transaction.
    EXPECT_EQ(scalar("SELECT trust_level FROM relationship_state"), "0.9");
    EXPECT_TRUE(std::filesystem::exists(attached));
    EXPECT_TRUE(std::filesystem::exists(staged));
    // Deleted files and keys cannot be rolled back, so neither may be touched before the row
    // deletes have succeeded.
    EXPECT_EQ(entries.size(), 3u);
}

TEST_F(Wipe, LockedDatabaseFailsWithSqlitesMessage) {
    seed();
    auto other = testing::connect(db_path());
    testing::exec_ok(other, "PRAGMA busy_timeout = 0");
    // Without a timeout of zero the wipe could wait for the other connection before reporting the
    // lock.
    testing::exec_ok(conn(), "PRAGMA busy_timeout = 0");
    // Immediate mode takes the write lock at once; a deferred transaction would hold nothing yet
    // and the wipe would go through.
    auto lock = Transaction::begin(other, Transaction::Mode::immediate);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    auto wiped = wipe_all_data(conn());
    ASSERT_FALSE(wiped.has_value());
    EXPECT_EQ(wiped.error().message(), "database is locked");
    ASSERT_TRUE(lock->rollback());
    EXPECT_TRUE(std::filesystem::exists(attached));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM conversations"), "1");
}

}  // namespace
}  // namespace velmora::db
