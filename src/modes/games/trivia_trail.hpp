#pragma once

// Trivia Trail: five multiple-choice questions in a fixed order, two hint tokens.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "modes/games/game_content.hpp"
#include "modes/games/game_states.hpp"

namespace velmora::modes::games {

inline constexpr std::string_view trivia_trail_id = "trivia-trail";
inline constexpr std::string_view trivia_trail_title = "Trivia Trail";

const TriviaQuestion* trivia_question_at(uint64_t question_index);

TriviaTrailState initial_trivia_state();
json::Json build_trivia_view(const TriviaTrailState& state, std::string_view companion_name);

// The line shown for an answer when no model reply is available.
std::string trivia_feedback_line(const TriviaQuestion& question, bool correct, int64_t streak,
                                 bool hint_shown, std::string_view companion_name);

}  // namespace velmora::modes::games
