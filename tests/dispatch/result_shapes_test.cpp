// The result shapes the manifest gives the page are what the handlers send: real answers of the
// table's commands, held key by key to their rows' descriptions.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "db/database.hpp"
#include "dispatch/command_table.hpp"
#include "support/dispatch_harness.hpp"
#include "support/memory_secret_store.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::dispatch {
namespace {

using ordered = nlohmann::ordered_json;

// Where `value` parts from `shape`, or "" when it holds: a record has its fields and no others, in
// their order.
std::string shape_mismatch(const ordered& value, const ordered& shape, const std::string& at) {
    // A missing "kind" makes at() throw, so a malformed description fails the test instead of
    // passing. The path in `at` starts as "$" and grows with each step down, so the text names the
    // exact place of the first mismatch.
    const std::string kind = shape.at("kind");
    // Gives "" when the check holds, and otherwise one line with the path, the expected kind and
    // the value that came.
    auto expect = [&](bool holds, const std::string& what) {
        return holds ? std::string() : at + ": expected " + what + ", got " + value.dump();
    };
    // Anything passes here, null and nested values included, so such a field is held only to its
    // presence and place in the record.
    if (kind == "json") return "";
    if (kind == "null") return expect(value.is_null(), "null");
    if (kind == "text") return expect(value.is_string(), "text");
    // A value parsed with a fraction part is a float to the library, so 1.5 is refused here, while
    // "number" takes integers and floats alike.
    if (kind == "integer") return expect(value.is_number_integer(), "an integer");
    if (kind == "number") return expect(value.is_number(), "a number");
    if (kind == "boolean") return expect(value.is_boolean(), "a boolean");
    // Null is settled before the inner shape is asked; any other value goes on under the same
    // path, so a bad count reads "$.count" with no mark of the optional.
    if (kind == "optional") return value.is_null() ? "" : shape_mismatch(value, shape.at("of"), at);
    if (kind == "list") {
        if (!value.is_array()) return expect(false, "a list");
        // Stops at the first bad element. An empty list passes without its element shape being
        // looked at, which is why the fixture stores rows for the lists to return.
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto inner =
                shape_mismatch(value[i], shape.at("of"), at + "[" + std::to_string(i) + "]");
            if (!inner.empty()) return inner;
        }
        return "";
    }
    if (kind == "record") {
        if (!value.is_object()) return expect(false, "a " + shape.at("record").get<std::string>());
        std::vector<std::string> sent, described;
        // ordered_json keeps keys in the order they were parsed, so comparing the two key lists
        // finds a missing, an extra and a misplaced key in one step.
        for (const auto& [key, member] : value.items()) sent.push_back(key);
        for (const auto& field : shape.at("fields")) described.push_back(field.at("key"));
        // This has to return before the loop below: once the lists agree, value.at(key) finds
        // every described key.
        if (sent != described) {
            return at + ": keys " + ordered(sent).dump() + ", described " +
                   ordered(described).dump();
        }
        // A field entry carries its "kind" beside its "key", so the entry itself serves as the
        // shape of the member.
        for (const auto& field : shape.at("fields")) {
            const std::string key = field.at("key");
            auto inner = shape_mismatch(value.at(key), field, at + "." + key);
            if (!inner.empty()) return inner;
        }
        return "";
    }
    // A kind the checks above don't know counts as a mismatch, so a description that uses a new
    // one fails until this function handles it.
    return at + ": no check for the kind " + kind;
}

