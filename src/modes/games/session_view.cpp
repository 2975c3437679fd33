/*
 * Turns a session's stored text into the JSON the page shows: the mode key picks the game, the
 * text is parsed into that game's state, and the game's own builder renders it.
 */
#include "modes/games/session_view.hpp"

#include "modes/games/closer_cards.hpp"
#include "modes/games/trivia_trail.hpp"
#include "modes/games/word_ladder.hpp"

namespace velmora::modes::games {

Result<json::Json> build_game_view(std::string_view mode_key, std::string_view state_json,
                                   std::string_view companion_name) {
    if (mode_key == closer_cards_id) {
        auto state = closer_cards_state_from_json(state_json);
        if (!state) return fail(std::move(state.error()));
        return build_closer_cards_view(*state, companion_name);
    }
    if (mode_key == trivia_trail_id) {
        auto state = trivia_trail_state_from_json(state_json);
        if (!state) return fail(std::move(state.error()));
        return build_trivia_view(*state, companion_name);
    }
    // There is no key check here, so a new game needs its own branch above or its text is read as
    // a `WordLadderState`.
    auto state = word_ladder_state_from_json(state_json);
    if (!state) return fail(std::move(state.error()));
    return build_word_ladder_view(*state, companion_name);
}

}  // namespace velmora::modes::games
