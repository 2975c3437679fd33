/*
 * Turns a session's stored JSON text into the typed state of its game; the three functions differ
 * only in the record type they hand to the shared strict reader.
 */
#include "modes/games/game_states.hpp"

#include "core/strict_reader.hpp"

namespace velmora::modes::games {

Result<CloserCardsState> closer_cards_state_from_json(std::string_view text) {
    return json::read_stored_record<CloserCardsState>(text);
}

Result<TriviaTrailState> trivia_trail_state_from_json(std::string_view text) {
    return json::read_stored_record<TriviaTrailState>(text);
}

Result<WordLadderState> word_ladder_state_from_json(std::string_view text) {
    return json::read_stored_record<WordLadderState>(text);
}

}  // namespace velmora::modes::games
