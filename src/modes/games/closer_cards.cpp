/*
 * Looks up cards in the fixed deck and turns a Closer Cards state into what other code needs: the
 * screen's JSON, memory facts and a ready-made reply. A session starts from
 * initial_closer_cards_state, and its prompt index selects the current card through
 * closer_card_at. Stored answers refer to cards by id, so find_closer_card leads back from an
 * answer to its card. None of these functions changes the state it is given.
 */
#include "modes/games/closer_cards.hpp"

#include <fmt/format.h>

#include "model/modes.hpp"
#include "core/words.hpp"

namespace velmora::modes::games {

const CloserCard* find_closer_card(std::string_view id) {
    for (const auto& card : closer_deck) {
        if (card.id == id) return &card;
    }
    return nullptr;
}

const CloserCard* closer_card_at(uint64_t prompt_index) {
    // The bound is tested before indexing, so an index equal to the deck size gives null instead
    // of reading past the end.
    return prompt_index < closer_deck.size() ? &closer_deck[prompt_index] : nullptr;
}

std::string_view closer_card_theme_phrase(std::string_view card_id) {
    for (const auto& theme : closer_theme_phrases) {
        if (theme.card_id == card_id) return theme.phrase;
    }
    return closer_theme_fallback;
}

std::vector<json::Json> closer_cards_memory_candidates(
    const std::vector<CloserCardsAnswer>& answers, std::size_t limit) {
    std::vector<json::Json> out;
    // The limit counts answers looked at, not facts produced. With a limit of 3 and an unknown
    // card in second place, two facts come back and the fourth answer is not tried.
    for (std::size_t i = 0; i < answers.size() && i < limit; ++i) {
        const CloserCard* card = find_closer_card(answers[i].prompt_id);
        if (card == nullptr) continue;
        out.push_back({{"key", card->memory_key},
                       {"value", answers[i].answer},
                       {"category", card->category},
                       {"confidence", 0.82}});
    }
    return out;
}

CloserCardsState initial_closer_cards_state() {
    return {0, "answer", 0, {}};
}

json::Json build_closer_cards_view(const CloserCardsState& state, std::string_view companion_name) {
    // Stays null when the index is past the last card, so the view can still be built for such a
    // state and the page gets the key with no prompt.
    json::Json current = nullptr;
    if (const CloserCard* card = closer_card_at(state.prompt_index)) {
        current = {{"id", card->id}, {"level", card->level}, {"prompt", card->prompt}};
    }
    json::Json answers = json::Json::array();
    for (const auto& answer : state.answers) answers.push_back(model::to_value(answer));
    return {
        {"kind", "game-session"},
        {"gameId", closer_cards_id},
        {"title", closer_cards_title},
        {"phase", state.phase},
        {"promptIndex", state.prompt_index},
        {"promptTotal", closer_deck.size()},
        {"currentPrompt", std::move(current)},
        {"answers", std::move(answers)},
        {"skipped", state.skipped},
        {"goal", "One prompt, one answer, one specific response."},
        {"expectedMinutes", 8},
        {"statusCopy", fmt::format("{} should sound like they actually heard what you wrote, not "
                                   "like they are rotating through stock lines.",
                                   companion_name)},
    };
}

std::string closer_cards_feedback_line(const CloserCard& card, std::string_view answer,
                                       std::size_t earlier_answers,
                                       std::string_view companion_name) {
    const std::size_t words = text::split_words(answer).size();
    const std::string excerpt = text::first_words(answer, 6);
    const std::string_view theme = closer_card_theme_phrase(card.id);
    // Tested before the number of earlier answers, so a two-word reply gets the short-answer line
    // even when it is the fourth one.
    if (words < 3) {
        return fmt::format(
            "{}: even short answers tell me something. You pointed straight at {} "
            "with `{}`.",
            companion_name, theme, excerpt);
    }
    // The count leaves out the answer being replied to, so the third answer is the first that can
    // get this line.
    if (earlier_answers >= 2) {
        return fmt::format(
            "{}: this fits the pattern forming across your other answers. `{}` says "
            "something concrete about {}.",
            companion_name, excerpt, theme);
    }
    return fmt::format(
        "{}: that gives me something usable. `{}` makes your answer about {} feel "
        "specific instead of generic.",
        companion_name, excerpt, theme);
}

}  // namespace velmora::modes::games
