/*
 * Checks how stored memories are chosen for the prompt: how many of each kind, in what order, and
 * what the finished text says. Rows go into a test database through raw SQL, loaders give them
 * base scores, vector similarities are mixed in, and the budget cuts the list before it is
 * formatted. retrieve_memories takes a query vector and build_memory_context works without one.
 * Several tests work out the expected choice the slow way, by scoring and sorting every episode,
 * and require the fast path to agree. The vector cache is shared between tests, so the fixture
 * empties it around each one.
 */
#include "memory/retrieval.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <fmt/format.h>

#include "db/memory_reads.hpp"
#include "memory/memory_block.hpp"
#include "memory/vector_cache.hpp"
#include "memory/vectors.hpp"
#include "support/storage_db.hpp"

namespace velmora::memory {
namespace {

// The count is first brought into the range 1 to 15, and a cue then adds three episodes, again up
// to 15. So -5 with a cue gives 1 + 3 = 4, while adding first would give -2 and end at 1. Facts
// stop at 6, preferences and events at 4, and the cue changes none of these: 10 gives 10, 6, 4, 4
// without it and 13, 6, 4, 4 with it.
TEST(MemoryBudgets, FollowTheRetrievalCountAndRecallCues) {
    const struct {
        int64_t k;
        bool cue;
        MemoryBudgets expected;
    } cases[] = {
        {0, false, {1, 1, 1, 1}},  {1, false, {1, 1, 1, 1}},   {-5, false, {1, 1, 1, 1}},
        {-5, true, {4, 1, 1, 1}},  {20, false, {15, 6, 4, 4}}, {20, true, {15, 6, 4, 4}},
        {10, true, {13, 6, 4, 4}}, {10, false, {10, 6, 4, 4}}, {5, false, {5, 5, 4, 4}},
    };
    for (const auto& c : cases) {
        const auto b = memory_budgets(c.k, c.cue);
        EXPECT_EQ((std::tuple{b.episodes, b.facts, b.preferences, b.events}),
                  (std::tuple{c.expected.episodes, c.expected.facts, c.expected.preferences,
                              c.expected.events}))
            << c.k << " " << c.cue;
    }
}

// Case does not matter, but the wording does: "remember" alone is no cue, while "Do you remember"
// is.
TEST(RecallCue, IsFoundInTheLowerCasedText) {
    const struct {
        std::string_view text;
        bool cue;
    } cases[] = {{"Do you remember my sister?", true},
                 {"Last Time we talked…", true},
                 {"beforehand", true},
                 {"AS I MENTIONED", true},
                 {"Tell me about your day", false},
                 {"remember", false}};
    for (const auto& c : cases) EXPECT_EQ(has_recall_cue(c.text), c.cue) << c.text;
}

TEST(Blending, MixesBaseAndSimilarityThenBreaksTies) {
    std::vector<model::RankedEpisode> episodes = {
        {"a", "A", "2025-01-01 00:00:00", 0.99f},
        {"b", "B", "2025-01-01 00:00:00", 0.5f},
        {"c", "C", "2025-01-02 00:00:00", 0.5f},
        {"d", "D", "2025-01-01 00:00:00", 0.6f},
    };
    // b and c tie on everything but the time; d's base breaks its tie with b's blend.
    const SimilarityMap sim = {{"a", 0.2f}, {"d", -0.1f}, {"b", 0.0f}};
    // With base × 0.45 + similarity × 0.55, a gets 0.4455 + 0.11 = 0.5555 and b gets 0.225. c is
    // not in the map and counts as similarity 0, so it also gets 0.225 and goes before b because
    // it is newer. d ends last: 0.27 - 0.055 = 0.215, in spite of its higher base.
    const auto blended = blend_memory_scores(episodes, sim);
    std::vector<std::string> order;
    for (const auto& c : blended) order.push_back(c.episode.id);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b", "d"}));
    EXPECT_NEAR(blended[0].blended, 0.99f * 0.45f + 0.2f * 0.55f, 1e-6f);
    EXPECT_NEAR(blended[0].blended, 0.556f, 1e-3f);
}

// The helpers below write rows directly, so a test can set scores, ages and domains freely. Tests
// reuse ids such as e1, so vectors cached by one test must not reach the next.
class Retrieval : public testing::StorageDb {
  protected:
    void SetUp() override {
        StorageDb::SetUp();
        clear_vector_cache();
    }
    void TearDown() override { clear_vector_cache(); }

