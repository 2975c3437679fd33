/*
 * Sends the memory commands by name through a dispatch harness and checks the JSON bodies that
 * come back. The fixture points the harness at its own database, and seed() writes rows there with
 * plain SQL, so the commands are tested on rows that no command wrote. Tests start on empty tables
 * and call seed() when they need content. Bodies are mostly compared as exact text, so key order
 * and number format count too, while contents() reduces a list to its texts when only selection
 * and order matter.
 */
#include "memory/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "memory/vector_cache.hpp"
#include "support/dispatch_harness.hpp"
#include "support/storage_db.hpp"

namespace velmora::memory {
namespace {

using nlohmann::json;

// Line feeds at the end are dropped, so the golden file may end in one although the answer does
// not. A file that cannot be opened gives an empty string, and the comparison then fails.
std::string read_golden(const std::string& name) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/memory/golden/" + name,
                     std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    std::string text = out.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class MemoryCommands : public testing::StorageDb {
  protected:
    void SetUp() override {
        StorageDb::SetUp();
        // The harness gets the path of the database behind conn(), so seeded rows show up in the
        // answers.
        m_harness.states.manage({db_path()});
    }
    // A command without an answer marks the test as failed but returns a default Answer, so the
    // caller can go on without reading an empty optional.
    host::Answer call(std::string name, json args = json::object()) {
        auto answer = m_harness.call(std::move(name), std::move(args));
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(host::Answer{});
    }
    std::vector<std::string> contents(const host::Answer& answer) {
        std::vector<std::string> out;
        for (const auto& row : json::parse(answer.body)) out.push_back(row["content"]);
        return out;
    }
    // The rows are picked for their edge cases: a literal percent sign, an accented letter, a
    // superseded fact and two episodes of equal importance. The state row uses INSERT OR REPLACE
    // because a plain insert would fail if id 1 is already taken.
    void seed() {
        testing::exec_ok(
            conn(),
            "INSERT INTO episodes (id, summary, emotion, importance, created_at, domain) VALUES "
            "('ep-1', 'Moved to Lyon', 'hopeful', 80, '2024-05-01 10:00:00', 'chat'), "
            "('ep-2', 'Ran 50% of the race', 'proud', 40, '2024-05-02 10:00:00', 'games'), "
            "('ep-3', 'abc day', '', 40, '2024-05-03 10:00:00', 'chat');"
            "INSERT INTO semantic_facts (id, fact_key, fact_value, category, confidence, "
            "conflict_state, created_at, updated_at) VALUES "
            "('f-1', 'coffee', 'oat flat white', 'food', 1, 'active', "
            "'2024-05-01T09:00:00+00:00', '2024-05-01T09:00:00+00:00'), "
            "('f-2', 'city', 'Paris', 'place', 0.72, 'superseded', "
            "'2024-04-01T09:00:00+00:00', '2024-04-02T09:00:00+00:00');"
            "INSERT INTO procedural_preferences (id, preference_key, preference_value, strength, "
            "confidence, created_at, updated_at) VALUES ('p-1', 'length', 'Café replies short', "
            "0.6, 0.7, '2024-05-01T08:00:00+00:00', '2024-05-01T08:00:00+00:00');"
            "INSERT INTO relationship_events (id, event_type, summary, emotional_intensity, "
            "permanence, created_at) VALUES ('r-1', 'milestone', 'First call', 0.9, 1, "
            "'2024-05-01T07:00:00+00:00'), ('r-2', 'moment', 'A joke', 0.35, 0, "
            "'2024-05-01T06:00:00+00:00');"
            "INSERT OR REPLACE INTO relationship_state (id, trust_level, warmth_level, "
            "attachment_level, unresolved_threads, current_arc, total_conversations, "
            "total_messages) VALUES (1, 0.62, 0.55, 1, '[\"the interview\",\"moving\"]', NULL, "
            "3, 12);");
    }
    testing::DispatchHarness m_harness;
};

TEST_F(MemoryCommands, BrowserMatchesItsGoldenDocument) {
    seed();
    const auto answer = call("get_memory_browser");
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, read_golden("memory-browser.json"));
}

TEST_F(MemoryCommands, StatsRecentAndStateOnEmptyAndSeededTables) {
    EXPECT_EQ(call("get_memory_stats").body, R"({"episodeCount":0,"lastUpdated":null})");
    EXPECT_EQ(call("get_recent_memories").body, "[]");
    const std::string defaults =
        R"({"trustLevel":0.5,"warmthLevel":0.5,"attachmentLevel":0.5,"unresolvedThreads":[],)"
        R"("currentArc":null,"lastMeaningfulInteractionAt":null,"totalConversations":0,)"
        R"("totalMessages":0})";
    EXPECT_EQ(call("get_relationship_state").body, defaults);
    // Naming a conversation is accepted and changes nothing in the answer.
    EXPECT_EQ(call("get_relationship_state", {{"conversationId", "c1"}}).body, defaults);
    seed();
    EXPECT_EQ(call("get_memory_stats").body,
              R"({"episodeCount":3,"lastUpdated":"2024-05-03 10:00:00"})");
    // Newest first: ep-3 of 3 May leads, and ep-1 comes last although its importance of 80 is the
    // highest.
    EXPECT_EQ(contents(call("get_recent_memories")),
              (std::vector<std::string>{"abc day", "Ran 50% of the race", "Moved to Lyon"}));
}

TEST_F(MemoryCommands, SearchKeepsWildcardsAndAsciiCaseFolding) {
    seed();
    // An underscore matches any one character, so "a_c" finds "abc day". Case folds for ASCII
    // letters alone: "café" finds "Café", while "CAFÉ" finds nothing because É and é stay
    // different. Spaces around the query are trimmed, and the superseded Paris fact is still
    // found.
    const struct {
        std::string query;
        std::vector<std::string> found;
    } cases[] = {
        {"50%", {"Ran 50% of the race"}},       {"a_c", {"abc day"}},
        {"COFFEE", {"coffee: oat flat white"}}, {"CAFÉ", {}},
        {"café", {"Café replies short"}},       {"  paris ", {"city: Paris"}},
    };
    for (const auto& c : cases) {
        const auto answer = call("search_memories", {{"query", c.query}});
        ASSERT_TRUE(answer.ok) << answer.body;
        EXPECT_EQ(contents(answer), c.found) << c.query;
    }
    // A blank query returns everything searchable: 3 episodes, 2 facts and 1 preference make 6.
    // The relationship events are not among them.
    EXPECT_EQ(contents(call("search_memories", {{"query", " "}})).size(), 6u);
}

TEST_F(MemoryCommands, DeleteByKindAndClearEverything) {
    seed();
    // The second vector is filed as a fact but carries the preference's id. Deleting preference
    // p-1 must leave it alone, while v1 has to go with its episode.
    testing::exec_ok(conn(),
                     "INSERT INTO memory_vectors (id, source_type, source_id, "
                     "embedding_json) VALUES ('v1', 'episode', 'ep-1', '[1.0]'), "
                     "('v2', 'semantic_fact', 'p-1', '[1.0]')");
    // Kinds match exactly, so a capital letter, a plural or an empty string is refused.
    for (std::string kind : {"Episode", "facts", ""}) {
        const auto answer = call("delete_memory", {{"table", kind}, {"id", "ep-1"}});
        EXPECT_EQ(answer.body, R"("Unknown memory table type")") << kind;
    }
    EXPECT_EQ(call("delete_memory", {{"id", "x"}}).body,
              R"("invalid args `table` for command `delete_memory`: command delete_memory )"
              R"(missing required key table")");
    EXPECT_EQ(call("delete_memory", {{"table", "episode"}, {"id", "ep-1"}}).body, "null");
    EXPECT_EQ(call("delete_memory", {{"table", "preference"}, {"id", "p-1"}}).body, "null");
    // An id that does not exist also answers null, so the answer does not tell whether a row was
    // removed.
    EXPECT_EQ(call("delete_memory", {{"table", "fact"}, {"id", "nowhere"}}).body, "null");
    EXPECT_EQ(testing::query_column(conn(), "SELECT id FROM memory_vectors"),
              (std::vector<std::string>{"v2"}));

