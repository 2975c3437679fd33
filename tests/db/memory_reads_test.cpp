/*
 * Checks what the memory reads return, in which order and under which caps, against rows inserted
 * with plain SQL. The fixture's helpers fill episodes, facts and preferences, with defaults for
 * the columns a test does not care about; the read under test then runs on the same connection,
 * and the ids of its result are compared in order. Stored values of the wrong type or shape are
 * covered too: some fail the read, others fall back to an empty list.
 */
#include "db/memory_reads.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/storage_db.hpp"

namespace velmora::db {
namespace {

template <class T>
std::vector<std::string> ids_of(const std::vector<T>& list) {
    std::vector<std::string> ids;
    for (const auto& item : list) ids.push_back(item.id);
    return ids;
}

class MemoryReads : public testing::StorageDb {
  protected:
    // The values go into the SQL text unescaped, so a single quote in one would end the literal; a
    // backslash is plain text to SQLite.
    void episode(std::string_view id, std::string_view summary, std::string_view created_at,
                 int importance = 0) {
        testing::exec_ok(conn(), fmt::format("INSERT INTO episodes (id, summary, created_at, "
                                             "importance) VALUES ('{}', '{}', '{}', {})",
                                             id, summary, created_at, importance));
    }
    void fact(std::string_view id, std::string_view key, std::string_view value,
              std::string_view created_at, double confidence = 0.5,
              std::string_view state = "active",
              std::string_view updated_at = "2025-01-01 00:00:00") {
        testing::exec_ok(conn(),
                         fmt::format("INSERT INTO semantic_facts (id, fact_key, fact_value, "
                                     "created_at, updated_at, confidence, conflict_state) "
                                     "VALUES ('{}', '{}', '{}', '{}', '{}', {}, '{}')",
                                     id, key, value, created_at, updated_at, confidence, state));
    }
    void preference(std::string_view id, std::string_view key, std::string_view value,
                    double strength, double confidence,
                    std::string_view updated_at = "2025-01-01 00:00:00") {
        testing::exec_ok(conn(),
                         fmt::format("INSERT INTO procedural_preferences (id, "
                                     "preference_key, preference_value, strength, "
                                     "confidence, created_at, updated_at) VALUES ('{}', "
                                     "'{}', '{}', {}, {}, '{}', '{}')",
                                     id, key, value, strength, confidence, updated_at, updated_at));
    }
};

TEST_F(MemoryReads, EmptyTables) {
    auto stats = count_memory_rows(conn());
    ASSERT_TRUE(stats.has_value()) << stats.error();
    EXPECT_EQ(json::dump(model::to_json(*stats)),
              R"({"episodeCount":0,"semanticFactCount":0,"preferenceCount":0,)"
              R"("relationshipEventCount":0,"lastUpdated":null})");
    auto episodes = load_episode_stats(conn());
    ASSERT_TRUE(episodes.has_value());
    EXPECT_EQ(episodes->episode_count, 0);
    EXPECT_EQ(episodes->last_updated, std::nullopt);
    EXPECT_TRUE(search_memory_rows(conn(), "").value().empty());
    EXPECT_TRUE(load_recent_episodes(conn(), 5).value().empty());
    EXPECT_TRUE(load_top_preferences(conn(), 5).value().empty());
    EXPECT_TRUE(load_active_facts(conn(), 5).value().empty());
}

// Episodes come first, newest first, then facts, then preferences: f1 is dated 2025-01-05, later
// than both matching episodes, and still comes third. The time order holds across the two stored
// forms, with a space or with T and an offset.
TEST_F(MemoryReads, SearchRanksKindsThenTime) {
    episode("e-old", "walked the dog", "2025-01-01 09:00:00");
    episode("e-new", "Walked to the lake", "2025-01-02T09:00:00+00:00");
    episode("e-no", "stayed home", "2025-01-03 09:00:00");
    fact("f1", "walk_time", "mornings", "2025-01-05 00:00:00");
    preference("p1", "walking_pace", "slow please", 0.5, 0.5);
    preference("p2", "music", "jazz", 0.5, 0.5);

    // Blanks around the query are trimmed, the no-break space included, and case is ignored: walk
    // finds Walked.
    auto found = search_memory_rows(conn(), " \u00a0walk\n");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(ids_of(*found), (std::vector<std::string>{"e-new", "e-old", "f1", "p1"}));
    // A fact shows its key and value; a preference shows its value alone, though p1 was found by
    // its key walking_pace.
    EXPECT_EQ((*found)[2].content, "walk_time: mornings");
    EXPECT_EQ((*found)[3].content, "slow please");
    EXPECT_EQ(
        json::dump(model::to_json((*found)[0])),
        R"({"id":"e-new","content":"Walked to the lake","createdAt":"2025-01-02T09:00:00+00:00"})");

    // A query of blanks trims to nothing and matches everything: three episodes, one fact and two
    // preferences make 6.
    EXPECT_EQ(search_memory_rows(conn(), "   ").value().size(), 6u);
}

// A % or _ in the query works as a LIKE wildcard. So 100% also finds 1000, and 1_00 finds 1000 but
// not 100%, whose fourth character is not a 0. The backslash is an ordinary character and matches
// itself.
TEST_F(MemoryReads, SearchQueryWildcardsStayWildcards) {
    episode("pct", "saved 100% of it", "2025-01-01 00:00:00");
    episode("digits", "saved 1000 of it", "2025-01-01 00:00:01");
    episode("under", "my_file", "2025-01-01 00:00:02");
    episode("plain", "myXfile", "2025-01-01 00:00:03");
    episode("slash", "a\\b", "2025-01-01 00:00:04");
    const std::vector<std::string> all = {"slash", "plain", "under", "digits", "pct"};
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"100%", {"digits", "pct"}},
        {"%", all},
        {"my_file", {"plain", "under"}},
        {"_", all},
        {"1_00", {"digits"}},
        {"a\\b", {"slash"}},
        {"SAVED", {"digits", "pct"}},
    };
    for (const auto& [query, expected] : cases) {
        auto found = search_memory_rows(conn(), query);
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(ids_of(*found), expected) << query;
    }
}