    // The id also makes the key and the value, so fact A shows up in a block as "key A: value A".
    // The defaults describe a fact that retrieval may use. Another state or domain makes one that
    // it must leave out.
    void fact(std::string_view id, double confidence, std::string_view state = "active",
              std::string_view domain = "chat") {
        testing::exec_ok(conn(),
                         fmt::format("INSERT INTO semantic_facts (id, fact_key, fact_value, "
                                     "category, confidence, conflict_state, domain, created_at, "
                                     "updated_at) VALUES ('{0}', 'key {0}', 'value {0}', 'other', "
                                     "{1}, '{2}', '{3}', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                                     id, confidence, state, domain));
    }
    // The age is an SQLite time modifier without its sign: "10 day" becomes datetime('now', '-10
    // day'). Ages count from the moment of the insert, so the recency steps at 7, 30 and 90 days
    // hold whenever the test runs.
    void episode(std::string_view id, int importance, std::string_view age = "0 day",
                 std::string_view domain = "chat") {
        testing::exec_ok(conn(), fmt::format("INSERT INTO episodes (id, summary, importance, "
                                             "domain, created_at) VALUES ('{0}', 'episode {0}', "
                                             "{1}, '{3}', datetime('now', '-{2}'))",
                                             id, importance, age, domain));
    }
    // The link to an episode matters as much as the event itself, because the strongest linked
    // event raises the base score of that episode.
    void event(std::string_view id, double intensity, std::string_view episode_id,
               std::string_view domain = "chat") {
        testing::exec_ok(conn(),
                         fmt::format("INSERT INTO relationship_events (id, event_type, summary, "
                                     "emotional_intensity, permanence, source_episode_id, domain) "
                                     "VALUES ('{0}', 'moment', 'event {0}', {1}, 0, '{2}', '{3}')",
                                     id, intensity, episode_id, domain));
    }
    // The row id is built from the source id alone, so two sources of different types with the
    // same id would get the same row id. Keep source ids distinct within a test.
    void vector(std::string_view type, std::string_view source, std::string_view json) {
        testing::exec_ok(conn(), fmt::format("INSERT INTO memory_vectors (id, source_type, "
                                             "source_id, embedding_json) VALUES "
                                             "('vec-{1}', '{0}', '{1}', '{2}')",
                                             type, source, json));
    }
    model::SettingsPayload settings(int64_t k) {
        model::SettingsPayload s;
        s.memory_retrieval_count = k;
        return s;
    }
};

// e1 has two events in its own domain, so a plain join would list it twice; grouping keeps one row
// with the stronger event. Its score is 0.4 + 0.3 + 0.2 + 0.1 × 0.9 = 0.99, and counting x3 from
// the other domain would make it 1.0. e2 follows with 0.2 + 0.3 + 0.14 = 0.64 and e3 with 0.04 +
// 0.3 + 0.02 + 0.03 = 0.39. e4 belongs to another domain and is not listed.
TEST_F(Retrieval, EpisodeScoreComesFromOneGroupedJoin) {
    episode("e1", 100);
    event("x1", 0.9, "e1");
    event("x2", 0.4, "e1");
    event("x3", 1.0, "e1", "games");  // another domain does not count
    episode("e2", 50, "10 day");
    episode("e3", 10, "100 day");
    event("x4", 0.3, "e3");
    episode("e4", 90, "0 day", "games");
    auto ranked = db::load_ranked_episodes(conn());
    ASSERT_TRUE(ranked.has_value()) << ranked.error();
    ASSERT_EQ(ranked->size(), 3u);
    EXPECT_EQ((*ranked)[0].id, "e1");
    EXPECT_NEAR((*ranked)[0].score, 0.99f, 1e-6f);

    // The same scores as a subquery per episode would give.
    auto correlated = testing::query_rows(
        conn(),
        "SELECT e.id, 0.4 * e.importance / 100.0 + 0.3 * 1.0 + 0.2 * (CASE WHEN "
        "(julianday('now') - julianday(e.created_at)) < 7 THEN 1.0 WHEN (julianday('now') - "
        "julianday(e.created_at)) < 30 THEN 0.7 WHEN (julianday('now') - julianday(e.created_at)) "
        "< 90 THEN 0.4 ELSE 0.1 END) + 0.1 * COALESCE((SELECT MAX(r.emotional_intensity) FROM "
        "relationship_events r WHERE r.source_episode_id = e.id AND r.domain = 'chat'), 0.0) AS s "
        "FROM episodes e WHERE e.domain = 'chat' ORDER BY s DESC, datetime(e.created_at) DESC");
    ASSERT_EQ(correlated.size(), ranked->size());
    for (std::size_t i = 0; i < correlated.size(); ++i) {
        EXPECT_EQ(correlated[i][0], std::optional((*ranked)[i].id));
        // The query helper returns text, so the score is parsed as a double and then narrowed to
        // float for an exact comparison. A null becomes NaN, which equals nothing and so fails the
        // check.
        EXPECT_EQ(static_cast<float>(std::stod(correlated[i][1].value_or("nan"))),
                  (*ranked)[i].score);
    }
}

// F has the lowest confidence of the six usable facts. A budget of 2 loads three times as many
// candidates, so F is the last one still within reach of its vector. The match lifts it to first
// place and A keeps the second.
TEST_F(Retrieval, VectorsRerankFactsAgainstTheirSqlPosition) {
    for (const auto& [id, confidence] : std::vector<std::pair<std::string, double>>{
             {"A", 0.9}, {"B", 0.8}, {"C", 0.7}, {"D", 0.6}, {"E", 0.5}, {"F", 0.4}}) {
        fact(id, confidence);
    }
    // G and H have the highest confidence of all and would lead the list if state or domain were
    // ignored.
    fact("G", 0.95, "superseded");
    fact("H", 0.99, "active", "games");
    // This episode and its vector are needed although the test is about facts: without any episode
    // vector, retrieval takes the plain path and F would not move.
    episode("e1", 50);
    vector("episode", "e1", "[1.0,0.0]");
    vector("semantic_fact", "F", "[1.0,0.0]");
    const std::vector<float> query = {1.0f, 0.0f};
    auto block = retrieve_memories(conn(), "Sam", settings(2), "hello", query);
    ASSERT_TRUE(block.has_value()) << block.error();
    EXPECT_NE(block->find("\nWhat you know about Sam:\n"
                          "- (40% confidence) key F: value F\n"
                          "- (90% confidence) key A: value A\n"),
              std::string::npos)
        << *block;
    // The same rows without a query vector come in order of confidence, so A and B fill the budget
    // and F is not reached.
    auto plain = build_memory_context(conn(), "Sam", settings(2), "hello");
    ASSERT_TRUE(plain.has_value());
    EXPECT_NE(plain->find("key A: value A\n- (80% confidence) key B"), std::string::npos) << *plain;
    EXPECT_EQ(plain->find("key G"), std::string::npos);
    EXPECT_EQ(plain->find("key H"), std::string::npos);

    // The ranking formula itself, on the same six.
    std::vector<model::SemanticFact> facts(6);
    // Only the ids are filled in. Position in the list stands for the SQL rank, and that and the
    // similarity are what the ranking has to go by.
    for (int i = 0; i < 6; ++i) facts[i].id = std::string(1, static_cast<char>('A' + i));
    auto chosen = rank_memory_candidates(facts, {{"F", 1.0f}}, 2);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].id, "F");
    EXPECT_EQ(chosen[1].id, "A");
}

// The query matches weak fully and is at right angles to strong. other has no vector and keeps
// only its base part, 0.74 × 0.45 = 0.333, which puts it below both.
TEST_F(Retrieval, VectorsRerankEpisodesAndTheBudgetCutsThem) {
    episode("strong", 100);
    episode("weak", 0, "200 day");
    episode("other", 60);
    vector("episode", "weak", "[1.0,0.0]");
    vector("episode", "strong", "[0.0,1.0]");
    const std::vector<float> query = {1.0f, 0.0f};
    auto block = retrieve_memories(conn(), "Sam", settings(1), "hi", query);
    ASSERT_TRUE(block.has_value());
    // weak: 0.33 × 0.45 + 0.55 beats strong: 0.9 × 0.45.
    EXPECT_NE(block->find("Memories worth referencing:\n- episode weak\n"), std::string::npos)
        << *block;
    EXPECT_EQ(block->find("episode strong"), std::string::npos);
    // Without a query the base scores decide alone: strong has 0.9, other 0.74, and weak comes
    // last. The budget of one therefore holds the episode that the vector path left out.
    auto plain = build_memory_context(conn(), "Sam", settings(1), "hi");
    EXPECT_NE(plain->find("- episode strong\n"), std::string::npos) << *plain;
    // A recall cue widens the list to four.
    auto recall = build_memory_context(conn(), "Sam", settings(1), "do you remember?");
    EXPECT_NE(recall->find("- episode strong\n- episode other\n- episode weak\n"),
              std::string::npos)
        << *recall;
}

// The vector path ranks in one unsorted pass; it must choose what sorting every episode chooses,
// ties included: rows alike in everything (the table's order decides), times alike but
// written differently, scores alike as floats but not as doubles, unreadable times, vectors
// alike, missing or opposed.
TEST_F(Retrieval, OnePassRankingChoosesAsSortingEveryEpisode) {
    // created_at is pasted into the statement as SQL, so fixed times bring their own quotes and
    // relative ones can call datetime(). A null vector or a linked value of 0 means that no such
    // row is written.
    const struct {
        const char* id;
        int importance;
        const char* created_at;  // SQL
        const char* vector;      // none: no row
        double linked;           // strongest event; 0: none
    } rows[] = {
        {"t5", 50, "'2025-01-01 00:00:00'", nullptr, 0},
        {"t1", 50, "'2025-01-01 00:00:00'", nullptr, 0},
        {"t3", 50, "'2025-01-01 00:00:00'", nullptr, 0},
        {"t0", 50, "'2025-01-01 00:00:00'", "[0.0,1.0]", 0},
        {"t4", 50, "'2025-01-01 00:00:00'", "[0.0,1.0]", 0},
        {"iso", 50, "'2025-01-01T00:00:00'", nullptr, 0},
        {"fine-a", 30, "'2025-02-01 00:00:00'", nullptr, 0.5},
        {"fine-b", 30, "'2025-02-01 00:00:00'", nullptr, 0.500000000001},
        {"never", 50, "'someday'", nullptr, 0},
        {"week", 20, "datetime('now', '-3 day')", "[1.0,0.0]", 0.9},
        {"month", 20, "datetime('now', '-10 day')", "[1.0,0.0]", 0},
        {"season", 70, "datetime('now', '-40 day')", "[-1.0,0.0]", 0.2},
        {"old", 90, "datetime('now', '-200 day')", "[1.0,1.0]", 0},
        {"games", 99, "datetime('now')", "[1.0,0.0]", 0},
    };
    for (const auto& row : rows) {
        // The games row is new, important and matches the query fully, so it would be near the top
        // if the domain filter let it through.
        const bool other_domain = std::string_view(row.id) == "games";
        testing::exec_ok(conn(), fmt::format("INSERT INTO episodes (id, summary, importance, "
                                             "domain, created_at) VALUES ('{0}', 'episode {0}', "
                                             "{1}, '{2}', {3})",
                                             row.id, row.importance,
                                             other_domain ? "games" : "chat", row.created_at));
        if (row.vector) vector("episode", row.id, row.vector);
        if (row.linked > 0) event(fmt::format("x-{}", row.id), row.linked, row.id);
    }
    const std::vector<float> query = {1.0f, 0.0f};
    // Loaded once for all budgets, since the rows do not change during the loop. The ranked list
    // is loaded again each time because blending consumes it.
    const auto similarity = load_memory_vectors(conn(), query, "episode");
    // "hello" is no recall cue, so the episode budget equals k. The table has 13 chat episodes, so
    // the last two rounds ask for more than there are.
    for (int k = 1; k <= 15; ++k) {
        auto ranked = db::load_ranked_episodes(conn());
        ASSERT_TRUE(ranked.has_value()) << ranked.error();
        std::string expected = "\nMemories worth referencing:\n";
        int listed = 0;
        for (const auto& candidate : blend_memory_scores(std::move(*ranked), similarity)) {
            if (listed++ == k) break;
            expected += "- " + candidate.episode.content + "\n";
        }
        auto block = retrieve_memories(conn(), "Sam", settings(k), "hello", query);
        ASSERT_TRUE(block.has_value()) << block.error();
        // The added line break requires a blank line right after the last expected entry. That
        // catches a block that lists one episode too many, which a search for the entries alone
        // would miss.
        EXPECT_NE(block->find(expected + "\n"), std::string::npos) << k << ":\n" << *block;
    }
}

// Vectors so close that the compact scores cannot tell them apart, base scores that tie, and a
// few far vectors: the block holds exactly the memories exact scoring of every row chooses, for
// episodes, facts and events, at every budget.
TEST_F(Retrieval, CompactScoresChooseAsExactScoringOfEveryRow) {
    constexpr std::size_t dims = 256;
    // The fixed seed gives the same vectors on each run with the same library, so a failure can be
    // repeated. Changing the order of the calls that draw from it changes all later vectors.
    std::mt19937 random(11);
    std::normal_distribution<float> normal;
    std::vector<float> centre(dims);
    for (float& x : centre) x = normal(random);
    // Copies the centre and moves each component by random noise of the given size. A spread of
    // 1e-6 is almost the same vector, while 1.0 is as large as the components themselves and lands
    // far away.
    auto near = [&](float spread) {
        std::vector<float> v = centre;
        for (float& x : v) x += normal(random) * spread;
        return embedding_to_json(v);
    };
    // The test for 5 comes before the test for 7, so 35 gets the centre itself and 7 a far vector.
    // Of the rest, even numbers get the smallest noise and odd ones a little more.
    auto stored = [&](std::string_view type, std::string_view source, int i) {
        // Equal vectors, vectors a rounding apart, and a few anywhere.
        const std::string json = i % 5 == 0   ? embedding_to_json(centre)
                                 : i % 7 == 0 ? near(1.0f)
                                              : near(i % 2 == 0 ? 1e-6f : 1e-4f);
        vector(type, source, json);
    };
    // Importance takes three values, and the ages of 0 to 3 days all fall in the newest step, so
    // large groups share one base score and the vectors must separate them. Each eleventh episode
    // has no vector and competes with similarity 0.
    for (int i = 0; i < 300; ++i) {
        const std::string id = fmt::format("e{:03}", i);
        episode(id, 40 + (i % 3) * 5, fmt::format("{} day", i % 4));
        if (i % 11 != 0) stored("episode", id, i);
    }
    for (int i = 0; i < 40; ++i) {
        const std::string id = fmt::format("f{:02}", i);
        fact(id, 0.5 + 0.1 * (i % 3));
        stored("semantic_fact", id, i);
    }
    // Each event is linked to one of the first 30 episodes and adds 0.04 or 0.06 to its base
    // score, so events take part in both rankings.
    for (int i = 0; i < 30; ++i) {
        const std::string id = fmt::format("x{:02}", i);
        event(id, 0.4 + 0.2 * (i % 2), fmt::format("e{:03}", i));
        stored("relationship_event", id, i);
    }
    // The query is the centre moved slightly, so that most stored vectors are almost equally
    // similar to it.
    std::vector<float> query = centre;
    for (float& x : query) x += normal(random) * 1e-3f;

    // The exact scores are closer together than the compact bounds are wide: the choice is the
    // exact re-scoring's.
    const VectorScores scores = score_memory_vectors(conn(), query, "episode");
    const auto e001 = scores.find("e001");
    ASSERT_TRUE(e001.has_value());
    const SimilarityMap exact = load_memory_vectors(conn(), query, "episode");
    // Both ids have vectors, as neither number divides by 11. Their true difference is smaller
    // than the width of e001's bounds, so bounds alone could not order them. If this fails, the
    // data no longer tests the exact re-scoring.
    EXPECT_LT(std::fabs(exact.at("e001") - exact.at("e002")), e001->high - e001->low);

    // These give the smallest budgets, a middle step, and the largest, with 15 episodes, 6 facts,
    // 4 preferences and 4 events.
    for (const int k : {1, 4, 15}) {
        const MemoryBudgets budget = memory_budgets(k, false);
        auto ranked = db::load_ranked_episodes(conn());
        ASSERT_TRUE(ranked.has_value()) << ranked.error();
        std::vector<model::MemoryEpisode> episodes;
        for (auto& c : blend_memory_scores(std::move(*ranked),
                                           load_memory_vectors(conn(), query, "episode"))) {
            // The cut comes after the sort by blended score. Cutting the base ranking first could
            // drop an episode that its vector would have lifted.
            if (static_cast<int64_t>(episodes.size()) == budget.episodes) break;
            episodes.push_back({c.episode.id, c.episode.content, c.episode.created_at});
        }
        // Facts and events are loaded at three times their budget, because similarity may move a
        // later row up. Preferences are not ranked again, so exactly the budget is loaded. The
        // factor must match the one in retrieval, or the two choices are made from different
        // candidates.
        auto facts = db::load_ranked_facts(conn(), 3 * budget.facts);
        auto events = db::load_ranked_relationship_events(conn(), 3 * budget.events);
        auto preferences = db::load_ranked_preferences(conn(), budget.preferences);
        auto state = db::load_relationship_state(conn());
        ASSERT_TRUE(facts && events && preferences && state);
        // Built from the separately chosen parts with the same formatter. Comparing the whole text
        // finds a wrong memory, a wrong order and an extra entry alike.
        const std::string expected = format_memory_block(
            "Sam", episodes,
            rank_memory_candidates(std::move(*facts),
                                   load_memory_vectors(conn(), query, "semantic_fact"),
                                   static_cast<std::size_t>(budget.facts)),
            *preferences,
            rank_event_candidates(std::move(*events),
                                  load_memory_vectors(conn(), query, "relationship_event"),
                                  static_cast<std::size_t>(budget.events)),
            *state, format_learning_progress(conn()));
        auto block = retrieve_memories(conn(), "Sam", settings(k), "hello", query);
        ASSERT_TRUE(block.has_value()) << block.error();
        EXPECT_EQ(*block, expected) << k;
    }
}

// A row the sorted read refuses is refused by the vector path with the same words.
TEST_F(Retrieval, UnreadableEpisodesFailAsTheSortedReadFails) {
    const struct {
        const char* what;
        const char* summary;
    } cases[] = {{"blob", "X'6869'"}, {"invalid UTF-8", "CAST(X'FF' AS TEXT)"}};
    const std::vector<float> query = {1.0f, 0.0f};
    for (const auto& c : cases) {
        // Removes the bad row of the case before, which would otherwise cause the failure for the
        // next case too.
        testing::exec_ok(conn(), "DELETE FROM episodes");
        // A readable episode with a vector is what puts retrieval on the vector path. Without it
        // the plain path would run and the comparison would prove nothing.
        episode("e1", 40);
        testing::exec_ok(conn(), fmt::format("INSERT INTO episodes (id, summary, importance) "
                                             "VALUES ('bad', {}, 10)",
                                             c.summary));
        vector("episode", "e1", "[1.0,0.0]");
        auto sorted = db::load_ranked_episodes(conn());
        ASSERT_FALSE(sorted.has_value()) << c.what;
        auto block = retrieve_memories(conn(), "Sam", settings(3), "hello", query);
        ASSERT_FALSE(block.has_value()) << c.what;
        // Comparing messages, and not just failure, keeps the error a caller sees the same
        // whichever path ran.
        EXPECT_EQ(block.error().message(), sorted.error().message()) << c.what;
        // The next case inserts a vector for e1 again, so the old row must go first.
        testing::exec_ok(conn(), "DELETE FROM memory_vectors");
    }
}

// B matches the query fully but has the lower confidence. With a budget of one fact the block
// still holds A, because only an episode vector turns on the ranking by similarity.
TEST_F(Retrieval, WithoutEpisodeVectorsTheVectorPathIsThePlainOne) {
    fact("A", 0.9);
    fact("B", 0.5);
    episode("e1", 40);
    vector("semantic_fact", "B", "[1.0,0.0]");
    const std::vector<float> query = {1.0f, 0.0f};
    auto vectors = retrieve_memories(conn(), "there", settings(1), "x", query);
    auto plain = build_memory_context(conn(), "there", settings(1), "x");
    ASSERT_TRUE(vectors.has_value() && plain.has_value());
    EXPECT_EQ(*vectors, *plain);
    EXPECT_NE(plain->find("key A"), std::string::npos);
}

TEST_F(Retrieval, RecallIsCountedOnlyWhereTheColumnsExist) {
    episode("e1", 40);
    episode("e2", 30);
    // The counting columns do not exist yet, and the block must still be built.
    ASSERT_TRUE(build_memory_context(conn(), "Sam", settings(1), std::nullopt).has_value());
    testing::exec_ok(conn(),
                     "ALTER TABLE episodes ADD COLUMN recall_count INTEGER NOT NULL "
                     "DEFAULT 0");
    testing::exec_ok(conn(), "ALTER TABLE episodes ADD COLUMN last_recalled_at TEXT");
    ASSERT_TRUE(build_memory_context(conn(), "Sam", settings(1), std::nullopt).has_value());
    ASSERT_TRUE(build_memory_context(conn(), "Sam", settings(1), std::nullopt).has_value());
    // Two calls ran after the columns were added, so e1 stands at 2; the earlier call left no
    // trace. e2 was outside the budget of one and keeps a count of 0 and no recall time.
    EXPECT_EQ(testing::query_column(conn(),
                                    "SELECT id || ':' || recall_count || ':' || "
                                    "(last_recalled_at IS NOT NULL) FROM episodes "
                                    "ORDER BY id"),
              (std::vector<std::string>{"e1:2:1", "e2:0:0"}));
}

// No rows is a success with an empty string, not an error, and no headings are left standing
// without entries.
TEST_F(Retrieval, AnEmptyMemoryGivesAnEmptyBlock) {
    auto block = build_memory_context(conn(), "Sam", settings(5), "hello");
    ASSERT_TRUE(block.has_value()) << block.error();
    EXPECT_EQ(*block, "");
}

}  // namespace
}  // namespace velmora::memory
