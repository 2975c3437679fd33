// A lesson's stored state, its view at each step and the actions each step offers.

#include "learning/session_state.hpp"

#include <gtest/gtest.h>

#include <string>

#include "learning/curriculum.hpp"

namespace velmora::learning {
namespace {

using json::Json;

// Hands out a reference and not a copy, so a test that alters a lesson must copy it first, as
// `bare` does further down.
const model::CurriculumLesson& first_lesson() {
    return *find_lesson("es-a1-1").value();
}

TEST(LessonState, WritesAllTenKeysInByteOrderAndReadsThemBack) {
    // The start time is passed in as text and written back unchanged, so the expected output needs
    // no clock. Answers and feedback not yet given are written as null, not left out.
    auto state = new_learning_session_state("es-a1-1", "2026-01-02T03:04:05+00:00");
    EXPECT_EQ(json::dump(learning_state_to_json_value(state)),
              R"({"correctCount":0,"lastComprehensionAnswer":null,"lastFeedback":null,)"
              R"("lastGuidedAnswer":null,"lastProductionAnswer":null,"lessonId":"es-a1-1",)"
              R"("mistakeCount":0,"startedAt":"2026-01-02T03:04:05+00:00","step":"teach",)"
              R"("weakWords":[]})");
    // Reading is lenient in three ways: the four `last...` keys may be absent, a negative count is
    // accepted, and an unknown key such as `extra` is skipped.
    auto read = learning_state_from_json(
        R"({"step":"guided","lessonId":"es-a1-1","correctCount":-1,"mistakeCount":2,)"
        R"("weakWords":["soy"],"startedAt":"t","extra":{"x":1}})");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->correct_count, -1);
    EXPECT_FALSE(read->last_feedback.has_value());
    // An unknown key is dropped on reading, so it does not survive a round trip.
    EXPECT_EQ(json::dump(learning_state_to_json_value(*read)).find("extra"), std::string::npos);
}

TEST(LessonState, RefusesTextThatIsNoLessonState) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A bad value or repeated key is reported ahead of the fields still missing: the text with two
    // `lessonId` keys also lacks `step`, yet the duplicate is named. Counts must be written as
    // plain integers, so 2.0 and 2e0 are refused although both equal 2. Unknown keys raise no
    // error of their own, so the last text fails only for want of `lessonId`.
    const Case cases[] = {
        {"{}", "missing field `lessonId` at line 1 column 2"},
        {R"({"lessonId":"a","step":"s","correctCount":0,"mistakeCount":0,"startedAt":"t"})",
         "missing field `weakWords`"},
        {R"({"lessonId":"a","step":"s","correctCount":0,"mistakeCount":0,"weakWords":[]})",
         "missing field `startedAt`"},
        {R"({"lessonId":"a","lessonId":"a"})", "duplicate field `lessonId`"},
        {R"({"lessonId":"a","step":"s","correctCount":2.0})", "invalid type: floating point"},
        {R"({"lessonId":"a","step":"s","correctCount":2e0})", "invalid type: floating point"},
        {R"({"lessonId":null})", "invalid type: null, expected a string"},
        {R"({"promptIndex":0,"phase":"answer","skipped":0,"answers":[]})",
         "missing field `lessonId`"},
    };
    for (const auto& c : cases) {
        auto read = learning_state_from_json(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        // `rfind` with position 0 tests for a prefix, so most cases can leave out the line and
        // column that end the message.
        EXPECT_EQ(read.error().message().rfind(c.error, 0), 0u) << c.text << ": " << read.error();
    }
}

TEST(LessonView, NumbersTheStepsAndChoosesTheLine) {
    const auto& lesson = first_lesson();
    struct Case {
        std::string step;
        int index;
        int percent;
        std::string copy;
        std::string action;
    };
    // The percentage counts the current step as done, out of six, rounded to the nearest whole:
    // index 0 gives 1/6 or 17, index 3 gives 4/6 or 67. Step names are matched exactly, so "Teach"
    // and "" fall back to index 0 with the general line, and their action is "finish", not
    // "continue".
    const Case cases[] = {
        {"teach", 0, 17, lesson.companion_warmup, "continue"},
        {"listening", 1, 33, "Let's keep going.", "submit-listening"},
        {"guided", 2, 50, "Let's keep going.", "submit-guided"},
        {"comprehension", 3, 67, "Let's keep going.", "submit-comprehension"},
        {"production", 4, 83, "Let's keep going.", "submit-production"},
        {"recap", 5, 100, lesson.companion_follow_up, "finish"},
        {"Teach", 0, 17, "Let's keep going.", "finish"},
        {"", 0, 17, "Let's keep going.", "finish"},
    };
    for (const auto& c : cases) {
        auto state = new_learning_session_state("es-a1-1", "t");
        state.step = c.step;
        const Json view = build_learning_session_view(state, lesson);
        EXPECT_EQ(view["stepIndex"], c.index) << c.step;
        EXPECT_EQ(view["progressPercent"], c.percent) << c.step;
        EXPECT_EQ(view["statusCopy"], c.copy) << c.step;
        // The actions come from the status and the step name alone, without the lesson or the
        // state.
        const auto actions = build_learning_actions("in_progress", c.step);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].id, c.action) << c.step;
        EXPECT_TRUE(actions[0].primary);
        // Only an exact "completed" swaps in the hand-off actions.
        EXPECT_EQ(build_learning_actions("abandoned", c.step)[0].id, c.action);
        EXPECT_EQ(build_learning_actions("Completed", c.step)[0].id, c.action);
        // Once the status is "completed" the step no longer matters: each case, even an unknown
        // step, gives the same two actions.
        const auto done = build_learning_actions("completed", c.step);
        ASSERT_EQ(done.size(), 2u);
        // Action keys appear in the order id, label, kind, primary, unlike the view, whose keys
        // are sorted.
        EXPECT_EQ(json::dump(json::encode(done)),
                  R"([{"id":"take-to-chat","label":"Take this to chat","kind":"handoff",)"
                  R"("primary":true},{"id":"back-to-dashboard","label":"Back to Learn",)"
                  R"("kind":"navigate","primary":false}])");
    }
    EXPECT_EQ(json::dump(json::encode(build_learning_actions("in_progress", "comprehension"))),
              R"([{"id":"submit-comprehension","label":"Check understanding","kind":"submit",)"
              R"("primary":true}])");
}

