/*
 * Runs the memory writes against a test database and reads the rows back with plain SQL. Between
 * two writes a test often changes the stored times, states or levels by hand, so that the next
 * read shows which columns the write touched and which it kept. Failures are provoked by renaming
 * a table or column, or by a trigger that fails one operation on one table, to check that the
 * error reaches the caller and that the wipe leaves nothing half done.
 */
#include "db/memory_writes.hpp"

#include <gtest/gtest.h>

#include "support/storage_db.hpp"

namespace velmora::db {
namespace {

using testing::query_column;
using testing::query_rows;
using testing::Row;

class MemoryWrites : public testing::StorageDb {};

TEST_F(MemoryWrites, EpisodesSkipRecentDuplicates) {
    // Blank: nothing stored, and no statement runs (the table being gone would fail one).
    testing::exec_ok(conn(), "ALTER TABLE episodes RENAME TO episodes_away");
    auto blank = insert_episode_deduplicated(conn(), " \u3000\n ", "calm", 5);
    ASSERT_TRUE(blank.has_value()) << blank.error();
    EXPECT_EQ(*blank, std::nullopt);
    testing::exec_ok(conn(), "ALTER TABLE episodes_away RENAME TO episodes");

    // Summary and emotion are stored trimmed, and importance is clamped to the range 0 to 100: 150
    // becomes 100 here, and -5 becomes 0 further down.
    auto first = insert_episode_deduplicated(conn(), "  Walked in the Park \n", " happy ", 150);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(query_rows(conn(),
                         "SELECT summary, emotion, importance, domain, "
                         "created_at = CURRENT_TIMESTAMP FROM episodes"),
              (std::vector<Row>{{"Walked in the Park", "happy", "100", "chat", "1"}}));

    // An episode two days old still blocks a repeat, with case ignored; at three days and one
    // minute, below, it no longer does.
    testing::exec_ok(conn(), "UPDATE episodes SET created_at = datetime('now', '-2 day')");
    auto repeat = insert_episode_deduplicated(conn(), "walked IN the park", "happy", -5);
    ASSERT_TRUE(repeat.has_value());
    EXPECT_EQ(*repeat, std::nullopt);

    testing::exec_ok(conn(),
                     "UPDATE episodes SET created_at = datetime('now', '-3 day', '-1 minute')");
    auto later = insert_episode_deduplicated(conn(), "walked IN the park", "happy", -5);
    ASSERT_TRUE(later.has_value() && later->has_value());
    EXPECT_EQ(scalar("SELECT importance FROM episodes WHERE id = '" + **later + "'"), "0");

    // Another domain does not block.
    testing::exec_ok(conn(),
                     "DELETE FROM episodes; INSERT INTO episodes (id, summary, domain) "
                     "VALUES ('g', 'game night', 'game')");
    EXPECT_TRUE(insert_episode_deduplicated(conn(), "game night", "", 1).value().has_value());
}

// The same summary twice gives two rows once it holds a capital outside ASCII, whereas Walked and
// walked count as equal in the test above. SQLite's built-in case folding covers ASCII letters
// alone, so the stored capital stays as it is.
TEST_F(MemoryWrites, NonAsciiCapitalsAreNotMatchedByTheStoredSide) {
    ASSERT_TRUE(insert_episode_deduplicated(conn(), "\u00c4pfel gekauft", "", 1).value());
    auto again = insert_episode_deduplicated(conn(), "\u00c4pfel gekauft", "", 1);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->has_value());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes"), "2");
}

TEST_F(MemoryWrites, FailedEpisodeInsertIsTheError) {
    // The trigger lets the duplicate lookup pass and stops the INSERT; its message must reach the
    // caller unchanged.
    fail_on("episodes", "INSERT");
    auto failed = insert_episode_deduplicated(conn(), "y", "", 1);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "injected failure");
}

