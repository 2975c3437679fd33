// Lessons through the bodies of their commands, with the clock fixed: starting and resuming,
// every action of the turn engine, finishing into the completion and hand-off, and leaving.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/mode_sessions.hpp"
#include "learning/course_fixture.hpp"
#include "learning/lesson_start.hpp"
#include "learning/turn_engine.hpp"

namespace velmora::learning {
namespace {

using json::Json;

// Runs lessons through `start_learning_session` and `submit_learning_turn` under the fixture's
// clock, then checks both the JSON reply and the rows left in the database. Results and refusals
// alike become one Json through `answer`, so a test reads a refusal at "error" and the learner's
// view at "uiState". The id that `started` returns is what later turns and `row` queries are keyed
// on. The step, counts and weak words live in the stored session, so the turns in a test build on
// each other and their order matters.
class LessonTurns : public testing::CourseFixture {
  protected:
    // A success is dumped to text and parsed again, so the checks see what a reader of the
    // serialized reply would see, not the values as the encoder held them.
    static Json answer(const Result<model::ModeTurnResponse>& out) {
        if (!out) return Json{{"error", out.error().message()}};
        return Json::parse(json::dump(json::encode(*out)));
    }
    Json start(const std::string& lesson_id) {
        return answer(start_learning_session(state, {lesson_id}, clock));
    }
    // For tests that need a lesson under way. A refused start fails the test but does not stop it;
    // the id is then empty, and "session" is not looked up in a reply that lacks it.
    std::string started(const std::string& lesson_id) {
        const Json out = start(lesson_id);
        EXPECT_FALSE(out.contains("error")) << out;
        return out.contains("error") ? "" : out["session"]["id"].get<std::string>();
    }
    // The payload defaults to null for actions that carry nothing, such as "continue". A braced
    // pair such as {{"answer", "soy"}} becomes a JSON object.
    Json turn(const std::string& session, const std::string& action, Json payload = nullptr) {
        return answer(submit_learning_turn(core::WorkerThread{}, state, app,
                                           {session, action, std::move(payload)}, clock));
    }
    Json view_of(const Json& out) { return out["uiState"]; }
    // `columns` may be any SQL expression, so a caller can join several columns with || and
    // compare them as one string. In SQL one null makes the whole joined string null, which is why
    // callers wrap columns that may be null in ifnull.
    std::string row(const std::string& id, const std::string& columns) {
        return text("SELECT " + columns + " FROM mode_sessions WHERE id = '" + id + "'");
    }
};

TEST_F(LessonTurns, StartOpensResumesOrRefuses) {
    const Json first = start("es-a1-1");
    EXPECT_EQ(
        first["assistantFeedback"],
        Json::parse(
            R"({"text":"Zudiz: we are keeping this lesson tight. First understand the pattern, )"
            R"(then use it once, then move on.","source":"limited","latencyMs":null})"));
    const std::string id = first["session"]["id"];
    EXPECT_EQ(first["session"]["mode"], "learn");
    EXPECT_EQ(first["session"]["modeKey"], "es-a1-1");
    EXPECT_EQ(first["session"]["title"], "Hola, me llamo...");
    // Nothing has touched the new session since it was opened, so both times are the same.
    EXPECT_EQ(first["session"]["startedAt"], first["session"]["updatedAt"]);
    EXPECT_EQ(view_of(first)["step"], "teach");
    EXPECT_EQ(view_of(first)["statusCopy"], "Small and winnable — just your name.");
    EXPECT_EQ(
        first["nextActions"],
        Json::parse(R"([{"id":"continue","label":"Continue","kind":"progress","primary":true}])"));
    // Starting also marks the lesson as current in the profile. Finishing and leaving both clear
    // that mark, as later tests check.
    EXPECT_EQ(text("SELECT current_lesson_id FROM language_profiles"), "es-a1-1");
    EXPECT_EQ(row(id, "json_extract(session_state_json, '$.startedAt')"),
              "2026-03-01T09:00:00+00:00");

