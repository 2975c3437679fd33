/*
 * Chooses the buttons for a game screen from the session status, the game id and the phase. The
 * action ids matter beyond the screen: closer_cards_turn compares against the same texts, so an id
 * must be changed in both places.
 */
#include "modes/games/game_actions.hpp"

#include "modes/games/closer_cards.hpp"
#include "modes/games/trivia_trail.hpp"

namespace velmora::modes::games {

std::vector<model::ModeAction> build_game_actions(std::string_view game_id,
                                                  std::string_view session_status,
                                                  std::string_view phase) {
    // Tested before the game and the phase, so a finished session offers only the hand-off and the
    // way back, whatever phase its state was left in.
    if (session_status == "completed") {
        return {{"take-to-chat", "Take this to chat", "handoff", true},
                {"back-to-library", "Back to library", "navigate", false}};
    }
    if (game_id == closer_cards_id) {
        if (phase == "feedback") return {{"next-card", "Next card", "progress", true}};
        return {{"submit-answer", "Share answer", "submit", true},
                {"skip-card", "Skip card", "secondary", false}};
    }
    if (game_id == trivia_trail_id) {
        if (phase == "result") return {{"next-question", "Next question", "progress", true}};
        return {{"submit-answer", "Lock answer", "submit", true},
                {"use-hint", "Use hint", "secondary", false}};
    }
    return {{"submit-move", "Play move", "submit", true},
            {"use-hint", "Use hint", "secondary", false}};
}

}  // namespace velmora::modes::games
