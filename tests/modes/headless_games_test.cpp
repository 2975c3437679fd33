// Scripted games through the real binary: each transcript of requests and answers is compared
// with a golden file (session ids and times replaced by placeholders).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/golden_json.hpp"
#include "support/headless.hpp"

namespace velmora {
namespace {

// Answers keep their key order here: the golden files pin it.
using ordered = nlohmann::ordered_json;

using testing::golden_normalised;

// One request per run of the binary, as the page waits for each answer before its next call.
ordered ask(testing::HeadlessApp& app, const ordered& request) {
    // Each call starts the binary anew, so a session opened by one request must be found again by
    // a later run of the same app object.
    auto run = app.run({request.dump()});
    EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
    std::istringstream out(run.process.out);
    for (std::string line; std::getline(out, line);) {
        // Passing false turns parse exceptions off, so a line of output that is not JSON gives a
        // discarded value. That is no object, and the scan moves on to the next line.
        auto parsed = ordered::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.contains("id") && parsed["id"] == request["id"]) {
            return parsed;
        }
    }
    ADD_FAILURE() << "no answer to " << request.dump();
    // ADD_FAILURE marks the test failed but does not leave the function, so a JSON null stands in
    // for the answer.
    return nullptr;
}

// Starts `game`, plays `turns` ({action, payload} each) and ends with the dashboard.
ordered play(const std::string& game, const std::vector<std::pair<std::string, ordered>>& turns,
             bool complete_at_end = false) {
    testing::HeadlessApp app;
    int id = 1;
    ordered transcript = ordered::array();
    // Sends one command and appends a request/answer pair to the transcript. The raw answer goes
    // back to the caller, because the recorded copy has been normalised and no longer holds the
    // real session id.
    auto step = [&](const std::string& command, ordered args) {
        ordered request{{"id", id++}, {"cmd", command}, {"args", std::move(args)}};
        ordered answer = ask(app, request);
        // The running number serves only to match the answer to its request, so it is dropped
        // before the request is recorded.
        request.erase("id");
        transcript.push_back(
            {{"request", golden_normalised(request)}, {"answer", golden_normalised(answer)}});
        return answer;
    };
    const auto started = step("start_game_session", {{"request", {{"gameId", game}}}});
    EXPECT_TRUE(started["ok"].get<bool>()) << started.dump();
    const std::string session = started["result"]["session"]["id"];
    for (const auto& [action, payload] : turns) {
        step("submit_game_turn",
             {{"request", {{"sessionId", session}, {"action", action}, {"payload", payload}}}});
    }
    // Completion comes after the last turn and before the dashboard, so the dashboard shows the
    // game as already closed.
    if (complete_at_end) step("complete_game_session", {{"request", {{"sessionId", session}}}});
    step("get_games_dashboard", ordered::object());
    return transcript;
}

// Compares the whole transcript as text, so key order and indentation count too. A golden file
// that cannot be opened reads as empty text and fails the comparison, since the transcript always
// ends in a newline.
void expect_golden(const std::string& name, const ordered& transcript) {
    const std::string path = std::string(VELMORA_SOURCE_DIR) + "/tests/modes/golden/" + name;
    const std::string text = transcript.dump(2) + "\n";
    if (std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr) {
        // The temporary stream is closed at the end of this statement, so the read below sees the
        // new file. An update run therefore compares the transcript with itself.
        std::ofstream(path, std::ios::binary) << text;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << name;
}

// No completion command is sent here, so the golden file shows what the two moves alone do to the
// session.
TEST(HeadlessGames, WordLadderAlongTheShortestPath) {
    expect_golden("word_ladder_shortest.json",
                  play("word-ladder",
                       {{"submit-move", {{"word", "cord"}}}, {"submit-move", {{"word", "ward"}}}}));
}

// Five answers, each followed by next-question, make ten turns. With the start and the dashboard
// the transcript holds twelve entries.
TEST(HeadlessGames, TriviaFiveOfFiveWithoutHints) {
    std::vector<std::pair<std::string, ordered>> turns;
    for (const std::string answer : {"Jupiter", "6", "High pump pressure", "Plot", "Maple"}) {
        turns.push_back({"submit-answer", {{"answer", answer}}});
        turns.push_back({"next-question", nullptr});
    }
    expect_golden("trivia_five_of_five.json", play("trivia-trail", turns));
}

// Hints are used on the first two questions. "Saturn" and "No pressure" differ from the answers in
// the five-of-five script while the other three match it, which gives three of five.
TEST(HeadlessGames, TriviaThreeOfFiveWithTwoHints) {
    expect_golden("trivia_three_with_hints.json",
                  play("trivia-trail", {{"use-hint", nullptr},
                                        {"submit-answer", {{"answer", "Saturn"}}},
                                        {"next-question", nullptr},
                                        {"use-hint", nullptr},
                                        {"submit-answer", {{"answer", "6"}}},
                                        {"next-question", nullptr},
                                        {"submit-answer", {{"answer", "No pressure"}}},
                                        {"next-question", nullptr},
                                        {"submit-answer", {{"answer", "Plot"}}},
                                        {"next-question", nullptr},
                                        {"submit-answer", {{"answer", "Maple"}}},
                                        {"next-question", nullptr}}));
}

// "my time" and the empty answer are both submitted before the next card is asked for, so the
// script covers a second submission on one card. It ends with an explicit completion.
TEST(HeadlessGames, CloserCardsWithAnswersAndSkips) {
    expect_golden("closer_cards_answers_skips.json",
                  play("closer-cards",
                       {{"submit-answer", {{"answer", "Cooking for friends on Sundays"}}},
                        {"next-card", nullptr},
                        {"skip-card", nullptr},
                        {"submit-answer", {{"answer", "my time"}}},
                        {"submit-answer", {{"answer", ""}}},
                        {"next-card", nullptr},
                        {"submit-answer", {{"answer", "When someone remembers a small detail"}}},
                        {"next-card", nullptr},
                        {"skip-card", nullptr}},
                       true));
}

}  // namespace
}  // namespace velmora
