#pragma once

// Closer Cards: five reflective prompt cards, answered or skipped one at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "modes/games/game_content.hpp"
#include "modes/games/game_states.hpp"

namespace velmora::modes::games {

inline constexpr std::string_view closer_cards_id = "closer-cards";
inline constexpr std::string_view closer_cards_title = "Closer Cards";

// Exact, case-sensitive lookups; none when nothing matches.
const CloserCard* find_closer_card(std::string_view id);
const CloserCard* closer_card_at(uint64_t prompt_index);

std::string_view closer_card_theme_phrase(std::string_view card_id);

// One fact object per answer among the first `limit` whose card is known.
std::vector<json::Json> closer_cards_memory_candidates(
    const std::vector<CloserCardsAnswer>& answers, std::size_t limit);

CloserCardsState initial_closer_cards_state();
json::Json build_closer_cards_view(const CloserCardsState& state, std::string_view companion_name);

// The line shown for an answer when no model reply is available.
std::string closer_cards_feedback_line(const CloserCard& card, std::string_view answer,
                                       std::size_t earlier_answers,
                                       std::string_view companion_name);

}  // namespace velmora::modes::games