// Tests the checker itself, since the fixture's tests prove nothing if it lets a wrong shape
// through.
TEST(ResultShape, MismatchesAreFound) {
    const auto record = ordered::parse(R"({"kind": "record", "record": "Probe", "fields": [
        {"key": "name", "kind": "text"},
        {"key": "count", "kind": "optional", "of": {"kind": "integer"}},
        {"key": "tags", "kind": "list", "of": {"kind": "text"}},
        {"key": "extra", "kind": "json"}]})");
    // `mismatch` is the full expected text, "" for a value that holds. For tags ["x", 2] the
    // element at 0 passes and the one at 1 fails as text, so the path grows from "$" to "$.tags"
    // to "$.tags[1]".
    const struct {
        const char* value;
        std::string mismatch;
    } cases[] = {
        {R"({"name": "a", "count": null, "tags": [], "extra": [1]})", ""},
        {R"({"name": "a", "count": 2, "tags": ["x"], "extra": null})", ""},
        {R"({"name": "a", "tags": [], "extra": 1})",
         R"($: keys ["name","tags","extra"], described ["name","count","tags","extra"])"},
        {R"({"name": "a", "count": 1, "tags": [], "extra": 1, "more": 1})",
         R"($: keys ["name","count","tags","extra","more"], described ["name","count","tags","extra"])"},
        {R"({"count": 1, "name": "a", "tags": [], "extra": 1})",
         R"($: keys ["count","name","tags","extra"], described ["name","count","tags","extra"])"},
        {R"({"name": "a", "count": 1.5, "tags": [], "extra": 1})",
         "$.count: expected an integer, got 1.5"},
        {R"({"name": "a", "count": 1, "tags": ["x", 2], "extra": 1})",
         "$.tags[1]: expected text, got 2"},
        {R"([])", "$: expected a Probe, got []"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shape_mismatch(ordered::parse(c.value), record, "$"), c.mismatch) << c.value;
    }
}

// The table's commands on a migrated database holding a little of everything, so that the lists
// of their answers have members; smoke-test mode off and no keys, so every mode runs limited.
class ResultShapes : public ::testing::Test {
  private:
    testing::TempDir m_dir;  // outlives the harness's tasks

  protected:
    // The database has to be opened first, as that gives the tables the inserts need. The rows go
    // in through a separate connection, one for each of the four lists of the memory browser.
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        harness.states.manage({*path});
        auto db = testing::connect(*path);
        testing::exec_ok(
            db,
            "INSERT INTO episodes (id, summary, emotion, importance, created_at, domain) VALUES "
            "('ep-1', 'Moved to Lyon', 'hopeful', 80, '2024-05-01 10:00:00', 'chat');"
            "INSERT INTO semantic_facts (id, fact_key, fact_value, category, confidence, "
            "conflict_state, created_at, updated_at) VALUES ('f-1', 'coffee', 'oat flat white', "
            "'food', 1, 'active', '2024-05-01T09:00:00+00:00', '2024-05-01T09:00:00+00:00');"
            "INSERT INTO procedural_preferences (id, preference_key, preference_value, strength, "
            "confidence, created_at, updated_at) VALUES ('p-1', 'length', 'short replies', 0.6, "
            "0.7, '2024-05-01T08:00:00+00:00', '2024-05-01T08:00:00+00:00');"
            "INSERT INTO relationship_events (id, event_type, summary, emotional_intensity, "
            "permanence, created_at) VALUES ('r-1', 'milestone', 'First call', 0.9, 1, "
            "'2024-05-01T07:00:00+00:00');");
    }

    // The answer's result, after checking that it succeeded and matches its row's description.
    ordered answer(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        // The row is looked up by name because its describe_result() is what the answer is
        // compared with below.
        const command::CommandEntry* row = nullptr;
        for (const auto& entry : command_table()) {
            if (entry.name == command) row = &entry;
        }
        // The function returns a value, so the ASSERT macros can't be used in it; a failure is
        // recorded and a null result goes back to the caller.
        if (row == nullptr) {
            ADD_FAILURE() << "no row " << command;
            return nullptr;
        }
        auto reply = harness.call(command, std::move(args));
        // Waits for the runtime to go idle before the reply is judged, so that work the command
        // left running doesn't overlap the next command or a direct change to the database.
        harness.runtime.wait_idle();
        if (!reply || !reply->ok) {
            ADD_FAILURE() << command << " failed: " << (reply ? reply->body : "no answer");
            return nullptr;
        }
        // Parsed as ordered JSON because the plain type sorts its keys, which would lose the order
        // the handler sent.
        const auto result = ordered::parse(reply->body);
        // A mismatch is recorded without ending the test, so later commands of the same flow are
        // still checked.
        EXPECT_EQ(shape_mismatch(result, row->describe_result(), "$"), "") << command;
        return result;
    }

    // Changes stored rows behind the commands' back, to set up states that a short run of commands
    // would not reach.
    void exec(const std::string& sql) {
        auto db = testing::connect(harness.states.get()->db_path);
        testing::exec_ok(db, sql);
    }

    // Members are built in this order and destroyed in reverse, so the environment and the secret
    // store are in place before the harness exists and stay until it is gone. Keep the harness
    // last.
    testing::ScopedEnv qa{"VELMORA_QA_MODE", nullptr};
    testing::ScopedEnv home{"HOME", m_dir.path().c_str()};
    testing::ScopedMemorySecretStore store;
    testing::DispatchHarness harness;
};

