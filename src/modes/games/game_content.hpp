#pragma once

// The fixed content of the three games. The data lives in game_content.cpp, which
// tools/extract_mode_games.py writes from the game tables, so no text is retyped.

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora::modes::games {

struct GameCatalogEntry {
    std::string_view id;
    std::string_view title;
    std::string_view summary;
    std::string_view details;
    int64_t expected_minutes;
    std::array<std::string_view, 3> outcomes;
};

struct CloserCard {
    std::string_view id;
    std::string_view level;
    std::string_view prompt;
    std::string_view memory_key;
    std::string_view category;
};

struct ThemePhrase {
    std::string_view card_id;
    std::string_view phrase;
};

struct TriviaQuestion {
    std::string_view id;
    std::string_view topic;
    std::string_view question;
    std::array<std::string_view, 4> options;
    std::string_view answer;
    std::string_view hint;
    std::string_view explanation;
};

extern const std::array<GameCatalogEntry, 3> game_catalog;
extern const std::array<CloserCard, 5> closer_deck;
extern const std::array<ThemePhrase, 5> closer_theme_phrases;
extern const std::string_view closer_theme_fallback;
extern const std::array<TriviaQuestion, 5> trivia_bank;
// From the start word to the target, one letter changed per step.
extern const std::array<std::string_view, 5> word_path;
// Words the puzzle accepts besides the path.
extern const std::array<std::string_view, 2> word_puzzle_extras;

}  // namespace velmora::modes::games
