// Games with a connected model: the companion's line comes from the chat route (a local
// OpenAI-compatible server here), and the rules never wait on it for their outcome.

#include <gtest/gtest.h>

#include <future>

#include "db/settings_store.hpp"
#include "host/hosted_testing.hpp"
#include "modes/games_fixture.hpp"
#include "support/fake_http_server.hpp"

namespace velmora::modes {
namespace {

using nlohmann::json;
using testing::FakeReply;

// The doubled braces matter: they make choices an array holding one object, not an object itself,
// which is the shape of a chat completion reply.
std::string completion(const std::string& text) {
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

// Saves a local provider that points at a fake server, so each test decides what the model replies
// and can read what was sent. The companion is named Mira here, which shows up in prompts and
// fallback lines.
class LiveGames : public testing::GamesFixture {
  protected:
    void SetUp() override {
        GamesFixture::SetUp();
        model::SettingsPayload settings;
        settings.provider = "lmstudio";
        // The version prefix is part of the saved base, so requests arrive at
        // /v1/chat/completions, the path the tests register.
        settings.base_url = server.base_url() + "/v1";
        settings.model = "local-model";
        settings.companion_name = "Mira";
        // Memory is off, yet the first test still expects a stored fact in the prompt, so the
        // continuity lines do not depend on this switch.
        settings.memory_enabled = false;
        auto saved = db::save_settings(state, settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    std::string started(const std::string& game) { return start(game)["ok"]["session"]["id"]; }

    // Built with the fixture object, before SetUp runs, so its address is already known when the
    // settings are saved.
    testing::FakeHttpServer server;
};

// Follows one answer from the rules to the model and back. The reply has leading spaces, a blank
// line and a memory block; the player sees a single tidy sentence, and the same text is kept
// beside the stored answer.
TEST_F(LiveGames, AnswerGetsTheModelsLineWithItsLatency) {
    server.on("POST", "/v1/chat/completions",
              FakeReply::json(
                  completion("  That walk sounds\n\nlike a real reset. <memory>{}</memory>")));
    testing::exec_ok(db,
                     "INSERT INTO semantic_facts (id, fact_key, fact_value, category, "
                     "confidence, conflict_state) VALUES ('f1', 'pet', 'a dog', 'bio', 0.9, "
                     "'active')");
    const std::string id = started("closer-cards");
    auto answered = turn(id, "submit-answer", {{"answer", "an evening walk"}})["ok"];
    EXPECT_EQ(answered["modeStatus"], "live");
    EXPECT_EQ(answered["assistantFeedback"]["source"], "live");
    EXPECT_EQ(answered["assistantFeedback"]["text"], "That walk sounds like a real reset.");
    EXPECT_TRUE(answered["assistantFeedback"]["latencyMs"].is_number_integer());
    EXPECT_EQ(answered["uiState"]["answers"][0]["feedback"], "That walk sounds like a real reset.");

    // One answer costs one model call. The check is fatal because the next line reads the first
    // request.
    ASSERT_EQ(server.request_count(), 1u);
    const auto body = json::parse(server.requests()[0].body);
    // The mode's prompt travels as the last message. Comparing it whole pins the field order, the
    // count of earlier answers (0 on the first card) and the continuity block at the end.
    const std::string prompt = body["messages"].back()["content"];
    EXPECT_EQ(prompt,
              "You are inside Velmora's Closer Cards mode.\nCompanion name: Mira\nCard level: "
              "light\nCurrent prompt: What has been giving you real energy lately, not just "
              "filling time?\nUser answer: an evening walk\nPrior answered cards: 0\nTask: respond "
              "in 2-3 sentences. Be specific to the answer, mention concrete substance, and do not "
              "sound like a canned affirming chatbot.\n\nContinuity to keep in mind:\nFacts: pet = "
              "a dog");
    // The reply's memory block is dropped, never stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM episodes"), "0");
    EXPECT_EQ(count("SELECT mode_status FROM mode_sessions"), "live");
}

// The mode line carries its own continuity lines, so the chat engine recalls no memories for
// it: even the OpenAI provider, which would embed the newest message first, sends no embedding.
TEST_F(LiveGames, TurnRecallsNoMemoriesAndEmbedsNothing) {
    // The settings below name the public OpenAI address, so this redirect must be in place before
    // the turn for its request to reach the fake server.
    host::hosted::ScopedBase base(host::hosted::Service::openai_api, server.base_url() + "/v1");
    server.on("POST", "/v1/responses", FakeReply::json(R"({"id":"resp_1","output":[
        {"type":"message","content":[{"type":"output_text","text":"Nice one."}]}]})"));
    // The embedding route gives a usable reply, so a stray embedding call would succeed quietly;
    // only the path list at the end would reveal it.
    server.on("POST", "/v1/embeddings", FakeReply::json(R"({"data":[{"embedding":[0.5,0.5]}]})"));
    model::SettingsPayload settings;
    settings.provider = "openai";
    settings.api_key = "sk-openai";
    settings.base_url = "https://api.openai.com/v1";
    settings.model = "gpt-5";
    settings.companion_name = "Mira";
    // Replaces the local provider saved by SetUp, so this turn goes to the responses route instead
    // of chat completions.
    ASSERT_TRUE(db::save_settings(state, settings).has_value());
    testing::exec_ok(db,
                     "INSERT INTO semantic_facts (id, fact_key, fact_value, category, "
                     "confidence, conflict_state) VALUES ('f1', 'pet', 'a dog', 'bio', 0.9, "
                     "'active')");
    const std::string id = started("closer-cards");
    auto answered = turn(id, "submit-answer", {{"answer", "an evening walk"}})["ok"];
    EXPECT_EQ(answered["assistantFeedback"]["text"], "Nice one.");
    EXPECT_EQ(answered["assistantFeedback"]["source"], "live");
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    // Comparing the whole ordered list catches an extra, repeated or misdirected request, not just
    // a missing one.
    EXPECT_EQ(paths, (std::vector<std::string>{"/v1/responses"}));
}

TEST_F(LiveGames, ServerErrorFallsBackToTheLimitedLine) {
    server.on("POST", "/v1/chat/completions", FakeReply::json(R"({"error":"down"})", 500));
    const std::string id = started("trivia-trail");
    auto answered = turn(id, "submit-answer", {{"answer", "Saturn"}})["ok"];
    // The mode stays live because a provider is connected; only the source of this one line drops
    // to limited, and its latency is null.
    EXPECT_EQ(answered["modeStatus"], "live");
    EXPECT_EQ(answered["assistantFeedback"],
              (json{{"text",
                     "Mira: not this time. The answer was Jupiter, and the important part is why: "
                     "Jupiter's Great Red Spot is a long-lived storm larger than Earth."},
                    {"source", "limited"},
                    {"latencyMs", nullptr}}));
    EXPECT_EQ(answered["uiState"]["score"], 0);
    const auto body = json::parse(server.requests()[0].body);
    const std::string prompt = body["messages"].back()["content"];
    // The verdict is settled by the rules and handed to the model as a fact, so the failed call
    // leaves the score at 0 just as a good reply would.
    EXPECT_TRUE(
        prompt.ends_with("Correct: false\nHint used: false\nTask: respond in 2-3 "
                         "sentences. Explain why the answer is right or wrong without "
                         "changing the score."))
        << prompt;
    // Word Ladder never asks the model.
    ASSERT_TRUE(complete(id).contains("ok"));
    // This start depends on the trivia session having been closed just above, since an open game
    // would be returned in place of the new one.
    const std::string ladder = started("word-ladder");
    auto moved = turn(ladder, "submit-move", {{"word", "cord"}})["ok"];
    EXPECT_EQ(moved["assistantFeedback"]["source"], "live");
    // The count is still 1 from the trivia answer, so the ladder line is marked live without a
    // request, and the failed call was not retried.
    EXPECT_EQ(server.request_count(), 1u);
}

// Holds the first turn inside its model call while a second one is sent for the same session. If a
// turn saved the state it had read before the call, one answer would overwrite the other.
TEST_F(LiveGames, OverlappingSubmitsOnOneSessionBothCount) {
    auto gate = std::make_shared<testing::ReplyGate>();
    FakeReply held = FakeReply::json(completion("Noted."));
    held.gate = gate;
    server.on("POST", "/v1/chat/completions", held);
    const std::string id = started("closer-cards");
    auto submit = [&](const std::string& answer) {
        // The thread gets its own copies of the id and the answer, because the answer parameter
        // refers to a temporary that is gone once submit returns.
        return std::async(std::launch::async, [this, id, answer] {
            return turn(id, "submit-answer", {{"answer", answer}});
        });
    };
    auto first = submit("first answer here");
    // Waiting until the first request reaches the server fixes which turn is ahead; without it the
    // order of the stored answers would be left to thread scheduling.
    gate->wait_reached();
    auto second = submit("second answer here");
    // The gate must open before either result is collected, because the first turn cannot finish
    // with a model line while its reply is held.
    gate->release();
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a.contains("ok")) << a;
    ASSERT_TRUE(b.contains("ok")) << b;
    // Reads the saved row, not the two responses, since each response could look right on its own
    // while the row had lost an answer.
    const auto stored = json::parse(count("SELECT session_state_json FROM mode_sessions"));
    ASSERT_EQ(stored["answers"].size(), 2u);
    EXPECT_EQ(stored["answers"][0]["answer"], "first answer here");
    EXPECT_EQ(stored["answers"][1]["answer"], "second answer here");
    EXPECT_EQ(count("SELECT COUNT(*) FROM mode_events WHERE event_type = 'turn'"), "2");
}

}  // namespace
}  // namespace velmora::modes
