#pragma once

// Word Ladder Relay: change one letter at a time from the start word to the target, taking
// turns with the companion along a fixed path.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "modes/games/game_content.hpp"
#include "modes/games/game_states.hpp"

namespace velmora::modes::games {

inline constexpr std::string_view word_ladder_id = "word-ladder";
inline constexpr std::string_view word_ladder_title = "Word Ladder Relay";

inline std::string_view word_ladder_start() {
    return word_path.front();
}
inline std::string_view word_ladder_target() {
    return word_path.back();
}

// Same byte length, not both empty, and exactly one character position differs.
bool differs_by_one_letter(std::string_view a, std::string_view b);

// The index of the word on the path, byte for byte.
std::optional<std::size_t> word_path_position(std::string_view word);
bool in_word_puzzle_set(std::string_view word);

WordLadderState initial_word_ladder_state(std::string_view companion_name);
json::Json build_word_ladder_view(const WordLadderState& state, std::string_view companion_name);

}  // namespace velmora::modes::games
