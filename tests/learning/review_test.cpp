// Spaced review through its two commands' bodies, with the clock fixed by the test: which words
// are due, and how each rating moves a word's due time and mastery.

#include "learning/review.hpp"

#include <gtest/gtest.h>

#include <string>

#include "learning/course_fixture.hpp"
#include "learning/seeding.hpp"

namespace velmora::learning {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Builds on `CourseFixture` by seeding the Spanish course, so tests can name catalogue words such
// as `spanish-hola` without inserting them. The helpers below write progress rows straight into
// SQL and read results back as JSON.
class Review : public testing::CourseFixture {
  protected:
    // The base `SetUp` has to run first, because seeding uses its `db` and `clock`. A failed
    // assertion here also keeps the test body from running.
    void SetUp() override {
        CourseFixture::SetUp();
        auto seeded = seed_spanish_course(db, clock);
        ASSERT_TRUE(seeded.has_value()) << seeded.error();
    }
    // A progress row for the catalogue word, due at `due` (SQL text, or NULL).
    void word(const std::string& vocabulary_id, int64_t mastery, int64_t lapses,
              const std::string& due, int64_t consecutive = 2) {
        exec(
            "INSERT INTO language_vocabulary_progress (id, profile_id, vocabulary_id, "
            "mastery_level, due_at, lapse_count, consecutive_correct, review_count, "
            "srs_repetitions) VALUES ('p-" +
            vocabulary_id + "', 'spanish-a1', '" + vocabulary_id + "', " + std::to_string(mastery) +
            ", " + due + ", " + std::to_string(lapses) + ", " + std::to_string(consecutive) +
            ", 4, 4)");
    }
    // Goes through the encoded text and parses it again, so the tests check the JSON form and not
    // the C++ struct. A failure is recorded and gives a default `Json`.
    Json queue() {
        auto out = get_review_queue(state, clock);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out ? Json::parse(json::dump(json::encode(*out))) : Json();
    }
    // A refusal becomes an object with a single `error` key, so a test can check a failure with
    // the same indexing it uses on a success.
    Json rate(const std::string& id, const std::string& rating) {
        auto out = rate_review_item(state, {id, rating}, clock);
        if (!out) return Json{{"error", out.error().message()}};
        return Json::parse(json::dump(json::encode(*out)));
    }
    static std::vector<std::string> ids(const Json& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item["vocabularyId"]);
        return out;
    }
};

TEST_F(Review, RatingsMoveDueTimeAndMastery) {
    struct Case {
        std::string rating;
        int64_t mastery_before;
        std::string label;
        std::chrono::seconds due;
        std::string interval;
        int64_t mastery_after;
        int64_t lapses_after;       // from 1
        int64_t consecutive_after;  // from 2
    };
    // "again" and "hard" take one from mastery but never leave it under 1 (5 to 4, 0 to 1), add a
    // lapse and reset the streak. "good" adds 2 and "easy" adds 3, capped at 10 (9 to 10), keeping
    // the lapses and raising the streak from 2 to 3. Case and outer blanks are ignored, and an
    // empty or unknown rating counts as "good".
    const Case cases[] = {
        {"again", 5, "again", 8h, "0.33", 4, 2, 0},  {"again", 0, "again", 8h, "0.33", 1, 2, 0},
        {"hard", 1, "hard", 18h, "0.75", 1, 2, 0},   {"Hard", 6, "hard", 18h, "0.75", 5, 2, 0},
        {"good", 3, "good", 72h, "3.0", 5, 1, 3},    {"good", 9, "good", 72h, "3.0", 10, 1, 3},
        {" EASY ", 4, "easy", 120h, "5.0", 7, 1, 3}, {"easy", 9, "easy", 120h, "5.0", 10, 1, 3},
        {"", 2, "good", 72h, "3.0", 4, 1, 3},        {"superb", 2, "good", 72h, "3.0", 4, 1, 3},
    };
    for (const auto& c : cases) {
        // Each case starts from a single fresh row; the column check at the end of the loop has no
        // WHERE clause and relies on that.
        exec("DELETE FROM language_vocabulary_progress");
        // Not due yet: a word can be rated early and is rescheduled from now.
        word("spanish-hola", c.mastery_before, 1, "'" + at(240h) + "'");
        // The clock moves between writing the row and rating it, so `last_reviewed_at` has to come
        // from the moment of rating.
        advance(1h);
        const Json out = rate("spanish-hola", c.rating);
        ASSERT_FALSE(out.contains("error")) << out;
        const Json& item = out["uiState"]["item"];
        EXPECT_EQ(out["uiState"]["kind"], "review-rating");
        EXPECT_EQ(out["uiState"]["rating"], c.label) << c.rating;
        EXPECT_EQ(item["dueAt"], at(c.due)) << c.rating;
        EXPECT_EQ(item["masteryLevel"], c.mastery_after)
            << c.rating << " from " << c.mastery_before;
        // `weaknessCount` is the JSON name under which `lapse_count` comes back.
        EXPECT_EQ(item["weaknessCount"], c.lapses_after) << c.rating;
        EXPECT_EQ(item["reviewCount"], 5);
        EXPECT_EQ(item["lastRating"], c.label);
        // Joins the stored columns into one string to compare them together. The interval is in
        // days: 8 hours is 0.33, 18 hours 0.75 and 72 hours 3.0.
        EXPECT_EQ(text("SELECT srs_interval_days || '|' || consecutive_correct || '|' || "
                       "srs_repetitions || '|' || last_reviewed_at FROM "
                       "language_vocabulary_progress"),
                  c.interval + "|" + std::to_string(c.consecutive_after) + "|5|" + at(0s))
            << c.rating;
    }
}

