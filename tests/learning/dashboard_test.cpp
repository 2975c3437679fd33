// The learning dashboard against a seeded database: units in order, each lesson's status, the
// learner's counts and the previews.

#include "learning/dashboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ranges>
#include <string>

#include "db/mode_sessions.hpp"
#include "learning/completion.hpp"
#include "learning/course_fixture.hpp"
#include "learning/curriculum.hpp"
#include "learning/seeding.hpp"
#include "learning/session_state.hpp"

namespace velmora::learning {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Adds two helpers to the course fixture: one fetches the dashboard as JSON, the other flattens
// its units into a map from lesson id to status. The tests change the database first and then
// fetch again, since a fetched view is a parsed copy that does not follow later changes.
class Dashboard : public testing::CourseFixture {
  protected:
    Json dashboard() {
        auto out = get_learning_dashboard(state, clock);
        EXPECT_TRUE(out.has_value()) << out.error();
        // Encoding, dumping and parsing again makes the tests see the written key names and values
        // instead of the C++ structs. After an error the result is an empty Json, with the failure
        // already recorded.
        return out ? Json::parse(json::dump(json::encode(*out))) : Json();
    }
    static std::map<std::string, std::string> statuses(const Json& view) {
        // Keyed by id, so the map's size counts distinct lessons across all units.
        std::map<std::string, std::string> out;
        for (const auto& unit : view["units"]) {
            for (const auto& lesson : unit["lessons"]) out[lesson["id"]] = lesson["status"];
        }
        return out;
    }
};

TEST_F(Dashboard, NewLearnerSeesTheWholeCourseAvailable) {
    const Json out = dashboard();
    const Json& view = out["uiState"];
    EXPECT_EQ(view["kind"], "learning-dashboard");
    EXPECT_EQ(view["modeStatus"], "limited");
    // Comparing the dumped text pins the full set of keys as well as their values, so an added
    // field fails here too.
    EXPECT_EQ(json::dump(view["course"]),
              R"({"id":"spanish","level":"A1 → B1","nativeName":"Español","summary":"60 guided )"
              R"(lessons from survival Spanish to confident conversation, with spaced review.",)"
              R"("teachingModel":"teach → listening → guided practice → comprehension → )"
              R"(production → recap","title":"Spanish"})");
    ASSERT_EQ(view["units"].size(), 15u);
    std::vector<std::string> unit_ids;
    for (const auto& unit : view["units"]) unit_ids.push_back(unit["id"]);
    // Plain text order equals course order because the numbers are padded: es-u02 comes before
    // es-u10, where es-u2 would not.
    EXPECT_TRUE(std::ranges::is_sorted(unit_ids));
    // Only the start of the unit is pinned, up to the end of its first lesson. A match at 0 means
    // the dump begins with this text.
    EXPECT_EQ(
        json::dump(view["units"][0])
            .rfind(R"({"cefrLevel":"A1","id":"es-u01","lessons":[{"expectedMinutes":10,)"
                   R"("goal":"Introduce yourself with one clean, usable sentence.",)"
                   R"("grammarFocus":"ser + name / me llamo","id":"es-a1-1","status":"available",)"
                   R"("title":"Hola, me llamo..."},)",
                   0),
        0u);
    EXPECT_EQ(view["units"][5]["cefrLevel"], "A2");
    EXPECT_EQ(view["units"][5]["title"], "Past tense basics");
    EXPECT_EQ(view["units"][1]["lessons"].size(), 6u);
    for (const auto& [id, status] : statuses(view)) EXPECT_EQ(status, "available") << id;
    // Completes the loop above, which would also pass on an empty map.
    EXPECT_EQ(statuses(view).size(), 68u);
    // With no lesson completed the last summary is null, not an empty string.
    EXPECT_EQ(json::dump(view["progress"]),
              R"({"completedLessons":0,"lastSessionSummary":null,"reviewCount":0,"savedWords":0,)"
              R"("totalLessons":68,"weakWords":0})");
    EXPECT_EQ(view["reviewPreview"], Json::array());
    EXPECT_EQ(view["notebookPreview"], Json::array());
    EXPECT_TRUE(view["activeSession"].is_null());
    EXPECT_EQ(view["statusCopy"],
              "Learn is in limited mode. The lesson flow and review queue still work, but richer "
              "corrective feedback needs a connected provider.");
    EXPECT_TRUE(out["session"].is_null());
    EXPECT_EQ(out["nextActions"], Json::array());
    EXPECT_EQ(out["assistantFeedback"]["text"],
              "Learn is in limited mode. The structure and review queue are real, but deeper "
              "language feedback needs a connected provider.");
}