    // One step forward, from teach to listening, so that a resumed session can be told from a
    // fresh one.
    turn(id, "continue");
    // State and time joined into one string: resuming must give the session back without changing
    // either.
    const std::string before = row(id, "session_state_json || updated_at");
    const Json again = start("es-a1-1");
    EXPECT_EQ(again["session"]["id"], id);
    EXPECT_EQ(view_of(again)["step"], "listening");
    EXPECT_TRUE(again["assistantFeedback"].is_null());
    EXPECT_EQ(row(id, "session_state_json || updated_at"), before);

    // Asking for another lesson while one is open is not an error. The reply carries the running
    // session, the dashboard and a resume action, and no second session row is added.
    const Json other = start("es-a1-2");
    EXPECT_EQ(other["session"]["id"], id);
    EXPECT_EQ(view_of(other)["kind"], "learning-dashboard");
    EXPECT_EQ(view_of(other)["activeSession"]["id"], id);
    EXPECT_EQ(
        other["assistantFeedback"],
        Json::parse(R"({"text":"A lesson is already in progress. Resume or leave it first so the )"
                    R"(current thread does not disappear.","source":"limited","latencyMs":null})"));
    EXPECT_EQ(
        other["nextActions"],
        Json::parse(R"([{"id":"resume","label":"Resume lesson","kind":"resume","primary":true}])"));
    EXPECT_EQ(text("SELECT COUNT(*) FROM mode_sessions"), "1");
    // Lesson ids are matched with their case. The unknown id is refused as such even though a
    // lesson is in progress, so the lookup comes before the check for an open session.
    EXPECT_EQ(start("ES-A1-1")["error"], "Unknown lesson id: ES-A1-1");
}

