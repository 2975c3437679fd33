/*
 * Pins the fixed content that the game rules and session tests read: table sizes, a few exact
 * texts and the links between tables. The size checks on the catalog, deck and bank are fatal, so
 * a shorter table ends the test before an index runs past its end.
 */
#include "modes/games/game_content.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::modes::games {
namespace {

TEST(GameContent, CountsAndAnchorTexts) {
    ASSERT_EQ(game_catalog.size(), 3u);
    EXPECT_EQ(game_catalog[0].id, "closer-cards");
    EXPECT_EQ(game_catalog[1].expected_minutes, 6);
    EXPECT_EQ(game_catalog[2].title, "Word Ladder Relay");
    EXPECT_EQ(game_catalog[2].details, "Instant validation first, live coaching second.");
    EXPECT_EQ(game_catalog[2].outcomes[2], "Short-session preference");

    ASSERT_EQ(closer_deck.size(), 5u);
    EXPECT_EQ(closer_deck[0].prompt,
              "What has been giving you real energy lately, not just filling time?");
    EXPECT_EQ(closer_deck[3].memory_key, "feels_seen_when");
    EXPECT_EQ(closer_deck[4].level, "reflection");
    // Every card has its own theme phrase.
    std::set<std::string_view> themed;
    // Collecting the ids in a set makes this a one-way check: a card without a phrase fails, while
    // a phrase whose id matches no card goes unnoticed.
    for (const auto& theme : closer_theme_phrases) themed.insert(theme.card_id);
    for (const auto& card : closer_deck) EXPECT_TRUE(themed.contains(card.id)) << card.id;
    EXPECT_EQ(closer_theme_fallback, "what feels true here");

    ASSERT_EQ(trivia_bank.size(), 5u);
    EXPECT_EQ(trivia_bank[0].explanation,
              "Jupiter's Great Red Spot is a long-lived storm larger than Earth.");
    EXPECT_EQ(trivia_bank[2].answer, "High pump pressure");
    EXPECT_EQ(trivia_bank[4].hint, "Think red and orange leaves in fall.");
    for (const auto& q : trivia_bank) {
        // The correct answer must appear among the options letter for letter, and exactly once.
        EXPECT_EQ(std::count(q.options.begin(), q.options.end(), q.answer), 1) << q.id;
    }

    EXPECT_EQ(word_path.front(), "cold");
    EXPECT_EQ(word_path.back(), "warm");
    EXPECT_EQ(word_puzzle_extras[0], "word");
    EXPECT_EQ(word_puzzle_extras[1], "worm");
}

}  // namespace
}  // namespace velmora::modes::games
