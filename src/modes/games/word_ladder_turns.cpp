/*
 * Plays one turn of the word ladder. A hint names the next path word; a submitted word is cleaned,
 * checked against the word set and the current word, recorded, and then answered by the
 * companion's own step along the path. The state is edited in place, and the returned outcome
 * tells the caller whether to save, complete or refuse.
 */
#include <fmt/format.h>

#include "core/text.hpp"
#include "modes/games/game_turns.hpp"
#include "modes/games/word_ladder.hpp"

namespace velmora::modes::games {
namespace {

// Both tails start with a blank because they are appended directly to a finished sentence.
constexpr std::string_view after_refusal =
    " Stay inside the legal path and the next move will show itself.";
constexpr std::string_view after_move = " Keep the move clean and the puzzle stays readable.";

// Changes the ASCII letters a to z and passes other bytes through. The result goes into messages,
// while the state keeps the word as it was matched.
std::string upper(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Copies the note out of the state, so companion_note must be set before this is called.
model::ModeFeedback note(const WordLadderState& state, std::string_view source) {
    return {state.companion_note, std::string(source), std::nullopt};
}

}  // namespace

TurnOutcome word_ladder_turn(WordLadderState& state, const TurnInput& input) {
    if (input.action == "use-hint") {
        state.hint_used = true;
        const auto position = word_path_position(state.current_word);
        // This default serves a player who stands off the path: the hint leads back to the second
        // path word. On the path it is the following word; with five words, index 4 has no
        // successor and the target is named instead.
        std::string_view next = word_path[1];
        if (position)
            next =
                *position + 1 < word_path.size() ? word_path[*position + 1] : word_ladder_target();
        const std::string word = upper(next);
        state.companion_note = fmt::format("Try leaning toward {}.{}", word, after_move);
        state.status = fmt::format("Hint: try moving toward {}.", word);
        return TurnOutcome::save(note(state, "limited"));
    }
    if (input.action == "submit-move") {
        // Path and extras are compared byte for byte, so " Cold " has to become "cold" before the
        // lookup.
        const std::string word = text::ascii_lower(text::trim(payload_text(input.payload, "word")));
        if (word.empty()) return TurnOutcome::refuse("Enter a four-letter word.");
        // A word that breaks a puzzle rule is saved, not refused: the new status and note are
        // kept, while the current word and history stay as they were.
        if (!in_word_puzzle_set(word)) {
            state.status = "That word is not in this puzzle set yet.";
            state.companion_note = state.status + std::string(after_refusal);
            return TurnOutcome::save(note(state, "limited"));
        }
        // The current word is usually the companion's last reply, not the player's own last word.
        // Submitting it again also ends here, since no letter differs.
        if (!differs_by_one_letter(state.current_word, word)) {
            state.status = "Only one letter can change per move.";
            state.companion_note = state.status + std::string(after_refusal);
            return TurnOutcome::save(note(state, "limited"));
        }
        state.history.push_back(word);
        state.current_word = word;
        // Tested before the companion replies, so a player who reaches the target ends the game
        // with their own move.
        if (word == word_ladder_target()) {
            state.completed = true;
            return TurnOutcome::complete();
        }
        const auto position = word_path_position(word);
        // The companion has no next word to play from here, so the player's word stays current and
        // the next turn is measured against it.
        if (!position) {
            state.status = "That move is legal, but it leaves the shared path.";
            state.companion_note = fmt::format(
                "That move is legal, but it leaves the shared path. Use a hint if you want the "
                "next lane.{}",
                after_refusal);
            return TurnOutcome::save(note(state, "limited"));
        }
        // The player's word is on the path and is not the target, so a next word exists.
        const std::string reply(word_path[*position + 1]);
        // The reply is not tested for a one-letter change, so neighbours in word_path must
        // themselves be legal steps. A player's word at index 2 is answered by index 3, and both
        // enter the history.
        state.history.push_back(reply);
        state.current_word = reply;
        state.status = fmt::format("{} moved to {}.", input.companion_name, upper(reply));
        state.companion_note =
            fmt::format("I moved us to {}. Your turn again.{}", upper(reply), after_move);
        if (reply == word_ladder_target()) {
            state.completed = true;
            return TurnOutcome::complete();
        }
        // A completed exchange carries the mode status given by the caller, whereas hints and
        // rejected words are marked "limited".
        return TurnOutcome::save(note(state, input.mode_status));
    }
    return TurnOutcome::refuse("Unsupported action for Word Ladder Relay.");
}

}  // namespace velmora::modes::games
