/*
 * Applies one user action to a Trivia Trail state and tells the turn engine what to do next. A
 * question goes from "submit-answer", which scores it and sets the phase to "result", to
 * "next-question", which moves the index on or ends the game; "use-hint" spends a token on the
 * way. The state is changed only in memory here, and saving it is left to the engine.
 */
#include <fmt/format.h>

#include "core/text.hpp"
#include "modes/games/game_turns.hpp"
#include "modes/games/trivia_trail.hpp"

namespace velmora::modes::games {

TurnOutcome trivia_trail_turn(TriviaTrailState& state, const TurnInput& input) {
    const TriviaQuestion* question = trivia_question_at(state.question_index);
    // Checked ahead of the action, so `question` can be used without a null test in the branches
    // below.
    if (question == nullptr) return TurnOutcome::refuse("No trivia question remaining.");
    if (input.action == "use-hint") {
        // One hint per question: asking again while it is shown is refused and costs no token.
        // `<=` also stops a stored count below zero.
        if (state.hint_tokens <= 0 || state.revealed_hint) {
            return TurnOutcome::refuse("No hint available for this question.");
        }
        --state.hint_tokens;
        state.used_hints = saturating_increment(state.used_hints);
        state.revealed_hint = std::string(question->hint);
        return TurnOutcome::save(
            model::ModeFeedback{fmt::format("{}: here is the nudge, not the answer. {}",
                                            input.companion_name, question->hint),
                                std::string(input.mode_status), std::nullopt});
    }
    if (input.action == "submit-answer") {
        // Trimmed first, so an answer of blanks alone counts as empty; the comparison with the
        // right answer is then exact, letter case included.
        const std::string answer(text::trim(payload_text(input.payload, "answer")));
        if (answer.empty()) return TurnOutcome::refuse("Pick an answer first.");
        // The rules score the answer before any model sees it.
        const bool correct = answer == question->answer;
        if (correct) {
            state.score = saturating_increment(state.score);
            state.streak = saturating_increment(state.streak);
        } else {
            state.streak = 0;
        }
        state.selected_answer = answer;
        state.answers.push_back({std::string(question->id), std::string(question->topic), answer,
                                 std::string(question->answer), correct});
        state.phase = "result";
        const bool hint_used = state.revealed_hint.has_value();
        std::string prompt = fmt::format(
            "You are inside Velmora's Trivia Trail.\n"
            "Companion name: {}\n"
            "Topic: {}\n"
            "Question: {}\n"
            "Correct answer: {}\n"
            "User answer: {}\n"
            "Correct: {}\n"
            "Hint used: {}\n"
            "Task: respond in 2-3 sentences. Explain why the answer is right or wrong without "
            "changing the score.",
            input.companion_name, question->topic, question->question, question->answer, answer,
            correct ? "true" : "false", hint_used ? "true" : "false");
        // Built after the streak is updated, because the line quotes the new value.
        std::string fallback =
            trivia_feedback_line(*question, correct, state.streak, hint_used, input.companion_name);
        // The callback does nothing on purpose: the reply is shown to the user but leaves the
        // score, streak and phase as set above.
        return TurnOutcome::ask(std::move(prompt), std::move(fallback),
                                [](const model::ModeFeedback&) {});
    }
    if (input.action == "next-question") {
        if (state.phase != "result") {
            return TurnOutcome::refuse("Answer the current question before moving on.");
        }
        // With five questions, index 4 gives 4 + 1 >= 5 and completes the game. The index is left
        // at 4, so the final view still has a current question.
        if (state.question_index + 1 >= trivia_bank.size()) return TurnOutcome::complete();
        ++state.question_index;
        state.phase = "question";
        // Both belong to the question just left; a hint kept here would make "use-hint" refuse on
        // the new one.
        state.revealed_hint.reset();
        state.selected_answer.reset();
        return TurnOutcome::save();
    }
    return TurnOutcome::refuse("Unsupported action for Trivia Trail.");
}

}  // namespace velmora::modes::games