// One session walks the whole lesson, from teach to recap, with a wrong answer before the right
// one at the listening, guided and comprehension steps.
TEST_F(LessonTurns, EachActionGradesAndMovesTheStep) {
    const std::string id = started("es-a1-4");  // guided "está" (or "esta"), listening "there"
    // One turn and the view expected after it. Counts and weak words are running totals for the
    // session, not the change made by that turn.
    struct Case {
        std::string action;
        Json payload;
        std::string step;
        int64_t correct, mistakes;
        Json weak;
        Json last_feedback;
        Json feedback;  // the response's assistantFeedback text, or null
    };
    const std::string guided_explanation =
        "Location uses `estar`: `está` means `it is` when you say where something is.";
    const std::string comprehension_explanation = "`Aquí` is `here` and `allí` is `there`. Location takes `está`.";
    // The rows run in order on the same session, so adding or moving one shifts the totals of
    // those after it. A wrong answer adds a mistake and keeps the step; a right one adds to the
    // correct count and moves on. A guided or comprehension miss also adds the expected answer to
    // the weak words, where it stays once answered: after "es" the view has 1 correct, 2 mistakes
    // and {"está"}, and after "ESTA " it has 2, 2 and still {"está"}. A listening miss adds no
    // weak word, and "continue" at recap stays at recap.
    const Case cases[] = {
        {"continue", nullptr, "listening", 0, 0, Json::array(), nullptr, nullptr},
        {"submit-listening",
         {{"answer", " here "}},
         "listening",
         0,
         1,
         Json::array(),
         "The answer is `there`. Read the sentence again carefully.",
         "Not quite — the answer is `there`. Try reading the sentence one more time."},
        {"submit-listening",
         {{"answer", "Over THERE."}},  // an alternative the lesson accepts
         "guided",
         1,
         1,
         Json::array(),
         "That's right — `there`.",
         "Good ear! You understood the sentence correctly."},
        {"submit-guided",
         {{"answer", "es"}},
         "guided",
         1,
         2,
         {"está"},
         "Use `está` here. " + guided_explanation,
         "Close — the answer is `está`. " + guided_explanation},
        // Taken without its accent, with a word on the accent.
        {"submit-guided",
         {{"answer", "ESTA "}},
         "comprehension",
         2,
         2,
         {"está"},
         "Watch the accent: está. " + guided_explanation,
         "Watch the accent: está. That's it! `está` fits perfectly here."},
        {"ask-help",
         {{"question", " why está? "}},
         "comprehension",
         2,
         2,
         {"está"},
         "That's a great question! Try looking at the examples above — they show the pattern "
         "you need.",
         "That's a great question! Try looking at the examples above — they show the pattern "
         "you need."},
        {"submit-comprehension",
         {{"answer", "Está allí."}},
         "comprehension",
         2,
         3,
         {"está", "Está aquí."},
         comprehension_explanation,
         "The right answer is `Está aquí.` " + comprehension_explanation},
        {"submit-comprehension",
         {{"answer", "esta aqui."}},
         "production",
         3,
         3,
         {"está", "Está aquí."},
         nullptr,
         "Exactly right. You're building a solid ear for this."},
        {"submit-production",
         {{"answer", " El baño está allí. "}},
         "recap",
         4,
         3,
         {"está", "Está aquí."},
         nullptr,
         nullptr},
        {"continue", nullptr, "recap", 4, 3, {"está", "Está aquí."}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const Json out = turn(id, c.action, c.payload);
        // An error reply has no view to read, and the totals of the later rows would be off as
        // well, so the test stops here.
        ASSERT_FALSE(out.contains("error")) << c.action << ": " << out;
        const Json& view = view_of(out);
        EXPECT_EQ(view["step"], c.step) << c.action << " " << c.payload;
        EXPECT_EQ(view["correctCount"], c.correct) << c.action << " " << c.payload;
        EXPECT_EQ(view["mistakeCount"], c.mistakes) << c.action << " " << c.payload;
        EXPECT_EQ(view["weakWords"], c.weak) << c.action << " " << c.payload;
        if (!c.last_feedback.is_null()) {
            EXPECT_EQ(view["lastFeedback"], c.last_feedback) << c.action << " " << c.payload;
        }
        // A null expectation means two things. For "continue" the reply must have no feedback and
        // the last one must be cleared; for "submit-production" the null only leaves the text
        // unchecked, since the fallback line has a test of its own.
        if (c.feedback.is_null() && c.action == "continue") {
            EXPECT_TRUE(out["assistantFeedback"].is_null()) << c.action;
            EXPECT_TRUE(view["lastFeedback"].is_null()) << c.action;
        } else if (!c.feedback.is_null()) {
            EXPECT_EQ(out["assistantFeedback"]["text"], c.feedback) << c.action << " " << c.payload;
            EXPECT_EQ(out["assistantFeedback"]["source"], "limited");
            EXPECT_TRUE(out["assistantFeedback"]["latencyMs"].is_null());
        }
        EXPECT_EQ(out["session"]["status"], "in_progress");
    }
    const std::string stored = row(id, "session_state_json");
    auto stored_state = Json::parse(stored);
    // The guided answer is stored trimmed and lower-cased, "ESTA " as "esta", while the production
    // answer below is trimmed but keeps its capitals and accents.
    EXPECT_EQ(stored_state["lastGuidedAnswer"], "esta");
    EXPECT_EQ(stored_state["lastComprehensionAnswer"], "esta aqui.");
    EXPECT_EQ(stored_state["lastProductionAnswer"], "El baño está allí.");
    EXPECT_EQ(stored_state["lastFeedback"], nullptr);  // the last "continue" cleared it
    EXPECT_EQ(text("SELECT COUNT(*) FROM mode_events"), "0");
}

TEST_F(LessonTurns, ProductionFallbackAndRefusalsBeforeAnythingChanges) {
    const std::string id = started("es-a1-1");
    // The lesson is still at teach, yet the production answer is taken and the step goes to recap:
    // a submit action is not refused for coming early. With no model connected, the reply is a
    // fixed line that names the target sentence.
    const Json produced = turn(id, "submit-production", {{"answer", "Hola, soy Ana"}});
    EXPECT_EQ(
        produced["assistantFeedback"],
        Json::parse(
            R"({"text":"Good effort. The target was `Hola, me llamo Ana.` — see how close you )"
            R"(got?","source":"limited","latencyMs":null})"));
    EXPECT_EQ(view_of(produced)["lastFeedback"], produced["assistantFeedback"]["text"]);
    EXPECT_EQ(view_of(produced)["step"], "recap");

    // Taken after the accepted turn, so it holds the state that the refusals below must leave
    // alone.
    const std::string before = row(id, "session_state_json || updated_at");
    struct Case {
        std::string action;
        Json payload;
        std::string error;
    };
    // An answer counts as empty when it is blank after trimming, is not a string, or has no object
    // around it, as with 5, an array, null or the bare "soy". The ideographic space U+3000 counts
    // as blank too. Action names are matched exactly, so a capital or a trailing space makes them
    // unsupported.
    const Case cases[] = {
        {"submit-listening", {{"answer", "  "}}, "Type your answer first."},
        {"submit-guided", {{"answer", 5}}, "Guided answer cannot be empty."},
        {"submit-guided", "soy", "Guided answer cannot be empty."},
        {"submit-comprehension", nullptr, "Choose an answer first."},
        {"submit-production", {{"answer", Json::array()}}, "Write one short response first."},
        {"ask-help", {{"question", "\u3000"}}, "Question cannot be empty."},
        {"Continue", nullptr, "Unsupported learning action."},
        {"continue ", nullptr, "Unsupported learning action."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(turn(id, c.action, c.payload)["error"], c.error) << c.action << " " << c.payload;
    }
    // One comparison after the loop covers all the refusals, since a change made by any of them
    // would still show here.
    EXPECT_EQ(row(id, "session_state_json || updated_at"), before);
    EXPECT_EQ(turn("no-such-session", "continue")["error"], "Could not load mode session");

    // A session of another mode: its state has no `lessonId`, so reading it as a lesson fails
    // before the action can do anything. Even leaving is refused, and the game stays in progress.
    auto game = db::insert_mode_session(db, "games", "trivia-trail", "Trivia Trail", "limited",
                                        Json{{"questionIndex", 0}});
    ASSERT_TRUE(game.has_value());
    // rfind with position 0 gives 0 only when the message starts with this text, so whatever
    // follows the field name is left open.
    EXPECT_EQ(
        turn(game->id, "continue")["error"].get<std::string>().rfind("missing field `lessonId`", 0),
        0u);
    EXPECT_EQ(turn(game->id, "leave-session")["error"].get<std::string>().rfind(
                  "missing field `lessonId`", 0),
              0u);
    EXPECT_EQ(row(game->id, "status"), "in_progress");
}

TEST_F(LessonTurns, FinishRecordsHandsOffAndCannotRunTwice) {
    const std::string id = started("es-a1-1");
    // The miss makes "soy" a weak word, which lowers its mastery at the end. The right answer then
    // moves the step to comprehension, and the lesson is finished from there without reaching
    // recap.
    turn(id, "submit-guided", {{"answer", "eres"}});
    turn(id, "submit-guided", {{"answer", "soy"}});
    // Blanks and capitals around the rating do no harm: the mastery levels checked below are those
    // of an easy lesson.
    const Json done = turn(id, "finish", {{"rating", " EASY "}});
    ASSERT_FALSE(done.contains("error")) << done;
    EXPECT_EQ(done["session"]["status"], "completed");
    EXPECT_EQ(view_of(done)["step"], "comprehension");  // finish keeps the step
    EXPECT_EQ(done["nextActions"],
              Json::parse(R"([{"id":"take-to-chat","label":"Take this to chat","kind":"handoff",)"
                          R"("primary":true},{"id":"back-to-dashboard","label":"Back to Learn",)"
                          R"("kind":"navigate","primary":false}])"));
    // The same line is expected twice, as the feedback in the reply and as the opener stored with
    // the session.
    const std::string opener =
        "Zudiz is still with you from that Spanish lesson. Want one more relaxed turn in "
        "Spanish, or should we switch back to regular chat?";
    EXPECT_EQ(done["assistantFeedback"]["text"], opener);
    ASSERT_EQ(done["memoryCandidates"].size(), 1u);
    EXPECT_EQ(done["memoryCandidates"][0]["title"], "Spanish");
    // Compared as text with both the reply and the stored column, so key order and number format
    // count: the keys come sorted. Three words become facts, though four get a mastery level;
    // "mucho gusto" is not among them. A phrase keeps its hyphen in the key, as in
    // "spanish_me-llamo".
    const std::string memory =
        R"({"emotion":"steady","facts":[{"category":"language_learning","confidence":0.78,)"
        R"("key":"spanish_hola","value":"hello"},{"category":"language_learning",)"
        R"("confidence":0.78,"key":"spanish_me-llamo","value":"my name is"},)"
        R"({"category":"language_learning","confidence":0.78,"key":"spanish_soy",)"
        R"("value":"I am"}],"importance":74,"preferences":[{"confidence":0.84,)"
        R"("key":"learn_module_preference","strength":0.82,"value":"prefers structured )"
        R"(Spanish lessons with short explanation, practice, correction, and recap"}],)"
        R"("summary":"Spanish lesson Hola, me llamo...: the user practiced hola, me llamo, soy )"
        R"(and worked on ser + name / me llamo.","warmthDelta":0.02})";
    EXPECT_EQ(json::dump(done["memoryCandidates"][0]["payload"]), memory);
    // Joined with ||, so a null in any of these columns would make the whole result null and fail
    // the comparison.
    EXPECT_EQ(row(id,
                  "status || '|' || handoff_title || '|' || handoff_opener || '|' || "
                  "memory_json || '|' || summary"),
              "completed|Spanish|" + opener + "|" + memory +
                  "|Spanish lesson Hola, me llamo...: the user practiced hola, me llamo, soy and "
                  "worked on ser + name / me llamo.");
    // Finishing clears the lesson in progress and counts the session in one check.
    EXPECT_EQ(text("SELECT ifnull(current_lesson_id, 'null') || '|' || total_sessions FROM "
                   "language_profiles"),
              "null|1");
    // Rated easy, "soy" weak: 5 for the others, 4 for it.
    EXPECT_EQ(text("SELECT group_concat(vocabulary_id || '=' || mastery_level, ',') FROM (SELECT "
                   "* FROM language_vocabulary_progress ORDER BY vocabulary_id)"),
              "spanish-hola=5,spanish-me-llamo=5,spanish-mucho-gusto=5,spanish-soy=4");

    // Neither a second finish nor a leave may touch an ended session. The lesson history must
    // still hold one row, or the same lesson would be counted twice.
    const std::string after = row(id, "session_state_json || status || updated_at");
    EXPECT_EQ(turn(id, "finish")["error"], "This lesson session has already ended.");
    EXPECT_EQ(turn(id, "leave-session")["error"], "This lesson session has already ended.");
    EXPECT_EQ(text("SELECT COUNT(*) FROM language_lessons"), "1");
    EXPECT_EQ(row(id, "session_state_json || status || updated_at"), after);

    // A later start of the same lesson is a new session.
    const std::string next = started("es-a1-1");
    EXPECT_NE(next, id);
}