// The sizes matter as much as the shapes: one member in each list shows that the element
// descriptions were really applied to the seeded rows.
TEST_F(ResultShapes, MemoryBrowserAnswerHoldsItsRecord) {
    const auto memories = answer("get_memory_browser");
    for (const char* list : {"episodes", "semanticFacts", "preferences", "relationshipEvents"}) {
        EXPECT_EQ(memories[list].size(), 1u) << list;
    }
}

// The calls build on each other: the started session's id feeds the turn, the open lesson feeds
// the dashboard, and the vocabulary row inserted midway feeds the review queue.
TEST_F(ResultShapes, CourseAnswersHoldTheirRecord) {
    const auto started = answer("start_learning_session", {{"request", {{"lessonId", "es-a1-1"}}}});
    ASSERT_TRUE(started["session"].is_object());
    const std::string session = started["session"]["id"];
    answer("submit_learning_turn",
           {{"request", {{"sessionId", session}, {"action", "continue"}, {"payload", nullptr}}}});
    // The lesson under way gives the dashboard its resume action.
    EXPECT_FALSE(answer("get_learning_dashboard")["nextActions"].empty());
    // The due date lies in the past, so the word is due whenever the test runs and the queue has
    // an item whose shape can be checked.
    exec(
        "INSERT INTO language_vocabulary_progress (id, profile_id, vocabulary_id, due_at) VALUES "
        "('p-1', 'spanish-a1', 'spanish-soy', '2020-01-01T00:00:00+00:00')");
    EXPECT_FALSE(answer("get_review_queue")["uiState"]["items"].empty());
    // Rates the same word that was inserted above, after the queue has been read with it still
    // due.
    answer("rate_review_item",
           {{"request", {{"vocabularyId", "spanish-soy"}, {"rating", "good"}}}});
}

// The dashboard is asked for before the session starts and again at the end, so its description is
// held to both states.
TEST_F(ResultShapes, GameAnswersHoldTheirRecord) {
    answer("get_games_dashboard");
    const auto started = answer("start_game_session", {{"request", {{"gameId", "word-ladder"}}}});
    ASSERT_TRUE(started["session"].is_object());
    const std::string session = started["session"]["id"];
    // A stored memory offer comes back as the resumed session's candidate.
    exec("UPDATE mode_sessions SET memory_json = '{\"summary\": \"A word ladder\"}' WHERE id = '" +
         session + "'");
    const auto resumed = answer("resume_game_session", {{"request", {{"sessionId", session}}}});
    // The single candidate can be traced to the memory_json written above, and it gives the list a
    // member to check.
    EXPECT_EQ(resumed["memoryCandidates"].size(), 1u);
    answer("get_games_dashboard");
}

}  // namespace
}  // namespace velmora::dispatch
