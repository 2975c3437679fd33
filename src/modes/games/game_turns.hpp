#pragma once

// The per-action rules of the three games inside the turn engine.

#include "modes/games/game_states.hpp"
#include "modes/games/turn_outcome.hpp"

namespace velmora::modes::games {

TurnOutcome closer_cards_turn(CloserCardsState& state, const TurnInput& input);
TurnOutcome trivia_trail_turn(TriviaTrailState& state, const TurnInput& input);
TurnOutcome word_ladder_turn(WordLadderState& state, const TurnInput& input);

}  // namespace velmora::modes::games
