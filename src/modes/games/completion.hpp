#pragma once

// What a closed game carries back into chat and memory: the hand-off title, a summary, an
// opener for the conversation and a memory object. Deterministic; never asks a model.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::modes::games {

struct GameCompletion {
    std::string handoff_title;
    std::string summary;
    std::string handoff_opener;
    json::Json memory;
};

// "closer-cards" and "trivia-trail" select their games; any other id is Word Ladder Relay.
// Fails with the state reader's message when the state does not read as that game's.
Result<GameCompletion> build_game_completion(std::string_view game_id, std::string_view state_json,
                                             std::string_view companion_name);

}  // namespace velmora::modes::games
