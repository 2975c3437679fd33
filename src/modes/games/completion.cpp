/*
 * Turns the stored state of a game into its hand-off texts and memory object, using fixed rules
 * and thresholds. build_game_completion picks the reader by game id, parses the state and passes
 * it to the builder for that game. Each builder sets the summary first and then copies it into the
 * memory object, so that order must stay. Nothing is saved here; the caller stores the result.
 */
#include "modes/games/completion.hpp"

#include <fmt/format.h>

#include "modes/games/closer_cards.hpp"
#include "modes/games/trivia_trail.hpp"
#include "modes/games/word_ladder.hpp"
#include "core/words.hpp"

namespace velmora::modes::games {
namespace {

// Strength and confidence are neighbouring doubles, so swapping them at a call would compile
// without a warning; strength comes first.
json::Json preference(std::string_view key, std::string_view value, double strength,
                      double confidence) {
    return {{"key", key}, {"value", value}, {"strength", strength}, {"confidence", confidence}};
}

GameCompletion closer_cards_completion(const CloserCardsState& state, std::string_view name) {
    const auto& answers = state.answers;
    const std::size_t n = answers.size();
    GameCompletion out;
    out.handoff_title = std::string(closer_cards_title);
    if (n == 0) {
        out.summary = "Closer Cards session: the user kept the session light and exploratory.";
    } else {
        std::string shared = answers[0].answer;
        // Only the first two answers reach the summary, in full, while the opener below quotes the
        // first eight words of the latest one. With four answers the summary names answers one and
        // two and the opener quotes answer four.
        if (n > 1) shared += " and " + answers[1].answer;
        out.summary = fmt::format("Closer Cards session: the user shared about {}.", shared);
    }
    const std::string excerpt =
        n == 0 ? "stayed exploratory" : text::first_words(answers.back().answer, 8);
    out.handoff_opener = fmt::format(
        "{} is still carrying what you said about `{}`. Want to stay near that thread for a "
        "minute?",
        name, excerpt);
    json::Json facts = json::Json::array();
    // Looks at the first three answers only, which keeps the fact list short however many cards
    // were answered.
    for (auto& fact : closer_cards_memory_candidates(answers, 3)) facts.push_back(std::move(fact));
    const bool gentle = state.skipped >= 2;
    // The thresholds differ from member to member. Three answers and two skips give emotion
    // "warm", importance 78 and warmthDelta 0.04, but trustDelta stays 0.0 because it needs four
    // answers, and the two skips select the gentler preference with strength 0.62.
    out.memory = {
        {"summary", out.summary},
        {"emotion", n < 3 ? "steady" : "warm"},
        {"importance", n < 3 ? 60 : 78},
        {"facts", std::move(facts)},
        {"preferences", json::Json::array({preference(
                            "game_depth_preference",
                            gentle ? "prefers reflective prompts with a gentler ramp"
                                   : "comfortable with reflective prompt decks when the pacing "
                                     "feels specific and warm",
                            gentle ? 0.62 : 0.79, 0.82)})},
        {"warmthDelta", n < 2 ? 0.02 : 0.04},
        {"trustDelta", n < 4 ? 0.0 : 0.03},
    };
    return out;
}

GameCompletion trivia_completion(const TriviaTrailState& state, std::string_view name) {
    // Becomes the topic of the first correct answer in stored order, not of the most frequent one.
    // The general value remains when no stored answer is marked correct.
    std::string topic = "general knowledge";
    for (const auto& answer : state.answers) {
        if (answer.correct) {
            topic = answer.topic;
            break;
        }
    }
    // Decides the opener, the emotion and whether a fact is stored. A score of 3 gives the
    // cooperative opener, "steady" and an empty fact list; a score of 4 gives the praising opener,
    // "playful" and one knowledge_strength fact.
    const bool strong = state.score >= 4;
    GameCompletion out;
    out.handoff_title = std::string(trivia_trail_title);
    out.summary = fmt::format("Trivia Trail session: the user scored {}/{} with {} hints.",
                              state.score, trivia_bank.size(), state.used_hints);
    out.handoff_opener =
        strong ? fmt::format(
                     "{} is still a little impressed by how cleanly you handled the {} "
                     "questions. Want to keep that energy going?",
                     name, topic)
               : fmt::format(
                     "{} liked the cooperative trivia rhythm. Want to keep talking or save "
                     "the next round for later?",
                     name);
    json::Json facts = json::Json::array();
    if (strong) {
        facts.push_back({{"key", "knowledge_strength"},
                         {"value", topic},
                         {"category", "interests"},
                         {"confidence", 0.76}});
    }
    // Carries no trustDelta, unlike the Closer Cards memory, so code that reads these objects has
    // to accept that a member may be absent.
    out.memory = {
        {"summary", out.summary},
        {"emotion", strong ? "playful" : "steady"},
        {"importance", 62},
        {"facts", std::move(facts)},
        {"preferences", json::Json::array({preference(
                            "trivia_hint_appetite",
                            state.used_hints == 0 ? "likes solving trivia without hints"
                                                  : "appreciates one or two hints in trivia",
                            0.72, 0.8)})},
        {"warmthDelta", 0.02},
    };
    return out;
}

GameCompletion word_ladder_completion(const WordLadderState& state, std::string_view name) {
    // Counts the steps between history entries, so four words make three moves. The empty case is
    // handled apart because the size is unsigned and 0 - 1 would wrap to a huge number.
    const std::size_t moves = state.history.empty() ? 0 : state.history.size() - 1;
    GameCompletion out;
    out.handoff_title = std::string(word_ladder_title);
    out.summary = fmt::format(
        "Word Ladder Relay: the user and companion moved from {} to {} in {} moves{}.",
        word_ladder_start(), state.current_word, moves, state.hint_used ? " with a hint" : "");
    out.handoff_opener = fmt::format(
        "{} is still carrying that quick co-op puzzle energy. Want another fast challenge or "
        "regular chat?",
        name);
    // Has neither facts nor trustDelta. A ladder closed before it was solved still earns a
    // warmthDelta, 0.01 in place of 0.02.
    out.memory = {
        {"summary", out.summary},
        {"emotion", "playful"},
        {"importance", 54},
        {"preferences", json::Json::array({preference(
                            "word_game_hint_preference",
                            state.hint_used ? "likes rescue hints during quick word games"
                                            : "prefers solving short word ladders without hints",
                            0.68, 0.8)})},
        {"warmthDelta", state.completed ? 0.02 : 0.01},
    };
    return out;
}

}  // namespace

Result<GameCompletion> build_game_completion(std::string_view game_id, std::string_view state_json,
                                             std::string_view companion_name) {
    // The id also decides which reader parses the text, so a state saved by one game must be
    // passed with that game's id. A parse failure is returned before any completion is built.
    if (game_id == closer_cards_id) {
        auto state = closer_cards_state_from_json(state_json);
        if (!state) return fail(std::move(state.error()));
        return closer_cards_completion(*state, companion_name);
    }
    if (game_id == trivia_trail_id) {
        auto state = trivia_trail_state_from_json(state_json);
        if (!state) return fail(std::move(state.error()));
        return trivia_completion(*state, companion_name);
    }
    auto state = word_ladder_state_from_json(state_json);
    if (!state) return fail(std::move(state.error()));
    return word_ladder_completion(*state, companion_name);
}

}  // namespace velmora::modes::games