// Makes a write fail at two different points of finishing, the profile and the session row. Each
// time the history, the mastery levels, the profile totals and the session status must be as they
// were before.
TEST_F(LessonTurns, FinishIsOneTransaction) {
    for (const std::string failing : {"profile", "session"}) {
        const std::string id = started("es-a1-1");
        if (failing == "profile") {
            // Only the last step, clearing the lesson in progress, leaves the totals alone.
            exec(
                "CREATE TRIGGER fail_clear BEFORE UPDATE ON language_profiles WHEN "
                "NEW.total_sessions = OLD.total_sessions AND NEW.current_lesson_id IS NULL "
                "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
        } else {
            // The trigger this sets is named after its table and operation,
            // `fail_mode_sessions_UPDATE`, and is dropped by that name below.
            fail_on("mode_sessions", "UPDATE");
        }
        EXPECT_EQ(turn(id, "finish")["error"], "injected failure") << failing;
        EXPECT_EQ(text("SELECT COUNT(*) FROM language_lessons"), "0") << failing;
        EXPECT_EQ(text("SELECT COUNT(*) FROM language_vocabulary_progress"), "0") << failing;
        // The total and the lesson id are joined without a separator: 0 sessions and "es-a1-1"
        // read as "0es-a1-1".
        EXPECT_EQ(text("SELECT total_sessions || current_lesson_id FROM language_profiles"),
                  "0es-a1-1")
            << failing;
        EXPECT_EQ(row(id, "status"), "in_progress") << failing;
        // The trigger has to go before the session is left, because leaving also updates the
        // session row and clears the current lesson with the totals unchanged, which would set off
        // either trigger. Leaving in turn frees the next pass to start the lesson again.
        exec(failing == "profile" ? "DROP TRIGGER fail_clear"
                                  : "DROP TRIGGER fail_mode_sessions_UPDATE");
        EXPECT_EQ(turn(id, "leave-session")["uiState"]["kind"], "learning-dashboard");
    }
}

TEST_F(LessonTurns, CountersStopAtTheLargestInteger) {
    const std::string id = started("es-a1-1");
    // Puts both counters at INT64_MAX straight in the stored state, as no test could get there by
    // answering.
    exec(
        "UPDATE mode_sessions SET session_state_json = json_set(session_state_json, "
        "'$.correctCount', 9223372036854775807, '$.mistakeCount', 9223372036854775807)");
    // One more right answer, then one more wrong one, must leave the counters at the limit: adding
    // 1 to the largest signed integer is undefined in C++.
    EXPECT_EQ(view_of(turn(id, "submit-guided", {{"answer", "soy"}}))["correctCount"], INT64_MAX);
    EXPECT_EQ(view_of(turn(id, "submit-guided", {{"answer", "eres"}}))["mistakeCount"], INT64_MAX);
    // Finishing has to work with these counts too. Their sum does not fit in 64 bits, yet equal
    // counts must still give 50.0 percent, and the score is stored as a real number.
    const Json done = turn(id, "finish");
    ASSERT_FALSE(done.contains("error")) << done;
    EXPECT_EQ(text("SELECT score || '|' || accuracy_percent FROM language_lessons"),
              "9.22337203685478e+18|50.0");
}

TEST_F(LessonTurns, LeavingAnswersWithTheDashboard) {
    const std::string id = started("es-a1-3");
    const Json left = turn(id, "leave-session");
    EXPECT_EQ(view_of(left)["kind"], "learning-dashboard");
    EXPECT_TRUE(left["session"].is_null());
    EXPECT_TRUE(view_of(left)["activeSession"].is_null());
    // Leaving writes a fixed summary but no hand-off and no memory. The ifnull calls turn those
    // missing values into text, since a bare null would swallow the joined string.
    EXPECT_EQ(row(id,
                  "status || '|' || summary || '|' || ifnull(handoff_title, 'null') || '|' "
                  "|| ifnull(memory_json, 'null')"),
              "abandoned|Lesson left before completion.|null|null");
    EXPECT_EQ(text("SELECT ifnull(current_lesson_id, 'null') FROM language_profiles"), "null");

    // An abandoned session still answers other actions with its view.
    const Json later = turn(id, "continue");
    // The "continue" moves the step from teach to listening, as the offered action shows, but it
    // does not reopen the session.
    EXPECT_EQ(later["session"]["status"], "abandoned");
    EXPECT_EQ(later["nextActions"][0]["id"], "submit-listening");
}

// Only the `lessonId` inside the stored state is replaced, by one the course does not know.
// Continue and finish need the lesson and fail, but leaving must not look it up, or the learner
// could never get out of the session and start another.
TEST_F(LessonTurns, LeavingWorksForALessonTheCourseNoLongerHas) {
    const std::string id = started("es-a1-3");
    exec(
        "UPDATE mode_sessions SET session_state_json = json_set(session_state_json, "
        "'$.lessonId', 'es-gone-1') WHERE id = '" +
        id + "'");
    EXPECT_EQ(turn(id, "continue")["error"], "Unknown lesson id: es-gone-1");
    EXPECT_EQ(turn(id, "finish")["error"], "Unknown lesson id: es-gone-1");
    const Json left = turn(id, "leave-session");
    ASSERT_FALSE(left.contains("error")) << left;
    EXPECT_EQ(row(id, "status"), "abandoned");
    // And a new lesson can start.
    EXPECT_EQ(start("es-a1-5")["session"]["modeKey"], "es-a1-5");
}

}  // namespace
}  // namespace velmora::learning
