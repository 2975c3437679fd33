/*
 * Runs the mode session storage functions against a test database: rows are inserted, loaded,
 * searched, listed and updated, and events are logged against them. The fixture's insert makes the
 * rows through the code under test, while set_updated changes their times with plain SQL so that
 * the newest-first order does not depend on the clock. Results come back as a value or an error,
 * and a search that finds nothing is a success holding an empty optional.
 */
#include "db/mode_sessions.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "db/sql.hpp"
#include "support/storage_db.hpp"

namespace velmora::db {
namespace {

using json::Json;

class ModeSessions : public testing::StorageDb {
  protected:
    model::ModeSessionRecord insert(std::string mode = "games", Json state = Json::object()) {
        auto record =
            insert_mode_session(conn(), mode, "word-ladder", "Word Ladder Relay", "live", state);
        EXPECT_TRUE(record.has_value()) << record.error();
        // A function with a return value cannot use ASSERT, so a failed insert is reported above
        // and the test goes on with a default record.
        return record ? *record : model::ModeSessionRecord{};
    }
    // Writes the time straight into the row, so rows inserted within the same moment still get
    // distinct, known times.
    void set_updated(const std::string& id, const std::string& at) {
        auto ran =
            execute(conn(), "UPDATE mode_sessions SET updated_at = ?2 WHERE id = ?1", id, at);
        ASSERT_TRUE(ran.has_value()) << ran.error();
    }
};

TEST_F(ModeSessions, InsertsLoadsAndLogs) {
    auto record = insert("games", Json::parse(R"({"b":1,"a":{"d":2,"c":3}})"));
    // The pattern is a lower-case version 4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(record.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                       "[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(record.status, "in_progress");
    EXPECT_EQ(record.mode_status, "live");
    // Keys are stored sorted at both levels: b before a and d before c went in, and a before b and
    // c before d come out.
    EXPECT_EQ(record.session_state_json, R"({"a":{"c":3,"d":2},"b":1})");
    EXPECT_EQ(record.created_at, record.updated_at);
    EXPECT_EQ(record.created_at, record.last_interaction_at);
    EXPECT_TRUE(record.created_at.ends_with("+00:00")) << record.created_at;
    EXPECT_FALSE(record.summary || record.handoff_title || record.handoff_opener ||
                 record.memory_json);

    auto missing = load_mode_session(conn(), "nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Could not load mode session");

    ASSERT_TRUE(record_mode_event(conn(), record.id, "turn", {{"gameId", "x"}, {"action", "a"}}));
    EXPECT_EQ(testing::query_text(conn(), "SELECT payload_json FROM mode_events"),
              R"({"action":"a","gameId":"x"})");
    // The event's session id must exist, and the database itself enforces this, so its own error
    // text comes through.
    auto orphan = record_mode_event(conn(), "nope", "turn", Json::object());
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().message(), "FOREIGN KEY constraint failed");
}

TEST_F(ModeSessions, FindsAndListsNewestFirst) {
    EXPECT_FALSE(find_in_progress_mode_session(conn(), "games")->has_value());
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        ids.push_back(insert().id);
        // The seconds run from 10 to 19, so they keep two digits and sort the same as text and as
        // time. ids[9] is the newest.
        set_updated(ids.back(), "2025-01-01T10:00:" + std::to_string(10 + i) + "+00:00");
    }
    const auto lesson = insert("learn");
    // This row is newer than all the games rows, so it would come first in either result if it
    // were not left out.
    set_updated(lesson.id, "2030-01-01T00:00:00+00:00");
    ASSERT_TRUE(
        execute(conn(), "UPDATE mode_sessions SET status = 'completed' WHERE id = ?1", ids[9]));

    auto found = find_in_progress_mode_session(conn(), "games");
    ASSERT_TRUE(found.has_value() && found->has_value());
    // ids[9] is newer but completed, so the search falls back to ids[8].
    EXPECT_EQ((*found)->id, ids[8]);

    auto recent = list_recent_mode_sessions(conn());
    ASSERT_TRUE(recent.has_value()) << recent.error();
    // Of eleven rows, eight come back: ids[9] down to ids[2]. Completed sessions are listed too,
    // and the two oldest games drop off the end.
    ASSERT_EQ(recent->size(), 8u);
    EXPECT_EQ((*recent)[0].id, ids[9]);
    EXPECT_EQ((*recent)[0].status, "completed");
    EXPECT_EQ((*recent)[7].id, ids[2]);
}

TEST_F(ModeSessions, UpdateKeepsWhatIsNotGiven) {
    auto record = insert();
    ASSERT_TRUE(update_mode_session(conn(), record, Json{{"z", 1}, {"a", "x y"}},
                                    {"completed", "sum", "title", "opener", "{}"}, "limited"));
    // The empty change set leaves status, summary and memory as the first update wrote them. The
    // mode status is a required argument and is overwritten, from limited to live.
    ASSERT_TRUE(update_mode_session(conn(), record, Json::object(), {}, "live"));
    auto stored = load_mode_session(conn(), record.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, "completed");
    EXPECT_EQ(stored->summary, "sum");
    EXPECT_EQ(stored->memory_json, "{}");
    EXPECT_EQ(stored->mode_status, "live");
    EXPECT_EQ(stored->updated_at, stored->last_interaction_at);
    EXPECT_NE(stored->created_at, "");
    EXPECT_EQ(stored->title, "Word Ladder Relay");

    // A session without a summary keeps none when written back without one.
    auto plain = insert();
    ASSERT_TRUE(update_mode_session(conn(), plain, Json{{"b", 1}, {"a", 2}}, {}, "live"));
    auto again = load_mode_session(conn(), plain.id);
    EXPECT_FALSE(again->summary.has_value());
    EXPECT_EQ(again->session_state_json, R"({"a":2,"b":1})");

    model::ModeSessionRecord unknown = record;
    unknown.id = "nope";
    // Updating an id that has no row still reports success, so callers cannot take success as
    // proof that the session exists.
    EXPECT_TRUE(update_mode_session(conn(), unknown, Json::object(), {}, "live").has_value());
}

}  // namespace
}  // namespace velmora::db