// The cap of 20 applies to the combined ranking, not per kind. The 25 episodes outrank the fact
// even though it is dated 2030, so it is cut along with e00 to e04.
TEST_F(MemoryReads, SearchReturnsAtMostTwenty) {
    for (int i = 0; i < 25; ++i) {
        episode(fmt::format("e{:02}", i), "walk", fmt::format("2025-01-01 00:00:{:02}", i));
    }
    fact("f1", "walk", "x", "2030-01-01 00:00:00");
    auto found = search_memory_rows(conn(), "walk");
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 20u);
    EXPECT_EQ(found->front().id, "e24");
    EXPECT_EQ(found->back().id, "e05");
}

TEST_F(MemoryReads, ListsByScoreAndLimit) {
    // Strength and confidence add up to 1.0 in each of these four, so the order shows that
    // strength weighs more. The two middle ones tie, and the later updated_at goes first.
    preference("strong", "a", "v", 1.0, 0.0);
    preference("middle", "b", "v", 0.5, 0.5, "2025-01-01 00:00:00");
    preference("middle-newer", "c", "v", 0.5, 0.5, "2025-01-02 00:00:00");
    preference("weak", "d", "v", 0.0, 1.0);
    EXPECT_EQ(ids_of(load_top_preferences(conn(), 10).value()),
              (std::vector<std::string>{"strong", "middle-newer", "middle", "weak"}));
    EXPECT_EQ(load_top_preferences(conn(), 0).value().size(), 1u);

    fact("sure", "k1", "v", "x", 0.9);
    fact("unsure", "k2", "v", "x", 0.4);
    // Left out of the active facts despite its confidence of 1.0; the search below still finds it,
    // as it does not filter by state.
    fact("disputed", "k3", "v", "x", 1.0, "disputed");
    EXPECT_EQ(ids_of(load_active_facts(conn(), 10).value()),
              (std::vector<std::string>{"sure", "unsure"}));
    EXPECT_EQ(ids_of(load_active_facts(conn(), -3).value()), (std::vector<std::string>{"sure"}));
    EXPECT_EQ(search_memory_rows(conn(), "k3").value().size(), 1u);

    episode("b", "s", "2025-01-01 10:00:00");
    // Stored half a second after b and in the T form, yet listed second: neither the fraction nor
    // the T puts it ahead.
    episode("a", "s", "2025-01-01T10:00:00.5+00:00");
    episode("c", "s", "2025-01-01 09:00:00");
    EXPECT_EQ(ids_of(load_recent_episodes(conn(), 5).value()),
              (std::vector<std::string>{"b", "a", "c"}));
    // The limits differ by list. Preferences and facts raise one below 1 to 1, as with 0 and -3
    // above; here 0 gives no rows and -1 gives them all, as a negative LIMIT does in SQLite.
    EXPECT_TRUE(load_recent_episodes(conn(), 0).value().empty());
    EXPECT_EQ(load_recent_episodes(conn(), -1).value().size(), 3u);
}

TEST_F(MemoryReads, RelationshipStateRowIsCreatedWhenMissing) {
    // With the row gone, the read inserts one with the defaults and returns it, so this read may
    // write. The second read returns the values stored since, not the defaults.
    testing::exec_ok(conn(), "DELETE FROM relationship_state");
    auto created = load_relationship_state(conn());
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(json::dump(model::to_json(*created)),
              R"({"trustLevel":0.5,"warmthLevel":0.5,"attachmentLevel":0.5,"unresolvedThreads":[],)"
              R"("currentArc":null,"lastMeaningfulInteractionAt":null,"totalConversations":0,)"
              R"("totalMessages":0})");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM relationship_state"), "1");
    testing::exec_ok(conn(), "UPDATE relationship_state SET trust_level = 1, current_arc = 'arc'");
    auto read = load_relationship_state(conn());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->trust_level, 1.0);
    EXPECT_EQ(read->current_arc, "arc");
}

