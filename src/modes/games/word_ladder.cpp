/*
 * Supplies the word rules of the ladder game, its opening state and the JSON view of a session. A
 * move is judged by two separate tests, membership of the puzzle's word set and a one-letter
 * difference, while the path index lets the turn code find the word that follows. Nothing here
 * advances a game: the turn function does that, and the view copies what it finds in the state.
 */
#include "modes/games/word_ladder.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace velmora::modes::games {

bool differs_by_one_letter(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    std::size_t pa = 0;
    std::size_t pb = 0;
    std::size_t differing = 0;
    while (pa < a.size() && pb < b.size()) {
        // Each call moves its offset past one code point, so letters are compared by position.
        // "cold" and "cord" differ at the third letter, count 1 and pass; a word against itself
        // counts 0 and fails.
        if (text::next_code_point(a, pa) != text::next_code_point(b, pb)) ++differing;
    }
    return differing == 1;
}

std::optional<std::size_t> word_path_position(std::string_view word) {
    for (std::size_t i = 0; i < word_path.size(); ++i) {
        if (word_path[i] == word) return i;
    }
    return std::nullopt;
}

bool in_word_puzzle_set(std::string_view word) {
    if (word_path_position(word)) return true;
    // A word found just among the extras is accepted as a move but has no path position, and the
    // turn code relies on that gap to tell the player the shared path was left.
    for (const auto extra : word_puzzle_extras) {
        if (extra == word) return true;
    }
    return false;
}

WordLadderState initial_word_ladder_state(std::string_view companion_name) {
    WordLadderState state;
    state.current_word = std::string(word_ladder_start());
    // The start word is itself the first entry, so the history shows the whole ladder and turns
    // merely append to it.
    state.history = {std::string(word_ladder_start())};
    state.status =
        fmt::format("Change one letter at a time until you reach {}.", word_ladder_target());
    state.companion_note = fmt::format(
        "{}: clean legal moves only. If the board changes, it changes inside the rules.",
        companion_name);
    return state;
}

json::Json build_word_ladder_view(const WordLadderState& state, std::string_view companion_name) {
    return {
        {"kind", "game-session"},
        {"gameId", word_ladder_id},
        {"title", word_ladder_title},
        {"currentWord", state.current_word},
        {"history", state.history},
        {"target", word_ladder_target()},
        {"hintUsed", state.hint_used},
        {"status", state.status},
        {"companionNote", state.companion_note},
        {"completed", state.completed},
        {"goal",
         "Legal moves should resolve instantly, and the companion should never invent "
         "puzzle state."},
        {"expectedMinutes", 4},
        {"statusCopy", fmt::format("{} plays inside the deterministic graph and only adds "
                                   "coaching on top.",
                                   companion_name)},
    };
}

}  // namespace velmora::modes::games
