/*
 * Pins the game rules, views, feedback lines, completion records, action lists and live-or-limited
 * status by calling their functions directly on hand-built states, with no database or session
 * commands. Most checks compare whole strings or serialized JSON, so a changed word, number or key
 * order fails a test. Table-driven tests loop over named or self-describing rows and print the row
 * on failure. The last test also changes a process-wide environment variable, which it sets or
 * clears for each row and clears again at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "model/modes.hpp"
#include "modes/games/closer_cards.hpp"
#include "modes/games/completion.hpp"
#include "modes/games/dashboard.hpp"
#include "modes/games/game_actions.hpp"
#include "modes/games/trivia_trail.hpp"
#include "modes/games/word_ladder.hpp"
#include "modes/mode_provider.hpp"
#include "core/words.hpp"
#include "support/fake_codex.hpp"

namespace velmora::modes::games {
namespace {

using json::Json;

// Covers the move rule first, then the built-in path that must obey it, then the exact JSON of a
// fresh puzzle in both its view and stored forms.
TEST(WordLadderRules, OneLetterApart) {
    struct Case {
        std::string a, b;
        bool expected;
    };
    // Exactly one differing position is required: cold to cord differs at the third letter, cold
    // to cold at none, and cold to warm at all four. Two empty words have no difference, so they
    // fail too. Case isn't folded, which makes C against c a full legal difference.
    const Case cases[] = {
        {"cold", "cord", true},         {"cold", "cold", false}, {"cold", "warm", false},
        {"cold", "colds", false},       {"", "", false},         {"Cold", "cold", true},
        {"c\xc3\xb6ld", "cold", false},  // four characters each, but five bytes against four
    };
    for (const auto& c : cases) {
        EXPECT_EQ(differs_by_one_letter(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
    // Writing the bound as i + 1 < size keeps an empty path from wrapping the unsigned size below
    // zero. Each neighbouring pair has to pass the same rule that player moves are held to, or the
    // built-in solution would be unplayable.
    for (std::size_t i = 0; i + 1 < word_path.size(); ++i) {
        EXPECT_TRUE(differs_by_one_letter(word_path[i], word_path[i + 1])) << word_path[i];
    }
    // The name is passed twice because the state builder writes it into companionNote while the
    // view builder uses it for statusCopy. The keys come out in byte order, so this string must be
    // kept in that order when a field is added.
    EXPECT_EQ(
        json::dump(build_word_ladder_view(initial_word_ladder_state("Zudiz"), "Zudiz")),
        R"({"companionNote":"Zudiz: clean legal moves only. If the board changes, it )"
        R"(changes inside the rules.","completed":false,"currentWord":"cold","expectedMinutes":4,)"
        R"("gameId":"word-ladder","goal":"Legal moves should resolve instantly, and the )"
        R"(companion should never invent puzzle state.","hintUsed":false,"history":["cold"],)"
        R"("kind":"game-session","status":"Change one letter at a time until you reach )"
        R"(warm.","statusCopy":"Zudiz plays inside the deterministic graph and only adds )"
        R"(coaching on top.","target":"warm","title":"Word Ladder Relay"})");
    // Stored states list their keys in byte order.
    EXPECT_EQ(model::to_value(initial_word_ladder_state("Z")).dump().substr(0, 16),
              R"({"companionNote")");
}

TEST(CloserCardsRules, ThemesCandidatesAndLines) {
    // The theme lookup is case-sensitive: calm finds its own phrase, while Calm falls through to
    // the generic one.
    EXPECT_EQ(closer_card_theme_phrase("calm"), "what steadies you");
    EXPECT_EQ(closer_card_theme_phrase("Calm"), "what feels true here");

    // Prompt, level and feedback are fixed fillers, since the candidates below depend on the card
    // id and the answer text.
    auto answer = [](std::string id, std::string text) {
        return CloserCardsAnswer{std::move(id), "p", "light", std::move(text), "f"};
    };
    // The limit counts answers: an unknown card among the first three yields nothing.
    const auto candidates =
        closer_cards_memory_candidates({answer("energy", "music"), answer("Calm", "tea"),
                                        answer("future", "a garden"), answer("seen", "late talks")},
                                       3);
    // With a limit of 3, energy becomes joy_source, Calm matches no card and is dropped, and
    // future becomes future_self_goal. The fourth answer is past the limit and doesn't fill the
    // gap, so two candidates remain.
    EXPECT_EQ(
        Json(candidates).dump(),
        R"([{"category":"lifestyle","confidence":0.82,"key":"joy_source","value":"music"},)"
        R"({"category":"goals","confidence":0.82,"key":"future_self_goal","value":"a garden"}])");

    const CloserCard& calm = closer_deck[1];
    struct Case {
        std::string answer;
        // Passed as the count of other answers already given; it can switch the line to the one
        // about a forming pattern.
        std::size_t earlier;
        std::string line;
    };
    // Two words get the short-answer line even with a count of 5, so brevity is tested before the
    // pattern. Three words are no longer short, and a count of 2 is enough for the pattern line.
    // The ten-word answer with a count of 1 gets the specific line, quoting its first six words
    // with the double space and tab collapsed to single spaces.
    const Case cases[] = {
        {"two words", 5,
         "Zudiz: even short answers tell me something. You pointed straight at what steadies you "
         "with `two words`."},
        {"a long  walk\tafter dinner with\nmy dog most nights", 1,
         "Zudiz: that gives me something usable. `a long walk after dinner with` makes your answer "
         "about what steadies you feel specific instead of generic."},
        {"three whole words", 2,
         "Zudiz: this fits the pattern forming across your other answers. `three whole words` says "
         "something concrete about what steadies you."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(closer_cards_feedback_line(calm, c.answer, c.earlier, "Zudiz"), c.line);
    }
    // An empty companion name isn't replaced by a default, so the line starts with the bare
    // separator.
    EXPECT_EQ(closer_cards_feedback_line(calm, "x", 0, "").substr(0, 2), ": ");

    auto view = build_closer_cards_view(initial_closer_cards_state(), "Zudiz");
    EXPECT_EQ(view["currentPrompt"],
              (Json{{"id", "energy"}, {"level", "light"}, {"prompt", closer_deck[0].prompt}}));
    EXPECT_EQ(view["answers"], Json::array());
    CloserCardsState past = initial_closer_cards_state();
    // Index 5 lies beyond the deck. The view has to report a null prompt there instead of reading
    // outside the array.
    past.prompt_index = 5;
    EXPECT_TRUE(build_closer_cards_view(past, "Zudiz")["currentPrompt"].is_null());
}

TEST(TriviaRules, ViewAndLines) {
    auto view = build_trivia_view(initial_trivia_state(), "");
    EXPECT_EQ(view["currentQuestion"]["id"], "space-red-spot");
    EXPECT_EQ(view["currentQuestion"]["options"], (Json{"Mars", "Jupiter", "Saturn", "Venus"}));
    // The view carries the options but not the correct one, so the page can't reveal it before the
    // player chooses.
    EXPECT_FALSE(view["currentQuestion"].contains("answer"));
    EXPECT_EQ(view["hintTokens"], 2);
    EXPECT_TRUE(view["revealedHint"].is_null());
    EXPECT_TRUE(view["selectedAnswer"].is_null());
    EXPECT_EQ(view["statusCopy"],
              " can personalize the explanation, but they never change whether an answer is "
              "correct.");
    TriviaTrailState last = initial_trivia_state();
    // Index 4 is the last question and must still be shown; index 5 is one past it and gives null.
    // Together they pin the boundary from both sides.
    last.question_index = 4;
    EXPECT_EQ(build_trivia_view(last, "Z")["currentQuestion"]["id"], "maple");
    last.question_index = 5;
    auto past = build_trivia_view(last, "Z");
    EXPECT_TRUE(past["currentQuestion"].is_null());
    // Running past the end keeps the same number of top-level fields as a question in play, so the
    // finished view isn't a cut-down object.
    EXPECT_EQ(past.size(), view.size());

    const TriviaQuestion& space = trivia_bank[0];
    // The arguments after the question are whether the answer was correct, the streak, whether a
    // hint was used, and the name. A streak of 3 earns the streak line, while 2 still gets the
    // topic and explanation.
    EXPECT_EQ(trivia_feedback_line(space, true, 3, false, "Zudiz"),
              "Zudiz: that is 3 in a row. You are reading the shape of the question now, not just "
              "taking a swing.");
    EXPECT_EQ(trivia_feedback_line(space, true, 2, false, "Zudiz"),
              "Zudiz: nice catch. Space landed cleanly, and the explanation matters because "
              "Jupiter's Great Red Spot is a long-lived storm larger than Earth.");
    // A wrong answer has two forms. After a hint the line goes straight to the explanation;
    // without one it also names the correct answer.
    EXPECT_EQ(trivia_feedback_line(space, false, 0, true, "Zudiz"),
              "Zudiz: the hint narrowed it, but the useful thing to keep is this: " +
                  std::string(space.explanation));
    EXPECT_EQ(trivia_feedback_line(space, false, 0, false, "Zudiz"),
              "Zudiz: not this time. The answer was Jupiter, and the important part is why: " +
                  std::string(space.explanation));
}

// Completion turns a game id and its stored state text into a summary, an opener for the chat that
// follows, and a memory record. Each row pins all three, so a change to one wording may need edits
// in two columns: the memory repeats the summary.
TEST(GameCompletion, SummariesOpenersAndMemory) {
    struct Case {
        std::string name;
        std::string game;
        std::string state;
        // Closer Cards names at most the first two answers here, so four answers still read as one
        // and two. Trivia takes its score from the state's score field, not from the answer list:
        // the 3/5 row has no answers at all. Word Ladder counts moves as history length minus one,
        // so five words give 4 moves and the starting word alone gives 0.
        std::string summary;
        // Closer Cards quotes the latest answer, cut to eight words: the ten-letter answer a to j
        // ends at h. With no answers it falls back to a fixed phrase.
        std::string opener;
        // Four Closer Cards answers raise importance from 60 to 78 and change the emotion to warm,
        // while zero or one answer stays steady. Facts come from the first three answers, and
        // repeated keys are kept, so three energy answers give three joy_source entries.
        std::string memory;
    };
    // The start of one stored answer, left open on purpose. Each use must append the answer field
    // and the closing brace to form valid JSON.
    const std::string a = R"({"promptId":"energy","prompt":"p","level":"light","feedback":"f",)";
    // The rows pair extremes for each game: nothing played against a full session, a perfect score
    // against a middling one with hints, and a solved ladder against one closed at once. The
    // solved ladder uses an unknown game id to show that such ids take the Word Ladder path.
    const Case cases[] = {
        {"closer cards closed at once", "closer-cards",
         R"({"promptIndex":2,"phase":"answer","skipped":2,"answers":[]})",
         "Closer Cards session: the user kept the session light and exploratory.",
         "Zudiz is still carrying what you said about `stayed exploratory`. Want to stay near "
         "that thread for a minute?",
         R"({"emotion":"steady","facts":[],"importance":60,"preferences":[{"confidence":0.82,)"
         R"("key":"game_depth_preference","strength":0.62,"value":"prefers reflective prompts )"
         R"(with a gentler ramp"}],"summary":"Closer Cards session: the user kept the session )"
         R"(light and exploratory.","trustDelta":0.0,"warmthDelta":0.02})"},
        {"closer cards with one answer", "closer-cards",
         R"({"promptIndex":0,"phase":"feedback","skipped":0,"answers":[)" + a +
             R"("answer":"my bike"}]})",
         "Closer Cards session: the user shared about my bike.",
         "Zudiz is still carrying what you said about `my bike`. Want to stay near that thread "
         "for a minute?",
         R"({"emotion":"steady","facts":[{"category":"lifestyle","confidence":0.82,"key":)"
         R"("joy_source","value":"my bike"}],"importance":60,"preferences":[{"confidence":0.82,)"
         R"("key":"game_depth_preference","strength":0.79,"value":"comfortable with reflective )"
         R"(prompt decks when the pacing feels specific and warm"}],"summary":"Closer Cards )"
         R"(session: the user shared about my bike.","trustDelta":0.0,"warmthDelta":0.02})"},
        {"closer cards with four answers", "closer-cards",
         R"({"promptIndex":3,"phase":"feedback","skipped":0,"answers":[)" + a +
             R"("answer":"one"},)" + a + R"("answer":"two"},)" + a + R"("answer":"three"},)" + a +
             R"("answer":" a b c d e f g h i j"}]})",
         "Closer Cards session: the user shared about one and two.",
         "Zudiz is still carrying what you said about `a b c d e f g h`. Want to stay near that "
         "thread for a minute?",
         R"({"emotion":"warm","facts":[{"category":"lifestyle","confidence":0.82,"key":)"
         R"("joy_source","value":"one"},{"category":"lifestyle","confidence":0.82,"key":)"
         R"("joy_source","value":"two"},{"category":"lifestyle","confidence":0.82,"key":)"
         R"("joy_source","value":"three"}],"importance":78,"preferences":[{"confidence":0.82,)"
         R"("key":"game_depth_preference","strength":0.79,"value":"comfortable with reflective )"
         R"(prompt decks when the pacing feels specific and warm"}],"summary":"Closer Cards )"
         R"(session: the user shared about one and two.","trustDelta":0.03,"warmthDelta":0.04})"},
        {"trivia five of five", "trivia-trail",
         R"({"questionIndex":4,"phase":"result","score":5,"streak":5,"hintTokens":2,)"
         R"("usedHints":0,"answers":[{"questionId":"space-red-spot","topic":"Space",)"
         R"("selected":"Jupiter","correctAnswer":"Jupiter","correct":true}]})",
         "Trivia Trail session: the user scored 5/5 with 0 hints.",
         "Zudiz is still a little impressed by how cleanly you handled the Space questions. Want "
         "to keep that energy going?",
         R"({"emotion":"playful","facts":[{"category":"interests","confidence":0.76,"key":)"
         R"("knowledge_strength","value":"Space"}],"importance":62,"preferences":[{"confidence":)"
         R"(0.8,"key":"trivia_hint_appetite","strength":0.72,"value":"likes solving trivia )"
         R"(without hints"}],"summary":"Trivia Trail session: the user scored 5/5 with 0 hints.",)"
         R"("warmthDelta":0.02})"},
        {"trivia three of five with hints", "trivia-trail",
         R"({"questionIndex":4,"phase":"result","score":3,"streak":0,"hintTokens":0,)"
         R"("usedHints":2,"answers":[]})",
         "Trivia Trail session: the user scored 3/5 with 2 hints.",
         "Zudiz liked the cooperative trivia rhythm. Want to keep talking or save the next round "
         "for later?",
         R"({"emotion":"steady","facts":[],"importance":62,"preferences":[{"confidence":0.8,)"
         R"("key":"trivia_hint_appetite","strength":0.72,"value":"appreciates one or two hints )"
         R"(in trivia"}],"summary":"Trivia Trail session: the user scored 3/5 with 2 hints.",)"
         R"("warmthDelta":0.02})"},
        {"word ladder solved with a hint", "anything else",
         R"({"currentWord":"warm","history":["cold","cord","card","ward","warm"],"hintUsed":true,)"
         R"("status":"s","companionNote":"n","completed":true})",
         "Word Ladder Relay: the user and companion moved from cold to warm in 4 moves with a "
         "hint.",
         "Zudiz is still carrying that quick co-op puzzle energy. Want another fast challenge or "
         "regular chat?",
         R"({"emotion":"playful","importance":54,"preferences":[{"confidence":0.8,"key":)"
         R"("word_game_hint_preference","strength":0.68,"value":"likes rescue hints during )"
         R"(quick word games"}],"summary":"Word Ladder Relay: the user and companion moved from )"
         R"(cold to warm in 4 moves with a hint.","warmthDelta":0.02})"},
        {"word ladder closed at once", "word-ladder",
         R"({"currentWord":"cold","history":["cold"],"hintUsed":false,"status":"s",)"
         R"("companionNote":"n","completed":false})",
         "Word Ladder Relay: the user and companion moved from cold to cold in 0 moves.",
         "Zudiz is still carrying that quick co-op puzzle energy. Want another fast challenge or "
         "regular chat?",
         R"({"emotion":"playful","importance":54,"preferences":[{"confidence":0.8,"key":)"
         R"("word_game_hint_preference","strength":0.68,"value":"prefers solving short word )"
         R"(ladders without hints"}],"summary":"Word Ladder Relay: the user and companion moved )"
         R"(from cold to cold in 0 moves.","warmthDelta":0.01})"},
    };
    for (const auto& c : cases) {
        auto completion = build_game_completion(c.game, c.state, "Zudiz");
        // ASSERT ends the test before the result is dereferenced. The error text on the right is
        // evaluated just when the check fails, so reading it there doesn't touch the error of a
        // successful result.
        ASSERT_TRUE(completion.has_value()) << c.name << ": " << completion.error();
        EXPECT_EQ(completion->summary, c.summary) << c.name;
        EXPECT_EQ(completion->handoff_opener, c.opener) << c.name;
        EXPECT_EQ(json::dump(completion->memory), c.memory) << c.name;
    }
    // Any other game id reads the state as a Word Ladder state.
    auto wrong = build_game_completion("chess", R"({"promptIndex":0})", "Zudiz");
    // Falling back to the Word Ladder reader doesn't mean accepting other states. The text is 17
    // characters long, and the missing field is noticed at its closing brace, hence column 17.
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "missing field `currentWord` at line 1 column 17");
}

// Checks the text helpers at their edges: leading and mixed whitespace, blank input, a zero limit
// and multi-byte characters.
TEST(Words, FirstWordsAndClampedReplies) {
    EXPECT_EQ(text::first_words("  one\ttwo\nthree four five six seven eight nine ten eleven", 8),
              "one two three four five six seven eight");
    EXPECT_EQ(text::first_words(" \t ", 3), "");
    EXPECT_EQ(text::first_words("a b", 0), "");
    // Each line is trimmed, blank lines disappear, and the rest are joined by single spaces.
    EXPECT_EQ(clamp_mode_reply("  first \n\n   second  "), "first second");
    std::string long_reply;
    for (int i = 0; i < 500; ++i) long_reply += "\xc3\xa9";  // two bytes each
    // The 500 two-byte characters make 1000 bytes. The 840 kept are 420 complete characters, so
    // the cut doesn't leave half of one and the result stays valid UTF-8.
    EXPECT_EQ(clamp_mode_reply(long_reply), long_reply.substr(0, 840));
    // These counts fit a quarter of the length, rounded down, with a minimum of one: 3 / 4 is 0
    // and becomes 1, and 10 / 4 is 2. Rounding up would give 3 for the second.
    EXPECT_EQ(build_mode_prompt_message("abc")[0].token_count, 1);
    EXPECT_EQ(build_mode_prompt_message("0123456789")[0].token_count, 2);
}

TEST(GameActions, ByGameStatusAndPhase) {
    // Flattens the list into one string, with a star after a primary action and a space after
    // each. One comparison then covers the ids, their order and which button is primary.
    auto ids = [](const std::vector<model::ModeAction>& actions) {
        std::string out;
        for (const auto& a : actions) out += a.id + (a.primary ? "*" : "") + " ";
        return out;
    };
    // The completed status takes precedence over the phase. The same game in its result phase
    // offers next-question while still in progress, as checked below.
    EXPECT_EQ(ids(build_game_actions("trivia-trail", "completed", "result")),
              "take-to-chat* back-to-library ");
    EXPECT_EQ(ids(build_game_actions("closer-cards", "in_progress", "feedback")), "next-card* ");
    EXPECT_EQ(ids(build_game_actions("closer-cards", "in_progress", "answer")),
              "submit-answer* skip-card ");
    EXPECT_EQ(ids(build_game_actions("trivia-trail", "in_progress", "result")), "next-question* ");
    EXPECT_EQ(ids(build_game_actions("trivia-trail", "in_progress", "question")),
              "submit-answer* use-hint ");
    // The phase text matches the trivia check above, so the game id alone accounts for submit-move
    // replacing submit-answer.
    EXPECT_EQ(ids(build_game_actions("word-ladder", "in_progress", "question")),
              "submit-move* use-hint ");
}

TEST(GamesDashboardView, CardsSessionsAndStatusCopy) {
    std::vector<model::ModeSessionRecord> recent;
    // Eight records exceed the six the dashboard lists. The first is still in progress and has no
    // summary, which gives the active session and the null summary checked below.
    for (int i = 0; i < 8; ++i) {
        model::ModeSessionRecord r;
        r.id = "s" + std::to_string(i);
        r.mode_key = "word-ladder";
        r.status = i == 0 ? "in_progress" : "completed";
        if (i > 0) r.summary = "done";
        recent.push_back(r);
    }
    // Two edge inputs at once: an empty name leaves a double space in the subtitle, and the
    // capitalised Live doesn't match live, so the limited copy is shown.
    auto view = build_games_dashboard_view("", "Live", recent[0], recent);
    EXPECT_EQ(view["sectionSubtitle"],
              "Play with  through deterministic loops that still react to what you actually do.");
    EXPECT_EQ(view["statusCopy"],
              "Games is in limited mode. Rules still work, but richer companion feedback needs a "
              "connected provider.");
    ASSERT_EQ(view["cards"].size(), 3u);
    EXPECT_EQ(view["cards"][2]["detail"], "Instant validation first, live coaching second.");
    // The cap keeps the front of the list in its given order: s0 without a summary comes first,
    // then a completed session.
    EXPECT_EQ(view["recentSessions"].size(), 6u);
    EXPECT_TRUE(view["recentSessions"][0]["summary"].is_null());
    EXPECT_EQ(view["recentSessions"][1]["summary"], "done");
    EXPECT_EQ(view["activeSession"]["id"], "s0");
    EXPECT_TRUE(view["activeSession"].contains("lastInteractionAt"));

    // No active session becomes null, but an empty history stays an empty array, so the page can
    // loop over it without a special case.
    auto empty = build_games_dashboard_view("Zudiz", "live", std::nullopt, {});
    EXPECT_TRUE(empty["activeSession"].is_null());
    EXPECT_EQ(empty["recentSessions"], Json::array());
    EXPECT_EQ(empty["statusCopy"],
              "Zudiz is using the connected model for contextual replies while the rules stay "
              "deterministic.");
}

TEST(ModeStatus, LiveOrLimited) {
    struct Case {
        std::string name;
        std::string provider, key, model, base_url;
        // A null pointer keeps an unset variable distinct from one set to some text, which a plain
        // string couldn't express.
        const char* qa;  // null: unset
        bool signed_in;
        std::string expected;
    };
    // Provider names are trimmed, and a blank model, key or base URL counts as missing. The ollama
    // and custom providers can be live without a key. For openai, a sign-in or QA mode stands in
    // for the key, but the name must match exactly: OpenAI stays limited with both present. QA
    // words are matched as written, so YES works while True and a trailing space don't.
    const Case cases[] = {
        {"local provider with spaces", " ollama ", "", "m", "http://x", nullptr, false, "live"},
        {"keyless custom server", "custom", "", "m", "http://x", nullptr, false, "live"},
        {"custom server without a model", "custom", "k", " ", "http://x", nullptr, false,
         "limited"},
        {"local provider without a base URL", "ollama", "", "m", " ", nullptr, false, "limited"},
        {"capitalised OpenAI needs a key", "OpenAI", "", "m", "http://x", "1", true, "limited"},
        {"openai without key or sign-in", "openai", "", "m", "http://x", nullptr, false, "limited"},
        {"openai with a sign-in token", "openai", "", "m", "http://x", nullptr, true, "live"},
        {"openai in QA mode", "openai", "", "m", "http://x", "YES", false, "live"},
        {"QA mode needs an exact word", "openai", "", "m", "http://x", "True", false, "limited"},
        {"QA mode is not trimmed", "openai", "", "m", "http://x", "yes ", false, "limited"},
        {"hosted provider with a key", "anthropic", "k", "m", "http://x", nullptr, false, "live"},
        {"hosted provider without a key", "openrouter", " ", "m", "http://x", nullptr, false,
         "limited"},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so a sign-in from one case doesn't carry over into the next.
        testing::FakeCodex codex;
        if (c.signed_in) codex.sign_in("token");
        // The variable belongs to the whole process, so each row must either set or clear it.
        // Skipping the clear would let the YES row's value turn later openai rows live.
        if (c.qa) {
            ::setenv("VELMORA_QA_MODE", c.qa, 1);
        } else {
            ::unsetenv("VELMORA_QA_MODE");
        }
        model::SettingsPayload settings;
        settings.provider = c.provider;
        settings.api_key = c.key;
        settings.model = c.model;
        settings.base_url = c.base_url;
        // The status is computed after the sign-in, the environment and the settings are all in
        // place, since each of them can change the answer.
        EXPECT_EQ(mode_provider_status(settings), c.expected) << c.name;
    }
    ::unsetenv("VELMORA_QA_MODE");
}

}  // namespace
}  // namespace velmora::modes::games