// Only a JSON array of strings yields threads. Numbers, an object, a plain word or text after the
// array give an empty list instead of a failed read, while blanks around the array are accepted.
TEST_F(MemoryReads, UnresolvedThreadsAndPermanence) {
    const std::pair<const char*, std::vector<std::string>> threads[] = {
        {"[]", {}},    {" [\"a\",\"b\"] ", {"a", "b"}}, {"word", {}},
        {"[1,2]", {}}, {"[\"a\"] extra", {}},           {"{\"a\":1}", {}},
    };
    for (const auto& [stored, expected] : threads) {
        auto statement =
            Statement::prepare(conn(), "UPDATE relationship_state SET unresolved_threads = ?1");
        ASSERT_TRUE(statement && statement->bind(1, std::string_view(stored)) && statement->run());
        auto state = load_relationship_state(conn());
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_EQ(state->unresolved_threads, expected) << stored;
    }

    // Permanence is stored as a number and read as a bool: above zero is true, so 2 is permanent
    // while 0 and -1 are not.
    testing::exec_ok(conn(),
                     "INSERT INTO relationship_events (id, event_type, summary, permanence) "
                     "VALUES ('two', 't', 's', 2), ('zero', 't', 's', 0), ('neg', 't', 's', -1)");
    auto browser = load_memory_browser(conn());
    ASSERT_TRUE(browser.has_value()) << browser.error();
    std::map<std::string, bool> permanent;
    for (const auto& e : browser->relationship_events) permanent[e.id] = e.permanence;
    EXPECT_EQ(permanent,
              (std::map<std::string, bool>{{"neg", false}, {"two", true}, {"zero", false}}));
}

// SQLite keeps text in a numeric column when it cannot convert it, so strong stays text. The read
// reports an error instead of taking it as 0, and the browser, which includes the preferences,
// fails with it.
TEST_F(MemoryReads, BadStoredValuesFailTheRead) {
    testing::exec_ok(conn(),
                     "INSERT INTO procedural_preferences (id, preference_key, "
                     "preference_value, strength) VALUES ('p', 'k', 'v', 'strong')");
    EXPECT_FALSE(load_top_preferences(conn(), 5).has_value());
    EXPECT_FALSE(load_memory_browser(conn()).has_value());
    testing::exec_ok(conn(),
                     "DELETE FROM procedural_preferences;"
                     "UPDATE relationship_state SET total_messages = 1.5");
    EXPECT_FALSE(load_relationship_state(conn()).has_value());
}

TEST_F(MemoryReads, BrowserCapsEachList) {
    auto batch = Transaction::begin(conn());
    ASSERT_TRUE(batch.has_value()) << batch.error();
    for (int i = 0; i < 60; ++i) {
        episode(fmt::format("e{:02}", i), "s", "2025-01-01 00:00:00", i);
        preference(fmt::format("p{:02}", i), fmt::format("k{}", i), "v", 0.5, 0.5,
                   fmt::format("2025-01-01 00:{:02}:00", i));
        testing::exec_ok(conn(), fmt::format("INSERT INTO relationship_events (id, event_type, "
                                             "summary, emotional_intensity, permanence) VALUES "
                                             "('r{:02}', 't', 's', {}, {})",
                                             i, i / 100.0, i == 3 ? 1 : 0));
    }
    // The even ones are in state old. The browser returns 100 facts though only 55 are active, so
    // it does not filter by state; f109, updated at 01:49, comes first.
    for (int i = 0; i < 110; ++i) {
        fact(fmt::format("f{:03}", i), fmt::format("k{}", i), "v", "x", 0.5,
             i % 2 ? "active" : "old", fmt::format("2025-01-01 00:{:02}:{:02}", i / 60, i % 60));
    }
    ASSERT_TRUE(batch->commit());

    auto browser = load_memory_browser(conn());
    ASSERT_TRUE(browser.has_value()) << browser.error();
    EXPECT_EQ(browser->episodes.size(), 50u);
    EXPECT_EQ(browser->episodes.front().id, "e59");  // highest importance first
    EXPECT_EQ(browser->semantic_facts.size(), 100u);
    EXPECT_EQ(browser->semantic_facts.front().id, "f109");
    EXPECT_EQ(browser->preferences.size(), 50u);
    EXPECT_EQ(browser->preferences.front().id, "p59");
    EXPECT_EQ(browser->relationship_events.size(), 50u);
    EXPECT_EQ(browser->relationship_events.front().id, "r03");  // permanent first
    // After the one permanent event the emotional intensity decides: r59 has 0.59, the highest.
    EXPECT_EQ(browser->relationship_events[1].id, "r59");
    // The counts cover the whole tables, not the capped lists.
    EXPECT_EQ(browser->stats.episode_count, 60);
    EXPECT_EQ(browser->stats.semantic_fact_count, 110);
    EXPECT_EQ(browser->stats.last_updated, "x");  // compared as text

    const auto text = json::dump(model::to_json(*browser));
    EXPECT_EQ(text.find(R"({"episodes":[)"), 0u);
    EXPECT_LT(text.find(R"("relationshipEvents":)"), text.find(R"("relationshipState":)"));
    EXPECT_LT(text.find(R"("relationshipState":)"), text.find(R"("stats":)"));
}

}  // namespace
}  // namespace velmora::db
