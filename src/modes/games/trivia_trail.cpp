/*
 * Supplies the parts of Trivia Trail that need no action from the user: the question lookup, the
 * starting state, the page's view and the ready-made feedback lines. The state holds only a
 * question index, so the turn rules and the view both go through the lookup to reach the
 * question's text. Nothing here changes an existing state.
 */
#include "modes/games/trivia_trail.hpp"

#include <fmt/format.h>

#include "model/modes.hpp"

namespace velmora::modes::games {

// The pointer refers to the static bank, so callers must not free it. With five questions, index 4
// gives the last one and index 5 gives null, which callers must check for.
const TriviaQuestion* trivia_question_at(uint64_t question_index) {
    return question_index < trivia_bank.size() ? &trivia_bank[question_index] : nullptr;
}

TriviaTrailState initial_trivia_state() {
    TriviaTrailState state;
    // This exact word matters: "next-question" is refused until scoring an answer changes the
    // phase to "result".
    state.phase = "question";
    state.hint_tokens = 2;
    return state;
}

json::Json build_trivia_view(const TriviaTrailState& state, std::string_view companion_name) {
    // Stays null when the index is past the bank, so a view can still be built for such a state.
    json::Json current = nullptr;
    if (const TriviaQuestion* q = trivia_question_at(state.question_index)) {
        json::Json options = json::Json::array();
        for (const auto option : q->options) options.push_back(option);
        // The answer stays out of the view until the question is answered.
        current = {{"id", q->id},           {"topic", q->topic},
                   {"prompt", q->question}, {"options", std::move(options)},
                   {"hint", q->hint},       {"explanation", q->explanation}};
    }
    json::Json answers = json::Json::array();
    for (const auto& answer : state.answers) answers.push_back(model::to_value(answer));
    // An absent text becomes JSON null, which keeps the key in the view.
    auto optional_text = [](const std::optional<std::string>& value) {
        return value ? json::Json(*value) : json::Json(nullptr);
    };
    return {
        {"kind", "game-session"},
        {"gameId", trivia_trail_id},
        {"title", trivia_trail_title},
        {"phase", state.phase},
        {"questionIndex", state.question_index},
        {"questionTotal", trivia_bank.size()},
        {"currentQuestion", std::move(current)},
        {"score", state.score},
        {"streak", state.streak},
        {"hintTokens", state.hint_tokens},
        {"usedHints", state.used_hints},
        {"revealedHint", optional_text(state.revealed_hint)},
        {"selectedAnswer", optional_text(state.selected_answer)},
        {"answers", std::move(answers)},
        {"goal", "Instant scoring first, companion framing second."},
        {"expectedMinutes", 6},
        {"statusCopy", fmt::format("{} can personalize the explanation, but they never change "
                                   "whether an answer is correct.",
                                   companion_name)},
    };
}

// The order of the checks decides the line: a streak wins over the plain praise, and a shown hint
// matters only for a wrong answer.
std::string trivia_feedback_line(const TriviaQuestion& question, bool correct, int64_t streak,
                                 bool hint_shown, std::string_view companion_name) {
    // `streak` must already count this answer: after two right answers in a row, a third arrives
    // here as 3 and gets the "3 in a row" line.
    if (correct && streak >= 3) {
        return fmt::format(
            "{}: that is {} in a row. You are reading the shape of the question "
            "now, not just taking a swing.",
            companion_name, streak);
    }
    if (correct) {
        return fmt::format(
            "{}: nice catch. {} landed cleanly, and the explanation matters "
            "because {}",
            // As written: lower-casing it would also lower the names in it ("jupiter", "earth").
            companion_name, question.topic, question.explanation);
    }
    if (hint_shown) {
        return fmt::format("{}: the hint narrowed it, but the useful thing to keep is this: {}",
                           companion_name, question.explanation);
    }
    return fmt::format("{}: not this time. The answer was {}, and the important part is why: {}",
                       companion_name, question.answer, question.explanation);
}

}  // namespace velmora::modes::games