TEST_F(Review, FeedbackAndWordsWithoutProgress) {
    // A row whose due time is NULL can still be rated.
    word("spanish-hola", 3, 0, "NULL");
    const Json rated = rate("spanish-hola", "good");
    EXPECT_EQ(rated["assistantFeedback"],
              (Json{{"text",
                     "Zudiz: noted. `hola` will come back at a pace that matches how it felt just "
                     "now."},
                    {"source", "limited"},
                    {"latencyMs", nullptr}}));
    EXPECT_TRUE(rated["session"].is_null());
    EXPECT_EQ(rated["nextActions"], Json::array());
    EXPECT_EQ(rated["modeStatus"], "limited");

    // Catalogued but never learned: read back with zeros, nothing stored.
    const Json bare = rate("spanish-gracias", "again");
    EXPECT_EQ(json::dump(bare["uiState"]["item"]),
              R"({"dueAt":null,"lastRating":null,"lemma":"gracias","masteryLevel":0,)"
              R"("reviewCount":0,"translation":"thank you","vocabularyId":"spanish-gracias",)"
              R"("weaknessCount":0})");
    // The one row is the one written for `spanish-hola`; rating `spanish-gracias` added none.
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_progress"), "1");
    EXPECT_EQ(rate("spanish-nada-de-nada", "good")["error"], "Could not load vocabulary item");
    // Ids are matched with their case, so this fails just like an id that is not in the catalogue.
    EXPECT_EQ(rate("SPANISH-HOLA", "good")["error"], "Could not load vocabulary item");
}

TEST_F(Review, QueueListsDueWordsByLapsesThenAge) {
    // Must run before any progress row is written, since it checks the copy shown for an empty
    // queue.
    const Json empty = queue();
    EXPECT_EQ(empty["uiState"]["items"], Json::array());
    EXPECT_EQ(empty["uiState"]["emptyCopy"],
              "No review cards are due yet. Finish a lesson and new words will start coming back "
              "on schedule.");
    EXPECT_EQ(empty["assistantFeedback"]["text"],
              "Zudiz: nothing is due right now, which means the next useful move is a fresh "
              "lesson.");

    now += 250ms;  // inside the second, so a due time later in this second is still due
    word("spanish-hola", 3, 1, "'" + at(-3600s) + "'");
    word("spanish-soy", 2, 2, "'" + at(-60s) + "'");
    word("spanish-gracias", 5, 1, "'" + at(-7200s) + "'");
    word("spanish-café", 1, 0, "'" + at(500ms) + "'");
    word("spanish-tú", 1, 5, "'" + at(1s) + "'");  // next second: not yet
    // This row and the one before it have the most lapses, so either would head the list if it
    // were wrongly taken as due. A NULL due time keeps a word out of the queue.
    word("spanish-eres", 1, 5, "NULL");
    const Json due = queue();
    // `spanish-soy` leads with 2 lapses. The next two have 1 each, so the one due two hours ago
    // comes before the one due an hour ago, and `spanish-café` with none is last.
    EXPECT_EQ(ids(due["uiState"]["items"]),
              (std::vector<std::string>{"spanish-soy", "spanish-gracias", "spanish-hola",
                                        "spanish-café"}));
    // A queue item is smaller than a rated one: it has no `lastRating` or `reviewCount`.
    EXPECT_EQ(json::dump(due["uiState"]["items"][0]),
              R"({"dueAt":")" + at(-60s) +
                  R"x(","lemma":"soy","masteryLevel":2,"translation":"I am (identity)",)x"
                  R"("vocabularyId":"spanish-soy","weaknessCount":2})");
    EXPECT_EQ(due["assistantFeedback"]["text"],
              "Zudiz: these words are due because they need another touch before they fade.");
}

TEST_F(Review, QueueHoldsAtMostTwenty) {
    // Writes 25 rows, more than the limit, so the result shows a cut and not a short table. All
    // share one due time, which the fixture's clock must already have passed.
    exec(
        "INSERT INTO language_vocabulary_progress (id, profile_id, vocabulary_id, due_at) "
        "SELECT 'p-' || id, 'spanish-a1', id, '2026-02-01T00:00:00+00:00' FROM "
        "language_vocabulary_catalog ORDER BY id LIMIT 25");
    EXPECT_EQ(queue()["uiState"]["items"].size(), 20u);
}

}  // namespace
}  // namespace velmora::learning