TEST_F(MemoryWrites, FactsAreConfirmedOrOverwritten) {
    auto id = upsert_semantic_fact(conn(), "home_city", "Lyon", "place", 0.6);
    ASSERT_TRUE(id.has_value()) << id.error();
    // Marker values: the created_at of then must survive both updates below, the old updated_at
    // shows whether the time is renewed, and disputed shows that a confirmation sets the state
    // back to active.
    testing::exec_ok(conn(),
                     "UPDATE semantic_facts SET created_at = 'then', updated_at = "
                     "'2020-01-01 00:00:00', conflict_state = 'disputed'");

    // Same value and category apart from surrounding blanks: confirmed, text kept.
    auto confirmed = upsert_semantic_fact(conn(), "home_city", " Lyon ", "place\n", 0.9);
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ(*confirmed, *id);
    EXPECT_EQ(query_rows(conn(),
                         "SELECT fact_value, category, confidence, conflict_state, "
                         "created_at, last_confirmed_at = updated_at FROM semantic_facts"),
              (std::vector<Row>{{"Lyon", "place", "0.9", "active", "then", "1"}}));
    // A confirmation keeps the higher confidence: 0.2 does not lower 0.9.
    ASSERT_TRUE(upsert_semantic_fact(conn(), "home_city", "Lyon", "place", 0.2));
    EXPECT_EQ(scalar("SELECT confidence FROM semantic_facts"), "0.9");

    // A new value overwrites, even with a lower confidence, in the same row.
    testing::exec_ok(conn(), "UPDATE semantic_facts SET conflict_state = 'disputed'");
    auto changed = upsert_semantic_fact(conn(), "home_city", "Paris", "place", 0.3);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(*changed, *id);
    EXPECT_EQ(query_rows(conn(),
                         "SELECT id, fact_value, confidence, conflict_state, created_at "
                         "FROM semantic_facts"),
              (std::vector<Row>{{*id, "Paris", "0.3", "active", "then"}}));

    // Keys are case-sensitive.
    auto other = upsert_semantic_fact(conn(), "Home_City", "Paris", "place", 0.3);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *id);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM semantic_facts"), "2");
}

TEST_F(MemoryWrites, FactLookupFailureWritesNothing) {
    // Renaming the column breaks SQL that names fact_key. That must come back as an error and not
    // be taken for a key that is not there yet.
    testing::exec_ok(conn(), "ALTER TABLE semantic_facts RENAME COLUMN fact_key TO k");
    EXPECT_FALSE(upsert_semantic_fact(conn(), "a", "b", "c", 0.5).has_value());
}

// Strength and confidence are clamped to the range 0 to 1, so 1.4 becomes 1.0 and -0.2 becomes
// 0.0. A second write for the same key replaces the value and both levels in the same row, keeping
// id and created_at.
TEST_F(MemoryWrites, PreferencesAreClampedAndUpsertedByKey) {
    ASSERT_TRUE(upsert_procedural_preference(conn(), "tone", "gentle", 1.4, -0.2));
    EXPECT_EQ(query_rows(conn(),
                         "SELECT preference_value, strength, confidence FROM "
                         "procedural_preferences"),
              (std::vector<Row>{{"gentle", "1.0", "0.0"}}));
    const auto id = scalar("SELECT id FROM procedural_preferences");
    testing::exec_ok(conn(),
                     "UPDATE procedural_preferences SET created_at = 'then', "
                     "updated_at = 'then'");
    ASSERT_TRUE(upsert_procedural_preference(conn(), "tone", "direct", 0.4, 0.6));
    EXPECT_EQ(query_rows(conn(),
                         "SELECT id, preference_value, strength, confidence, created_at, "
                         "updated_at != 'then' FROM procedural_preferences"),
              (std::vector<Row>{{id, "direct", "0.4", "0.6", "then", "1"}}));
}

// The intensity is clamped to the range 0 to 1, from 2.5 to 1.0 and from -1.0 to 0.0. The caller
// does not pass bidirectional_significance, which ends up at 0.5.
TEST_F(MemoryWrites, RelationshipEventsAreClamped) {
    auto strong = insert_relationship_event(conn(), "milestone", "first trip", 2.5, true);
    auto weak = insert_relationship_event(conn(), "moment", "small talk", -1.0, false);
    ASSERT_TRUE(strong && weak);
    EXPECT_EQ(query_rows(conn(),
                         "SELECT event_type, emotional_intensity, permanence, "
                         "bidirectional_significance, created_at = updated_at "
                         "FROM relationship_events ORDER BY event_type"),
              (std::vector<Row>{{"milestone", "1.0", "1", "0.5", "1"},
                                {"moment", "0.0", "0", "0.5", "1"}}));
}