TEST_F(Dashboard, CountsAndStatusesFollowTheStoredRecord) {
    // The catalogue has to be filled before the INSERT further down, which selects its words from
    // there.
    ASSERT_TRUE(seed_spanish_course(db, clock).has_value());
    auto lesson = [](const char* id) { return *find_lesson(id).value(); };
    // The same lesson is completed twice on purpose, to tell completions from distinct lessons.
    // The clock moves on between calls so that "third notes" is clearly the latest summary.
    ASSERT_TRUE(complete_lesson(db, lesson("es-a1-2"), {{}, 2, "first notes", 1, 0}, clock));
    advance(1min);
    ASSERT_TRUE(complete_lesson(db, lesson("es-a1-2"), {{}, 2, "second notes", 1, 0}, clock));
    advance(1min);
    ASSERT_TRUE(
        complete_lesson(db, lesson("es-a1-3"), {{"gracias"}, 0, "third notes", 1, 1}, clock));
    // Mastery 3 without a lapse and 9 with one are weak; 4 without a lapse is not.
    exec("UPDATE language_vocabulary_progress SET mastery_level = 4, lapse_count = 0");
    // Has to follow the blanket update, which would otherwise set this word back to 4.
    exec(
        "UPDATE language_vocabulary_progress SET mastery_level = 3 WHERE vocabulary_id = "
        "'spanish-eres'");
    exec(
        "UPDATE language_vocabulary_progress SET mastery_level = 9, lapse_count = 1 WHERE "
        "vocabulary_id = 'spanish-tú'");
    // 25 due words: the catalogue's others, older than the lessons' own.
    exec(
        "INSERT INTO language_vocabulary_progress (id, profile_id, vocabulary_id, "
        "mastery_level, due_at) SELECT 'p-' || id, 'spanish-a1', id, 6, "
        "'2026-02-01T00:00:00+00:00' FROM language_vocabulary_catalog WHERE id NOT IN (SELECT "
        "vocabulary_id FROM language_vocabulary_progress) ORDER BY id LIMIT 25");
    // Due a day later than the 25 inserted words but with three lapses, so the preview shows
    // whether lapses or due dates decide the order.
    exec(
        "UPDATE language_vocabulary_progress SET due_at = '2026-02-02T00:00:00+00:00', "
        "lapse_count = 3 WHERE vocabulary_id = 'spanish-tú'");
    // A running session for a lesson already completed gives es-a1-3 two claims on its status.
    auto running = db::insert_mode_session(
        db, "learn", "es-a1-3", "En el café", "limited",
        learning_state_to_json_value(new_learning_session_state("es-a1-3", "t")));
    ASSERT_TRUE(running.has_value()) << running.error();
    auto other = db::insert_mode_session(
        db, "learn", "es-a1-5", "Mi familia", "limited",
        learning_state_to_json_value(new_learning_session_state("es-a1-5", "t")));
    ASSERT_TRUE(other.has_value());
    // Inserted as a running session first and then abandoned, so it must neither mark its lesson
    // in progress nor become the active session.
    exec("UPDATE mode_sessions SET status = 'abandoned' WHERE mode_key = 'es-a1-5'");

    const Json out = dashboard();
    const Json& view = out["uiState"];
    const auto status = statuses(view);
    EXPECT_EQ(status.at("es-a1-2"), "completed");
    EXPECT_EQ(status.at("es-a1-3"), "completed");  // completed wins over in progress
    EXPECT_EQ(status.at("es-a1-5"), "available");
    // 68 lessons less the two completed ones, es-a1-2 and es-a1-3.
    EXPECT_EQ(std::ranges::count(status | std::views::values, "available"), 66);
    // Counts completions, not lessons: two of es-a1-2 and one of es-a1-3.
    EXPECT_EQ(view["progress"]["completedLessons"], 3);
    // At least 26 words are due, the 25 inserted and spanish-tú, so 20 is a cap and not the true
    // total.
    EXPECT_EQ(view["progress"]["reviewCount"], 20);
    // The 25 inserted words plus 8 from the two completed lessons.
    EXPECT_EQ(view["progress"]["savedWords"], 33);
    // spanish-eres through its mastery of 3 and spanish-tú through its lapses. The inserted words
    // have mastery 6 and do not count.
    EXPECT_EQ(view["progress"]["weakWords"], 2);
    EXPECT_EQ(view["progress"]["lastSessionSummary"], "third notes");
    ASSERT_EQ(view["reviewPreview"].size(), 6u);
    // Its three lapses put it ahead of words that have been due for longer.
    EXPECT_EQ(view["reviewPreview"][0]["vocabularyId"], "spanish-tú");
    EXPECT_FALSE(view["reviewPreview"][0].contains("dueAt"));
    // Unlike the review preview with its six entries, the notebook lists all 33 saved words.
    EXPECT_EQ(view["notebookPreview"].size(), 33u);
    EXPECT_FALSE(view["notebookPreview"][0].contains("lastRating"));
    std::vector<std::string> lemmas;
    for (const auto& row : view["notebookPreview"]) lemmas.push_back(row["lemma"]);
    // std::string compares bytes, so a lemma starting with an accented letter belongs after z; a
    // locale-aware order could fail here.
    EXPECT_TRUE(std::ranges::is_sorted(lemmas));
    EXPECT_EQ(view["activeSession"]["id"], running->id);
    // The session appears both at the top level and inside the view, and the two must agree. Its
    // presence is also what brings the resume action, as the new learner above gets none.
    EXPECT_EQ(out["session"], view["activeSession"]);
    EXPECT_EQ(out["nextActions"], Json::parse(R"([{"id":"resume","label":"Resume lesson",)"
                                              R"("kind":"resume","primary":true}])"));

    // Removing the completion leaves the running session untouched, so the status it was hiding
    // comes through.
    exec("DELETE FROM language_lessons WHERE lesson_id = 'es-a1-3'");
    EXPECT_EQ(statuses(dashboard()["uiState"]).at("es-a1-3"), "in_progress");
}

}  // namespace
}  // namespace velmora::learning