TEST(LessonView, CopiesTheLessonWithItsAnswers) {
    auto state = new_learning_session_state("es-a1-1", "t");
    // The repeated word is deliberate: the view must pass the list through without removing
    // duplicates.
    state.weak_words = {"soy", "soy"};
    state.last_feedback = "f";
    const Json view = build_learning_session_view(state, first_lesson());
    const std::string text = json::dump(view);
    // Top-level keys in byte order, the lesson object after "lastFeedback".
    EXPECT_EQ(text.rfind(R"({"correctCount":0,"courseId":"spanish","kind":"learning-session",)"
                         R"("lastFeedback":"f","lesson":{"companionFollowUp":)",
                         0),
              0u);
    EXPECT_EQ(view["weakWords"], (Json{"soy", "soy"}));
    EXPECT_EQ(view["lastFeedback"], "f");
    EXPECT_EQ(view["stepTotal"], 6);
    const Json& lesson = view["lesson"];
    // The exact count makes any field added to or dropped from the lesson object show up here,
    // even one that no other check names.
    EXPECT_EQ(lesson.size(), 26u);
    EXPECT_EQ(lesson["guidedAnswer"], "soy");
    EXPECT_EQ(lesson["comprehensionAnswer"], "me llamo");
    EXPECT_EQ(lesson["listeningAnswer"], "Luna");
    EXPECT_EQ(lesson["productionTarget"], "Hola, me llamo Ana.");
    EXPECT_EQ(lesson["expectedMinutes"], 10);
    EXPECT_EQ(json::dump(lesson["vocabulary"][1]),
              R"({"ipa":"/me ˈʝa.mo/","lemma":"me llamo","translation":"my name is"})");
    // These two names must stay out of the view's lesson object.
    EXPECT_FALSE(lesson.contains("acceptAlternatives"));
    EXPECT_FALSE(lesson.contains("unitId"));

    // Works on a copy, so the lesson the other tests read stays as it is.
    model::CurriculumLesson bare = first_lesson();
    bare.listening.reset();
    bare.vocabulary.clear();
    const Json without = build_learning_session_view(state, bare)["lesson"];
    // A lesson without a listening part keeps all three keys and sets them to null, so a reader
    // can rely on their being present. An empty vocabulary likewise stays an array and does not
    // become null.
    EXPECT_TRUE(without["listeningLine"].is_null());
    EXPECT_TRUE(without["listeningQuestion"].is_null());
    EXPECT_TRUE(without["listeningAnswer"].is_null());
    EXPECT_EQ(without["vocabulary"], Json::array());
}

}  // namespace
}  // namespace velmora::learning
