#pragma once

// The page's view of a stored game session.

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::modes::games {

// The game's view of a stored state, chosen by the session's mode key (any key other than
// Closer Cards and Trivia Trail is Word Ladder Relay); the state reader's message on failure.
Result<json::Json> build_game_view(std::string_view mode_key, std::string_view state_json,
                                   std::string_view companion_name);

}  // namespace velmora::modes::games