TEST_F(MemoryWrites, RelationshipLevelsMoveWithinRange) {
    // Starts near the upper bound: 0.98 + 0.05 is clamped to 1.0, while warmth goes from 0.5 to
    // 0.49. Attachment moves by half the sum of the two requested changes, taken before clamping:
    // (0.05 - 0.01) / 2 = 0.02 gives 0.52. A call counts one message and no conversation.
    testing::exec_ok(conn(), "UPDATE relationship_state SET trust_level = 0.98");
    ASSERT_TRUE(adjust_relationship_state(conn(), 0.05, -0.01));
    EXPECT_EQ(query_rows(conn(),
                         "SELECT trust_level, round(warmth_level, 6), "
                         "round(attachment_level, 6), total_messages, total_conversations "
                         "FROM relationship_state"),
              (std::vector<Row>{{"1.0", "0.49", "0.52", "1", "0"}}));
    // The attachment step is -5.0 / 2 = -2.5, so 0.52 ends at the lower bound as well.
    ASSERT_TRUE(adjust_relationship_state(conn(), -5.0, 0.0));
    EXPECT_EQ(query_rows(conn(),
                         "SELECT trust_level, attachment_level, total_messages "
                         "FROM relationship_state"),
              (std::vector<Row>{{"0.0", "0.0", "2"}}));

    // With no row there, the adjustment creates row 1 at levels of 0.5 and applies the change to
    // it, so 0.6 comes out and the message is still counted.
    testing::exec_ok(conn(), "DELETE FROM relationship_state");
    ASSERT_TRUE(adjust_relationship_state(conn(), 0.1, 0.1));
    EXPECT_EQ(query_rows(conn(),
                         "SELECT id, trust_level, warmth_level, attachment_level, "
                         "total_messages FROM relationship_state"),
              (std::vector<Row>{{"1", "0.6", "0.6", "0.6", "1"}}));
}

TEST_F(MemoryWrites, DeletingItemsTakesTheirVectors) {
    // Three vectors are there to test the match: v4 points at an episode that does not exist, v5
    // has the id e1 but another source type, and v6 belongs to a preference.
    testing::exec_ok(
        conn(),
        "INSERT INTO episodes (id, summary) VALUES ('e1', 's');"
        "INSERT INTO semantic_facts (id, fact_key, fact_value) VALUES ('f1', 'k', 'v');"
        "INSERT INTO procedural_preferences (id, preference_key, preference_value) "
        "VALUES ('p1', 'k', 'v');"
        "INSERT INTO relationship_events (id, event_type, summary) VALUES ('r1', 't', 's');"
        "INSERT INTO memory_vectors (id, source_type, source_id) VALUES "
        "('v1', 'episode', 'e1'), ('v2', 'semantic_fact', 'f1'), "
        "('v3', 'relationship_event', 'r1'), ('v4', 'episode', 'ghost'), "
        "('v5', 'semantic_fact', 'e1'), ('v6', 'preference', 'p1')");
    struct Case {
        const char* kind;
        const char* id;
        const char* table;
        // What remains after this case. The cases run in order on one database, so a list builds
        // on the deletions before it.
        std::vector<std::string> vectors_left;
    };
    // A vector goes when both its source type and its source id match, so deleting episode e1
    // takes v1 but leaves v5. The kind fact stands for the source type semantic_fact. Deleting the
    // preference leaves v6 in place.
    const Case cases[] = {
        {"episode", "e1", "episodes", {"v2", "v3", "v4", "v5", "v6"}},
        {"fact", "f1", "semantic_facts", {"v3", "v4", "v5", "v6"}},
        {"preference", "p1", "procedural_preferences", {"v3", "v4", "v5", "v6"}},
        {"relationship_event", "r1", "relationship_events", {"v4", "v5", "v6"}},
        // An id that exists nowhere still clears its vectors.
        {"episode", "ghost", "episodes", {"v5", "v6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.id);
        ASSERT_TRUE(delete_memory_item(conn(), c.kind, c.id));
        EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + c.table), "0");
        EXPECT_EQ(query_column(conn(), "SELECT id FROM memory_vectors ORDER BY id"),
                  c.vectors_left);
    }
    // The kind is matched exactly, case included, and an unknown one is refused with an error.
    for (const char* kind : {"Episode", "facts", "episodes; DROP TABLE episodes", ""}) {
        auto refused = delete_memory_item(conn(), kind, "x");
        ASSERT_FALSE(refused.has_value()) << kind;
        EXPECT_EQ(refused.error().message(), "Unknown memory table type");
    }
}

