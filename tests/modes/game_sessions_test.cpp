// Whole game sessions through the dispatcher in limited mode: starts, turns, refusals,
// completion, resume and the dashboard.

#include <gtest/gtest.h>

#include "modes/games/game_content.hpp"
#include "modes/games/trivia_trail.hpp"
#include "modes/games_fixture.hpp"

namespace velmora::modes {
namespace {

using nlohmann::json;

// Drives games without saving a provider, so companion lines come from fixed texts marked limited,
// spoken under the name Zudiz. The helpers shorten the three things most tests look at: the
// session id, the number of logged events and the offered actions.
class GameSessions : public testing::GamesFixture {
  protected:
    std::string started(const std::string& game) {
        auto response = start(game);
        EXPECT_TRUE(response.contains("ok")) << response;
        // A fatal assertion cannot be used in a function that returns a value, so a failed start
        // is reported above and an empty id is returned.
        return response.contains("ok") ? response["ok"]["session"]["id"].get<std::string>() : "";
    }
    std::string events(const std::string& type) {
        // Counts events across all sessions in the database, so a test that opens several games
        // must compare with an earlier count.
        return count("SELECT COUNT(*) FROM mode_events WHERE event_type = '" + type + "'");
    }
    // Expects the body under ok, not the whole response, and keeps the order of the actions, so
    // tests also pin which one comes first.
    static std::vector<std::string> action_ids(const json& response) {
        std::vector<std::string> ids;
        for (const auto& a : response["nextActions"]) ids.push_back(a["id"]);
        return ids;
    }
};

// Walks through the rule that one game is open at a time: the same game resumes, a different one
// is turned away, and an unknown id is an error.
TEST_F(GameSessions, StartResumesTheSameGameAndRefusesAnother) {
    auto dashboard = call("get_games_dashboard")["ok"];
    EXPECT_TRUE(dashboard["session"].is_null());
    EXPECT_EQ(dashboard["nextActions"], json::array());
    EXPECT_EQ(dashboard["memoryCandidates"], json::array());
    EXPECT_EQ(dashboard["assistantFeedback"],
              (json{{"text",
                     "Games can run in limited mode right now, but contextual companion replies "
                     "need a connected provider."},
                    {"source", "limited"},
                    {"latencyMs", nullptr}}));
    EXPECT_EQ(dashboard["uiState"]["kind"], "games-dashboard");

    EXPECT_EQ(start("chess")["error"], "Unknown game id: chess");

    auto first = start("trivia-trail")["ok"];
    const std::string id = first["session"]["id"];
    EXPECT_EQ(first["session"]["mode"], "games");
    EXPECT_EQ(first["session"]["modeKey"], "trivia-trail");
    EXPECT_EQ(first["session"]["title"], "Trivia Trail");
    EXPECT_EQ(first["session"]["status"], "in_progress");
    EXPECT_EQ(first["modeStatus"], "limited");
    EXPECT_EQ(first["nextActions"][0], (json{{"id", "submit-answer"},
                                             {"label", "Lock answer"},
                                             {"kind", "submit"},
                                             {"primary", true}}));
    EXPECT_EQ(action_ids(first), (std::vector<std::string>{"submit-answer", "use-hint"}));
    EXPECT_EQ(count("SELECT mode_status FROM mode_sessions"), "limited");
    EXPECT_EQ(count("SELECT payload_json FROM mode_events WHERE event_type = 'started'"),
              R"({"gameId":"trivia-trail"})");

    // Starting the open game again is a resume: it returns the same id and adds no row or event.
    EXPECT_EQ(start("trivia-trail")["ok"]["session"]["id"], id);
    // Turning away another game is not an error. The response is ok and carries the open session
    // with the dashboard view, so the page can offer to resume it.
    auto refused = start("word-ladder")["ok"];
    EXPECT_EQ(refused["session"]["id"], id);
    EXPECT_EQ(refused["uiState"]["kind"], "games-dashboard");
    EXPECT_EQ(refused["assistantFeedback"]["text"],
              "There is already a game in progress. Resume or close it first so nothing gets "
              "silently discarded.");
    EXPECT_EQ(refused["nextActions"], (json{{{"id", "resume"},
                                             {"label", "Resume current game"},
                                             {"kind", "resume"},
                                             {"primary", true}}}));
    // Four start calls have been made by now (chess, trivia twice, word ladder), and just one of
    // them created a session.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mode_sessions"), "1");
    EXPECT_EQ(events("started"), "1");

    auto busy = call("get_games_dashboard")["ok"];
    EXPECT_EQ(busy["session"]["id"], id);
    EXPECT_EQ(busy["nextActions"][0]["label"], "Resume session");
    EXPECT_EQ(busy["uiState"]["activeSession"]["id"], id);

    // Two different failures: an unknown id gets as far as the session lookup, while a request
    // without the field is rejected when its arguments are read.
    EXPECT_EQ(call("resume_game_session", {{"request", {{"sessionId", "nope"}}}})["error"],
              "Could not load mode session");
    EXPECT_EQ(call("resume_game_session", {{"request", json::object()}})["error"],
              "invalid args `request` for command `resume_game_session`: missing field "
              "`sessionId`");
}

// Plays a perfect round. Each question takes two turns, the answer and the step onward, and the
// last step onward completes the session.
TEST_F(GameSessions, TriviaFiveOfFiveWithoutHints) {
    const std::string id = started("trivia-trail");
    for (std::size_t i = 0; i < games::trivia_bank.size(); ++i) {
        // White space around an answer is trimmed before it is checked and stored.
        auto answered = turn(id, "submit-answer",
                             {{"answer", " " + std::string(games::trivia_bank[i].answer) + "\n"}});
        ASSERT_TRUE(answered.contains("ok")) << answered;
        EXPECT_EQ(answered["ok"]["uiState"]["score"], i + 1);
        EXPECT_EQ(answered["ok"]["assistantFeedback"]["source"], "limited");
        // Once an answer is locked the hint is no longer offered; moving on is the only action.
        EXPECT_EQ(action_ids(answered["ok"]), std::vector<std::string>{"next-question"});
        // The third correct answer in a row (index 2) switches the fixed line to the streak
        // wording.
        if (i == 2) {
            EXPECT_EQ(answered["ok"]["assistantFeedback"]["text"],
                      "Zudiz: that is 3 in a row. You are reading the shape of the question now, "
                      "not just taking a swing.");
        }
        auto next = turn(id, "next-question");
        ASSERT_TRUE(next.contains("ok")) << next;
        // Between questions there is nothing to say or hand over; feedback and candidates return
        // only with the step that completes the game.
        if (i + 1 < games::trivia_bank.size()) {
            EXPECT_TRUE(next["ok"]["assistantFeedback"].is_null());
            EXPECT_EQ(next["ok"]["memoryCandidates"], json::array());
        }
    }
    // Resuming a finished session rebuilds its ending from what was saved, with the summary as the
    // feedback text. The completing turn itself answers with the conversation opener instead.
    auto done = call("resume_game_session", {{"request", {{"sessionId", id}}}})["ok"];
    EXPECT_EQ(done["session"]["status"], "completed");
    EXPECT_EQ(done["assistantFeedback"]["text"],
              "Trivia Trail session: the user scored 5/5 with 0 hints.");
    EXPECT_EQ(done["memoryCandidates"][0]["title"], "Trivia Trail");
    EXPECT_EQ(done["memoryCandidates"][0]["payload"]["facts"][0]["value"], "Space");
    EXPECT_EQ(action_ids(done), (std::vector<std::string>{"take-to-chat", "back-to-library"}));
    // Ten saved turns less the completing one; the hand-off is returned, never stored as memory.
    EXPECT_EQ(events("turn"), "9");
    EXPECT_EQ(
        count("SELECT (SELECT COUNT(*) FROM episodes) + (SELECT COUNT(*) FROM semantic_facts)"),
        "0");
    EXPECT_EQ(count("SELECT handoff_title FROM mode_sessions"), "Trivia Trail");
}

// Mars and Steam pressure are the two misses, so five answers give 3/5. Hints go to the first two
// questions, the first of which is still missed.
TEST_F(GameSessions, TriviaWithTwoHintsAndTwoMisses) {
    const std::string id = started("trivia-trail");
    const std::vector<std::string> picks = {"Mars", "6", "Steam pressure", "Plot", "Maple"};
    for (std::size_t i = 0; i < picks.size(); ++i) {
        // The hint has to be taken before the answer is submitted, and it reveals the text without
        // settling the question.
        if (i < 2) {
            auto hint = turn(id, "use-hint")["ok"];
            EXPECT_EQ(hint["assistantFeedback"]["text"],
                      "Zudiz: here is the nudge, not the answer. " +
                          std::string(games::trivia_bank[i].hint));
            EXPECT_EQ(hint["uiState"]["revealedHint"], games::trivia_bank[i].hint);
        }
        ASSERT_TRUE(turn(id, "submit-answer", {{"answer", picks[i]}}).contains("ok"));
        auto next = turn(id, "next-question");
        ASSERT_TRUE(next.contains("ok")) << next;
        if (i + 1 == picks.size()) {
            // The completing turn speaks the opener, while the summary travels separately in the
            // memory candidate.
            EXPECT_EQ(next["ok"]["assistantFeedback"]["text"],
                      "Zudiz liked the cooperative trivia rhythm. Want to keep talking or save the "
                      "next round for later?");
            EXPECT_EQ(next["ok"]["memoryCandidates"][0]["payload"]["summary"],
                      "Trivia Trail session: the user scored 3/5 with 2 hints.");
        }
    }
    // The finished game stays on its last question; only an index past the bank has none.
    EXPECT_EQ(turn(id, "use-hint")["error"], "No hint available for this question.");
    // The five questions have indexes 0 to 4, so 5 is the first index without one. Play does not
    // get there, which is why the state is edited directly; no filter is needed while one session
    // exists.
    testing::exec_ok(db,
                     "UPDATE mode_sessions SET session_state_json = json_set("
                     "session_state_json, '$.questionIndex', 5)");
    EXPECT_EQ(turn(id, "next-question")["error"], "No trivia question remaining.");
    const std::string cards = started("closer-cards");
    // A second session exists by now, so the update names its mode key to leave the finished
    // trivia row alone.
    testing::exec_ok(db,
                     "UPDATE mode_sessions SET session_state_json = json_set("
                     "session_state_json, '$.promptIndex', 5) WHERE mode_key = 'closer-cards'");
    EXPECT_EQ(turn(cards, "skip-card")["error"], "No prompt remaining in this session.");
}

// Mixes both ways through the deck. Answering waits for next-card, whereas a skip moves on at
// once: card 0 is answered, 1 skipped, 2 answered, then 3 and 4 skipped.
TEST_F(GameSessions, CloserCardsWithAnswersAndSkips) {
    const std::string id = started("closer-cards");
    auto answered = turn(id, "submit-answer", {{"answer", "  long walks after work  "}})["ok"];
    // The line quotes the trimmed answer, and the same text is stored as that answer's feedback.
    const std::string line =
        "Zudiz: that gives me something usable. `long walks after work` makes your answer about "
        "what is energizing you feel specific instead of generic.";
    EXPECT_EQ(answered["assistantFeedback"]["text"], line);
    EXPECT_EQ(answered["uiState"]["answers"][0]["answer"], "long walks after work");
    EXPECT_EQ(answered["uiState"]["answers"][0]["feedback"], line);
    EXPECT_EQ(action_ids(answered), std::vector<std::string>{"next-card"});
    ASSERT_TRUE(turn(id, "next-card").contains("ok"));
    // No next-card follows this skip, so the answer below belongs to the third card.
    ASSERT_TRUE(turn(id, "skip-card").contains("ok"));
    ASSERT_TRUE(turn(id, "submit-answer", {{"answer", "honesty"}}).contains("ok"));
    ASSERT_TRUE(turn(id, "next-card").contains("ok"));
    ASSERT_TRUE(turn(id, "skip-card").contains("ok"));
    // The last card skipped stays in place until the deck is closed.
    auto last = turn(id, "skip-card")["ok"];
    EXPECT_EQ(last["uiState"]["promptIndex"], 4);
    EXPECT_EQ(last["uiState"]["phase"], "feedback");
    // Cards 1, 3 and 4 were skipped. The last skip has no card to move to, so it keeps index 4 and
    // enters the feedback phase, from which next-card closes the deck.
    EXPECT_EQ(last["uiState"]["skipped"], 3);
    auto done = turn(id, "next-card")["ok"];
    EXPECT_EQ(done["session"]["status"], "completed");
    // The opener picks up the latest answer only, while the summary joins both answers in the
    // order they were given.
    EXPECT_EQ(done["assistantFeedback"]["text"],
              "Zudiz is still carrying what you said about `honesty`. Want to stay near that "
              "thread for a minute?");
    EXPECT_EQ(done["memoryCandidates"][0]["payload"]["summary"],
              "Closer Cards session: the user shared about long walks after work and honesty.");
    EXPECT_EQ(done["memoryCandidates"][0]["payload"]["preferences"][0]["strength"], 0.62);
    // Eight turns were sent; the one that completes the game is not logged as a turn.
    EXPECT_EQ(events("turn"), "7");
}

// Plays the shared path cold, cord, card, ward, warm. The companion answers each good move with
// the next word, so two moves by the player finish the ladder.
TEST_F(GameSessions, WordLadderShortestPath) {
    const std::string id = started("word-ladder");
    // The word is trimmed and lowered before it is checked, so padded capitals count as cord. By
    // the time the response returns, the companion has already moved on to card.
    auto first = turn(id, "submit-move", {{"word", " CORD "}})["ok"];
    EXPECT_EQ(first["uiState"]["currentWord"], "card");
    EXPECT_EQ(first["uiState"]["history"], (json{"cold", "cord", "card"}));
    EXPECT_EQ(first["uiState"]["status"], "Zudiz moved to CARD.");
    EXPECT_EQ(
        first["assistantFeedback"],
        (json{{"text",
               "I moved us to CARD. Your turn again. Keep the move clean and the puzzle stays "
               "readable."},
              {"source", "limited"},
              {"latencyMs", nullptr}}));
    // Ward leaves one step, which the companion takes to reach warm. The summary counts the steps
    // of both sides, hence 4 moves.
    auto done = turn(id, "submit-move", {{"word", "ward"}})["ok"];
    EXPECT_EQ(done["session"]["status"], "completed");
    EXPECT_EQ(done["uiState"]["completed"], true);
    EXPECT_EQ(done["memoryCandidates"][0]["payload"]["summary"],
              "Word Ladder Relay: the user and companion moved from cold to warm in 4 moves.");
    EXPECT_EQ(done["assistantFeedback"]["text"],
              "Zudiz is still carrying that quick co-op puzzle energy. Want another fast "
              "challenge or regular chat?");
    EXPECT_EQ(events("turn"), "1");
    // A completed session still takes turns: off the path and back to the target again.
    auto off = turn(id, "submit-move", {{"word", "worm"}})["ok"];
    // Worm differs from warm by one letter and belongs to the puzzle's extra words, so the move is
    // accepted even though it is not on the path.
    EXPECT_EQ(off["uiState"]["status"], "That move is legal, but it leaves the shared path.");
    EXPECT_EQ(turn(id, "use-hint")["ok"]["uiState"]["status"], "Hint: try moving toward CORD.");
    EXPECT_EQ(turn(id, "submit-move", {{"word", "warm"}})["ok"]["session"]["status"], "completed");
}

// Checks moves that are answered with advice instead of an error: the word stays put, but the turn
// is still saved.
TEST_F(GameSessions, WordLadderMovesThatStayPut) {
    const std::string id = started("word-ladder");
    struct Case {
        std::string word, status;
    };
    // The second word is CÖLD in UTF-8, four letters but five bytes, and is treated as unknown.
    // Card changes two letters of cold (o to a, l to r), and cold changes none; both get the same
    // message because exactly one letter must change.
    const Case cases[] = {
        {"colder", "That word is not in this puzzle set yet."},
        {"C\xc3\x96LD", "That word is not in this puzzle set yet."},
        {"card", "Only one letter can change per move."},
        {"cold", "Only one letter can change per move."},
    };
    // One session serves all the cases because none of them moves the word away from cold.
    for (const auto& c : cases) {
        auto saved = turn(id, "submit-move", {{"word", c.word}})["ok"];
        EXPECT_EQ(saved["uiState"]["status"], c.status) << c.word;
        EXPECT_EQ(saved["uiState"]["currentWord"], "cold") << c.word;
        EXPECT_EQ(saved["assistantFeedback"]["text"],
                  c.status + " Stay inside the legal path and the next move will show itself.");
    }
    // Each of the four rejected words logged a turn, unlike the refusals in the next test, which
    // write nothing.
    EXPECT_EQ(events("turn"), "4");
}

// A refused action returns an error and must leave both the session row and the event log as they
// were.
TEST_F(GameSessions, RefusalsWriteNothing) {
    struct Case {
        std::string game, action;
        json payload;
        std::string error;
    };
    // White space alone counts as empty, and a number in place of text is treated the same way.
    // Action names are matched with their case, so Use-Hint is unknown.
    const Case cases[] = {
        {"closer-cards", "submit-answer", {{"answer", " \n "}}, "Answer cannot be empty."},
        {"closer-cards", "submit-answer", {{"answer", 5}}, "Answer cannot be empty."},
        {"closer-cards", "flip", nullptr, "Unsupported action for Closer Cards."},
        {"trivia-trail", "submit-answer", nullptr, "Pick an answer first."},
        {"trivia-trail", "next-question", nullptr, "Answer the current question before moving on."},
        {"trivia-trail", "Use-Hint", nullptr, "Unsupported action for Trivia Trail."},
        {"word-ladder", "submit-move", {{"word", "  "}}, "Enter a four-letter word."},
        {"word-ladder", "jump", nullptr, "Unsupported action for Word Ladder Relay."},
    };
    for (const auto& c : cases) {
        const std::string id = started(c.game);
        // The row is compared as a whole, so a change to any column it returns would show, not
        // just one to the game state.
        const std::string before = row_of(id);
        const std::string turns = events("turn");
        EXPECT_EQ(turn(id, c.action, c.payload)["error"], c.error) << c.game << " " << c.action;
        EXPECT_EQ(row_of(id), before) << c.action;
        EXPECT_EQ(events("turn"), turns) << c.action;
        // Closing the session lets the next case begin its own game; otherwise a start for a
        // different game would hand back this one.
        ASSERT_TRUE(complete(id).contains("ok"));
    }
    EXPECT_EQ(turn("nope", "use-hint")["error"], "Could not load mode session");

    // Hints run out, and one question reveals one hint.
    const std::string id = started("trivia-trail");
    // Two hints are available per game. The repeat on the same question is refused without
    // spending the second, which is why the next question can still use it.
    ASSERT_TRUE(turn(id, "use-hint").contains("ok"));
    EXPECT_EQ(turn(id, "use-hint")["error"], "No hint available for this question.");
    ASSERT_TRUE(turn(id, "submit-answer", {{"answer", "jupiter"}}).contains("ok"));
    ASSERT_TRUE(turn(id, "next-question").contains("ok"));
    ASSERT_TRUE(turn(id, "use-hint").contains("ok"));
    ASSERT_TRUE(turn(id, "submit-answer", {{"answer", "6"}}).contains("ok"));
    ASSERT_TRUE(turn(id, "next-question").contains("ok"));
    // The third question has not shown a hint yet, so this refusal comes from having none left;
    // the message is the same as for a repeat.
    EXPECT_EQ(turn(id, "use-hint")["error"], "No hint available for this question.");
}

// Closing early is allowed and repeatable, and a state that cannot be read stops the close before
// anything is written.
TEST_F(GameSessions, CompleteClosesOnceAndLeavesBrokenStatesAlone) {
    const std::string id = started("closer-cards");
    // No card was answered, so the summary falls back to its general wording and the trust change
    // is zero.
    auto closed = complete(id)["ok"];
    EXPECT_EQ(closed["session"]["status"], "completed");
    EXPECT_EQ(
        closed["assistantFeedback"],
        (json{{"text", "Closer Cards session: the user kept the session light and exploratory."},
              {"source", "limited"},
              {"latencyMs", nullptr}}));
    EXPECT_EQ(closed["memoryCandidates"][0]["payload"]["trustDelta"], 0.0);
    const std::string after = row_of(id);
    // Closing again returns an equal response and does not touch the row, so a repeated request is
    // harmless.
    EXPECT_EQ(complete(id)["ok"], closed);
    EXPECT_EQ(row_of(id), after);
    EXPECT_EQ(events("turn"), "0");
    EXPECT_EQ(complete("nope")["error"], "Could not load mode session");

    // A lesson's session is read as a Word Ladder game and left untouched.
    testing::exec_ok(db,
                     "INSERT INTO mode_sessions (id, mode, mode_key, title, session_state_json) "
                     "VALUES ('lesson', 'learn', 'a1-01', 'Greetings', '{\"step\":\"teach\"}')");
    // The stored object is valid JSON without the field a ladder needs. Column 16 is its closing
    // brace, where the reader learns that the field is absent.
    EXPECT_EQ(complete("lesson")["error"], "missing field `currentWord` at line 1 column 16");
    EXPECT_EQ(turn("lesson", "use-hint")["error"],
              "missing field `currentWord` at line 1 column 16");
    EXPECT_EQ(call("resume_game_session", {{"request", {{"sessionId", "lesson"}}}})["error"],
              "missing field `currentWord` at line 1 column 16");
    // The error comes before the status is changed, so the lesson stays open.
    EXPECT_EQ(count("SELECT status FROM mode_sessions WHERE id = 'lesson'"), "in_progress");

    const std::string broken = started("trivia-trail");
    // Cuts the JSON off after its first colon, 17 characters in. This gives a syntax error at
    // column 17, in contrast to the lesson's well-formed state with a missing field.
    testing::exec_ok(db,
                     "UPDATE mode_sessions SET session_state_json = '{\"questionIndex\":' "
                     "WHERE id = '" +
                         broken + "'");
    EXPECT_EQ(complete(broken)["error"], "EOF while parsing a value at line 1 column 17");
    EXPECT_EQ(count("SELECT status FROM mode_sessions WHERE id = '" + broken + "'"), "in_progress");
}

// Joins the two halves of the hand-off: closing a game offers a candidate, and a separate command
// turns it into memory.
TEST_F(GameSessions, HandOffPayloadIsASessionMemoryRequest) {
    // The back end stores no memory for a game; the page hands the candidate to memory itself.
    const std::string id = started("closer-cards");
    ASSERT_TRUE(turn(id, "submit-answer", {{"answer", "baking bread at dawn"}}).contains("ok"));
    auto closed = complete(id)["ok"];
    EXPECT_EQ(count("SELECT COUNT(*) FROM episodes"), "0");
    // The opener is kept with the session row, although no episode has been written at this point.
    EXPECT_EQ(count("SELECT handoff_opener FROM mode_sessions"),
              "Zudiz is still carrying what you said about `baking bread at dawn`. Want to stay "
              "near that thread for a minute?");
    // The payload is passed on unchanged, so its field names must stay in step with what
    // record_session_memory accepts.
    const json payload = closed["memoryCandidates"][0]["payload"];
    auto recorded = call("record_session_memory", {{"request", payload}});
    ASSERT_TRUE(recorded.contains("ok")) << recorded;
    EXPECT_EQ(count("SELECT summary FROM episodes"),
              "Closer Cards session: the user shared about baking bread at dawn.");
    // The answer to the first card ends up as a fact under its own key, besides being mentioned in
    // the episode summary.
    EXPECT_EQ(count("SELECT fact_value FROM semantic_facts WHERE fact_key = 'joy_source'"),
              "baking bread at dawn");
}

// A turn saves the new state and its event together, so a failure of the first must leave no trace
// of the second.
TEST_F(GameSessions, AFailedSaveKeepsNeitherStateNorEvent) {
    const std::string id = started("word-ladder");
    const std::string before = row_of(id);
    // The trigger makes any update of a session row fail while inserts still work. ABORT undoes
    // only the failing statement, so an event committed separately beforehand would survive and be
    // counted below.
    testing::exec_ok(db,
                     "CREATE TRIGGER refuse_save BEFORE UPDATE ON mode_sessions "
                     "BEGIN SELECT RAISE(ABORT, 'save refused'); END");
    // The database's own message is passed through as the error text.
    EXPECT_EQ(turn(id, "use-hint")["error"], "save refused");
    EXPECT_EQ(events("turn"), "0");
    EXPECT_EQ(row_of(id), before);
}

// Starts the counters at the largest signed 64-bit value, where a plain increment would overflow,
// which is undefined in C++.
TEST_F(GameSessions, CountersSaturateAtTheirLimits) {
    const std::string id = started("trivia-trail");
    testing::exec_ok(db,
                     "UPDATE mode_sessions SET session_state_json = '{\"questionIndex\":0,"
                     "\"phase\":\"question\",\"score\":9223372036854775807,\"streak\":"
                     "9223372036854775807,\"hintTokens\":1,\"usedHints\":9223372036854775807,"
                     "\"answers\":[]}' WHERE id = '" +
                         id + "'");
    // The hint comes first because the state is still in its question phase; it uses the one
    // remaining token and tries to raise usedHints past the limit.
    ASSERT_TRUE(turn(id, "use-hint").contains("ok"));
    // A correct answer would raise both score and streak by one, so both limits are tried in a
    // single turn.
    auto answered = turn(id, "submit-answer", {{"answer", "Jupiter"}})["ok"]["uiState"];
    EXPECT_EQ(answered["score"], INT64_MAX);
    EXPECT_EQ(answered["streak"], INT64_MAX);
    EXPECT_EQ(answered["usedHints"], INT64_MAX);
    // The token count went from 1 to 0, which shows the hint was really processed while usedHints
    // stayed at its limit.
    EXPECT_EQ(answered["hintTokens"], 0);
}

}  // namespace
}  // namespace velmora::modes