    // Clearing also empties the vector cache: a row written again with the same time and
    // length is read afresh.
    const std::string insert =
        "INSERT INTO memory_vectors (id, source_type, source_id, "
        "embedding_json, created_at) VALUES ('v3', 'episode', 'ep-3', ";
    testing::exec_ok(conn(), insert + "'[1.0,0.0]', '2024-01-01 00:00:00')");
    const std::vector<float> query = {1.0f, 0.0f};
    // The query and the stored vector point the same way, which scores 1. The row written after
    // the clear is at a right angle and scores 0, so a stale cache entry would show up as a second
    // 1.
    EXPECT_EQ(load_memory_vectors(conn(), query, "episode").at("ep-3"), 1.0f);
    EXPECT_EQ(call("clear_memories").body, "null");
    testing::exec_ok(conn(), insert + "'[0.0,1.0]', '2024-01-01 00:00:00')");
    EXPECT_EQ(load_memory_vectors(conn(), query, "episode").at("ep-3"), 0.0f);
    // The cache is not tied to this fixture's connection, so the test empties it before leaving.
    clear_vector_cache();
    EXPECT_EQ(call("get_memory_stats").body, R"({"episodeCount":0,"lastUpdated":null})");
    EXPECT_EQ(json::parse(call("get_relationship_state").body)["totalConversations"], 0);
}

}  // namespace
}  // namespace velmora::memory