TEST_F(MemoryWrites, WipeOfMemoryTablesIsAllOrNothing) {
    const char* seed =
        "INSERT INTO episodes (id, summary) VALUES ('e1', 's');"
        "INSERT INTO preferences (id, preference) VALUES ('old', 'x');"
        "INSERT INTO semantic_facts (id, fact_key, fact_value) VALUES ('f1', 'k', 'v');"
        "INSERT INTO procedural_preferences (id, preference_key, preference_value) "
        "VALUES ('p1', 'k', 'v');"
        "INSERT INTO relationship_events (id, event_type, summary) VALUES ('r1', 't', 's');"
        "INSERT INTO memory_vectors (id, source_type, source_id) VALUES ('v1', 'episode', 'e1');"
        "INSERT INTO conversations (id, conversation_id, role, content) VALUES ('m', 'c', 'user', "
        "'x');"
        "UPDATE relationship_state SET trust_level = 0.9, unresolved_threads = '[\"a\"]', "
        "current_arc = 'arc', total_messages = 7, total_conversations = 3";
    testing::exec_ok(conn(), seed);
    // Joins the seven counts into one string, one digit per table in the order written, which
    // reads clearly while no count passes 9. The last digit is conversations.
    const std::string counts =
        "SELECT (SELECT COUNT(*) FROM episodes) || (SELECT COUNT(*) FROM preferences) || "
        "(SELECT COUNT(*) FROM semantic_facts) || (SELECT COUNT(*) FROM procedural_preferences) || "
        "(SELECT COUNT(*) FROM relationship_events) || (SELECT COUNT(*) FROM memory_vectors) || "
        "(SELECT COUNT(*) FROM conversations)";

    // A failure while deleting the vectors must undo whatever the wipe had already done in other
    // tables, so all seven rows and the trust level of 0.9 are still there afterwards.
    fail_on("memory_vectors", "DELETE");
    auto failed = wipe_memory_tables(conn());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "injected failure");
    EXPECT_EQ(scalar(counts), "1111111");
    EXPECT_EQ(scalar("SELECT trust_level FROM relationship_state"), "0.9");

    testing::exec_ok(conn(), "DROP TRIGGER fail_memory_vectors_DELETE");
    ASSERT_TRUE(wipe_memory_tables(conn()));
    // Conversations are not part of this wipe and keep their row, hence the last digit 1. The
    // relationship state row is set back to its defaults rather than deleted.
    EXPECT_EQ(scalar(counts), "0000001");
    EXPECT_EQ(query_rows(conn(),
                         "SELECT trust_level, warmth_level, attachment_level, "
                         "unresolved_threads, current_arc, total_conversations, "
                         "total_messages FROM relationship_state"),
              (std::vector<Row>{{"0.5", "0.5", "0.5", "[]", std::nullopt, "0", "0"}}));

    // Without a state row the wipe succeeds and creates none, unlike adjust_relationship_state,
    // which inserts one.
    testing::exec_ok(conn(), "DELETE FROM relationship_state");
    ASSERT_TRUE(wipe_memory_tables(conn()));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM relationship_state"), "0");
}

}  // namespace
}  // namespace velmora::db
