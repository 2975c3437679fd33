/*
 * Applies one player action to a Closer Cards state and tells the caller what to do next: refuse,
 * save, complete the session or ask the model. Skipping and moving on change the state at once,
 * while a submitted answer is stored only when its feedback arrives through the callback.
 */
#include <fmt/format.h>

#include "core/text.hpp"
#include "modes/games/closer_cards.hpp"
#include "modes/games/game_turns.hpp"

namespace velmora::modes::games {

TurnOutcome closer_cards_turn(CloserCardsState& state, const TurnInput& input) {
    const CloserCard* card = closer_card_at(state.prompt_index);
    if (card == nullptr) return TurnOutcome::refuse("No prompt remaining in this session.");
    // With five cards, index 4 is the last one, since 4 + 1 reaches the deck size.
    const bool last = state.prompt_index + 1 >= closer_deck.size();
    if (input.action == "skip-card") {
        state.skipped = saturating_increment(state.skipped);
        // Skipping the last card keeps the index on it and only switches the phase to "feedback".
        // The next "next-card" action then finds the last card and completes the session.
        if (last) {
            state.phase = "feedback";
        } else {
            ++state.prompt_index;
            state.phase = "answer";
        }
        return TurnOutcome::save();
    }
    if (input.action == "next-card") {
        if (last) return TurnOutcome::complete();
        ++state.prompt_index;
        state.phase = "answer";
        return TurnOutcome::save();
    }
    if (input.action == "submit-answer") {
        const std::string answer(text::trim(payload_text(input.payload, "answer")));
        if (answer.empty()) return TurnOutcome::refuse("Answer cannot be empty.");
        // Counted before the callback adds this answer, so the prompt and the fallback line both
        // see only the earlier ones.
        const std::size_t earlier = state.answers.size();
        std::string prompt = fmt::format(
            "You are inside Velmora's Closer Cards mode.\n"
            "Companion name: {}\n"
            "Card level: {}\n"
            "Current prompt: {}\n"
            "User answer: {}\n"
            "Prior answered cards: {}\n"
            "Task: respond in 2-3 sentences. Be specific to the answer, mention concrete "
            "substance, and do not sound like a canned affirming chatbot.",
            input.companion_name, card->level, card->prompt, answer, earlier);
        std::string fallback =
            closer_cards_feedback_line(*card, answer, earlier, input.companion_name);
        // The callback holds the state by reference, so the state must stay alive until the
        // callback has run. The answer is captured by copy because the local string ends with this
        // call.
        return TurnOutcome::ask(
            std::move(prompt), std::move(fallback),
            [&state, card, answer](const model::ModeFeedback& feedback) {
                state.answers.push_back({std::string(card->id), std::string(card->prompt),
                                         std::string(card->level), answer, feedback.text});
                state.phase = "feedback";
            });
    }
    return TurnOutcome::refuse("Unsupported action for Closer Cards.");
}

}  // namespace velmora::modes::games
