/*
 * Turns a lesson's state into stored JSON and back, and builds what the learner sees from it: the
 * view and the buttons. One table of steps drives both, as a step's position gives the progress
 * and its row gives the action offered. The functions work only on their arguments and that
 * constant table, so the same state and lesson give the same view.
 */
#include "learning/session_state.hpp"

#include <array>
#include <cmath>

#include "core/strict_reader.hpp"

namespace velmora::learning {
namespace {

// The views point at string literals, which live as long as the program, so rows can be referred
// to freely.
struct StepRow {
    std::string_view name;
    std::string_view action_id;
    std::string_view label;
    std::string_view kind;
};

// The order here is the order of the lesson, and next_step in the turn engine must follow it. The
// action ids come back as the request's action, so a renamed id must be renamed in the turn engine
// as well.
constexpr std::array<StepRow, 6> steps = {{
    {"teach", "continue", "Continue", "progress"},
    {"listening", "submit-listening", "Check answer", "submit"},
    {"guided", "submit-guided", "Check answer", "submit"},
    {"comprehension", "submit-comprehension", "Check understanding", "submit"},
    {"production", "submit-production", "Get feedback", "submit"},
    {"recap", "finish", "Finish lesson", "complete"},
}};

}  // namespace

Result<model::LearningSessionState> learning_state_from_json(std::string_view text) {
    return json::read_stored_record<model::LearningSessionState>(text);
}

json::Json learning_state_to_json_value(const model::LearningSessionState& state) {
    return model::to_value(state);
}

// Sets only the lesson, the first step and the start time; the counters, answers and weak words
// keep the defaults of the type.
model::LearningSessionState new_learning_session_state(std::string_view lesson_id,
                                                       std::string started_at) {
    model::LearningSessionState state;
    state.lesson_id = std::string(lesson_id);
    state.step = "teach";
    state.started_at = std::move(started_at);
    return state;
}

// The result is the position in the table, so moving a row changes the progress shown for running
// lessons too.
int step_index(std::string_view step) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].name == step) return static_cast<int>(i);
    }
    return 0;
}

json::Json lesson_vocabulary_json(std::span<const model::CurriculumVocab> vocabulary) {
    json::Json rows = json::Json::array();
    for (const auto& word : vocabulary) {
        rows.push_back(
            {{"lemma", word.lemma}, {"translation", word.translation}, {"ipa", word.ipa}});
    }
    return rows;
}

json::Json build_learning_session_view(const model::LearningSessionState& state,
                                       const model::CurriculumLesson& lesson) {
    const auto& listening = lesson.listening;
    // Taking the field as a member pointer lets the three listening keys share one check. A lesson
    // without a listening step still has these keys, each null. The return type is spelled out
    // because the two branches return different types.
    auto listening_text = [&](const std::string model::ListeningStep::*field) -> json::Json {
        if (!listening) return nullptr;
        return (*listening).*field;
    };
    const json::Json lesson_view = {
        {"id", lesson.id},
        {"title", lesson.title},
        {"goal", lesson.goal},
        {"grammarFocus", lesson.grammar_focus},
        {"teachTitle", lesson.teach.title},
        {"teachExplanation", lesson.teach.explanation},
        {"exampleSpanish", lesson.teach.example_target},
        {"exampleEnglish", lesson.teach.example_native},
        {"guidedPrompt", lesson.guided.prompt},
        {"guidedAnswer", lesson.guided.answer},
        {"guidedExplanation", lesson.guided.explanation},
        {"comprehensionPrompt", lesson.comprehension.prompt},
        {"comprehensionOptions", lesson.comprehension.options},
        {"comprehensionAnswer", lesson.comprehension.answer},
        {"comprehensionExplanation", lesson.comprehension.explanation},
        {"productionPrompt", lesson.production.prompt},
        {"productionTarget", lesson.production.target_example},
        {"recap", lesson.recap},
        {"expectedMinutes", lesson.expected_minutes},
        {"vocabulary", lesson_vocabulary_json(lesson.vocabulary)},
        {"listeningLine", listening_text(&model::ListeningStep::line)},
        {"listeningQuestion", listening_text(&model::ListeningStep::question)},
        {"listeningAnswer", listening_text(&model::ListeningStep::answer)},
        {"gradingHints", lesson.production.grading_hints},
        {"companionWarmup", lesson.companion_warmup},
        {"companionFollowUp", lesson.companion_follow_up},
    };
    // Progress counts the current step as reached: index 0 gives 1/6, rounded to 17 percent, index
    // 2 gives 50 and index 5 gives 100. The 6 in the total and in the percentage is written out
    // below, so a step added to the table must change both.
    const int index = step_index(state.step);
    // Only the first and last steps have a line of their own from the lesson; those between share
    // this one.
    std::string status_copy = "Let's keep going.";
    if (state.step == "teach") status_copy = lesson.companion_warmup;
    if (state.step == "recap") status_copy = lesson.companion_follow_up;
    return {
        {"kind", "learning-session"},
        {"courseId", "spanish"},
        {"lesson", lesson_view},
        {"step", state.step},
        {"stepIndex", index},
        {"stepTotal", 6},
        {"progressPercent", static_cast<int>(std::lround((index + 1) / 6.0 * 100.0))},
        {"correctCount", state.correct_count},
        {"mistakeCount", state.mistake_count},
        {"weakWords", state.weak_words},
        {"lastFeedback",
         state.last_feedback ? json::Json(*state.last_feedback) : json::Json(nullptr)},
        {"statusCopy", status_copy},
    };
}

// Only "completed" is told apart; with another status the step alone decides the action.
std::vector<model::ModeAction> build_learning_actions(std::string_view status,
                                                      std::string_view step) {
    if (status == "completed") {
        return {{"take-to-chat", "Take this to chat", "handoff", true},
                {"back-to-dashboard", "Back to Learn", "navigate", false}};
    }
    // Starts at the last row, so a step name not in the table is offered "finish", whereas
    // step_index counts such a name as the first step.
    const StepRow* row = &steps.back();
    // The loop variable must stay a reference: the address taken below has to be that of the table
    // row, not of a copy that ends with the iteration.
    for (const auto& candidate : steps) {
        if (candidate.name == step) row = &candidate;
    }
    return {{std::string(row->action_id), std::string(row->label), std::string(row->kind), true}};
}

}  // namespace velmora::learning
