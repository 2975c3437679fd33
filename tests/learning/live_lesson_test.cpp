// A lesson with a connected model (a local OpenAI-compatible server): only the tutor's two
// actions ask it, graded steps never wait for it, and a failed call falls back to the fixed line.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "db/settings_store.hpp"
#include "host/hosted_testing.hpp"
#include "learning/course_fixture.hpp"
#include "learning/lesson_start.hpp"
#include "learning/turn_engine.hpp"
#include "support/fake_http_server.hpp"

namespace velmora::learning {
namespace {

using json::Json;
using testing::FakeReply;

// Runs lesson turns against a fake HTTP server that stands in for the model, so a test decides the
// reply, its failure or its delay and then reads which requests were sent. SetUp saves settings
// that point at the server and opens one lesson, whose session id the turns share. Help questions
// and production answers reach the server; the guided answers are graded without it. The last two
// tests hold a reply at a gate and run other turns on threads of their own meanwhile, so the
// request must have arrived before those turns start, and the gate must open before any result of
// the held turn is read.
std::string completion(const std::string& text) {
    return Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

class LiveLesson : public testing::CourseFixture {
  protected:
    // The settings are saved before the lesson starts, because the source of the opening line
    // depends on them: it must be "live" here. The start itself sends nothing to the server, so
    // tests can set their replies afterwards.
    void SetUp() override {
        CourseFixture::SetUp();
        model::SettingsPayload settings;
        settings.provider = "lmstudio";
        settings.base_url = server.base_url() + "/v1";
        settings.model = "local-model";
        settings.companion_name = "Mira";
        settings.memory_enabled = false;
        auto saved = db::save_settings(state, settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
        auto started = start_learning_session(state, {"es-a1-1"}, clock);
        ASSERT_TRUE(started.has_value()) << started.error();
        session = started->session->id;
        EXPECT_EQ(started->assistant_feedback->source, "live");
    }
    // Acts on the session opened in SetUp. The concurrent tests call it from several threads at
    // once, over the same `state`, `app` and `clock`.
    Json turn(const std::string& action, Json payload) {
        auto out = submit_learning_turn(core::WorkerThread{}, state, app,
                                        {session, action, std::move(payload)}, clock);
        if (!out) return Json{{"error", out.error().message()}};
        return Json::parse(json::dump(json::encode(*out)));
    }

    testing::FakeHttpServer server;
    std::string session;
};

// The tutor's line carries its own continuity lines, so the chat engine recalls no memories for
// it: even the OpenAI provider, which would embed the newest message first, sends no embedding.
TEST_F(LiveLesson, TutorRecallsNoMemoriesAndEmbedsNothing) {
    // While this is in scope, requests meant for the OpenAI service go to the fake server, so the
    // settings below can keep the public base URL.
    host::hosted::ScopedBase base(host::hosted::Service::openai_api, server.base_url() + "/v1");
    server.on("POST", "/v1/responses", FakeReply::json(R"({"id":"resp_1","output":[
        {"type":"message","content":[{"type":"output_text","text":"Try me llamo."}]}]})"));
    // Embeddings get a good reply on purpose: a request for one would succeed and show up in the
    // list of paths.
    server.on("POST", "/v1/embeddings", FakeReply::json(R"({"data":[{"embedding":[0.5,0.5]}]})"));
    // These settings replace the ones from SetUp and leave `memory_enabled` at its default, where
    // SetUp turns it off.
    model::SettingsPayload settings;
    settings.provider = "openai";
    settings.api_key = "sk-openai";
    settings.base_url = "https://api.openai.com/v1";
    settings.model = "gpt-5";
    settings.companion_name = "Mira";
    ASSERT_TRUE(db::save_settings(state, settings).has_value());
    const Json coached = turn("submit-production", {{"answer", "Hola, soy Ana"}});
    EXPECT_EQ(coached["assistantFeedback"]["text"], "Try me llamo.") << coached.dump();
    EXPECT_EQ(coached["assistantFeedback"]["source"], "live");
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    // The whole list is compared, so one extra request of any kind fails the test.
    EXPECT_EQ(paths, (std::vector<std::string>{"/v1/responses"}));
}

TEST_F(LiveLesson, ProductionIsCoachedByTheModel) {
    // The reply has outer blanks and a line break inside; the learner must get it trimmed and on
    // one line.
    server.on("POST", "/v1/chat/completions",
              FakeReply::json(completion("  Nice start!\n Try `me llamo Ana`. ")));
    // A graded answer is marked "live" because a model is connected, not because one was asked:
    // the latency is null and the server has seen no request.
    const Json graded = turn("submit-guided", {{"answer", "soy"}});
    EXPECT_EQ(graded["assistantFeedback"]["source"], "live");
    EXPECT_TRUE(graded["assistantFeedback"]["latencyMs"].is_null());
    EXPECT_EQ(server.request_count(), 0u);

    const Json coached = turn("submit-production", {{"answer", "  Hola, soy Ana "}});
    EXPECT_EQ(coached["assistantFeedback"]["text"], "Nice start! Try `me llamo Ana`.");
    EXPECT_EQ(coached["assistantFeedback"]["source"], "live");
    // A latency is given only when the model was really called, unlike the graded turn above.
    EXPECT_TRUE(coached["assistantFeedback"]["latencyMs"].is_number_integer());
    EXPECT_EQ(coached["uiState"]["lastFeedback"], "Nice start! Try `me llamo Ana`.");
    EXPECT_EQ(coached["uiState"]["step"], "recap");
    ASSERT_EQ(server.request_count(), 1u);
    // The coaching prompt is the newest message. It quotes the learner's sentence trimmed, next to
    // the lesson's goal, structure and reference sentence.
    const auto body = Json::parse(server.requests()[0].body);
    EXPECT_EQ(body["messages"].back()["content"],
              "You are coaching a beginner Spanish learner inside Velmora.\nCompanion name: "
              "Mira\nLesson title: Hola, me llamo...\nLesson goal: Introduce yourself with one "
              "clean, usable sentence.\nTarget structure: ser + name / me llamo\nReference "
              "sentence: Hola, me llamo Ana.\nUser sentence: Hola, soy Ana\nTask: give 2-3 "
              "sentences max. First validate the attempt briefly, then give the most natural "
              "correction in Spanish, then one short English reason. Keep it calm and specific.");
}

TEST_F(LiveLesson, AFailedTutorCallGivesTheFixedLine) {
    // A 500 must not surface as an error. The learner gets the fixed line with source "limited"
    // and no latency, while the mode itself still reads "live", and the call is not repeated.
    server.on("POST", "/v1/chat/completions", FakeReply::json(R"({"error":"down"})", 500));
    const Json helped = turn("ask-help", {{"question", " why soy? "}});
    EXPECT_EQ(helped["assistantFeedback"],
              (Json{{"text",
                     "That's a great question! Try looking at the examples above — they show the "
                     "pattern you need."},
                    {"source", "limited"},
                    {"latencyMs", nullptr}}));
    EXPECT_EQ(helped["modeStatus"], "live");
    ASSERT_EQ(server.request_count(), 1u);
    // The question goes out trimmed, together with the lesson's grammar focus and the step the
    // learner is on.
    const auto body = Json::parse(server.requests()[0].body);
    EXPECT_EQ(body["messages"].back()["content"],
              "You are a Spanish language tutor named Mira. The student is on lesson 'Hola, me "
              "llamo...' (grammar focus: ser + name / me llamo). Current step: teach. They "
              "asked: \"why soy?\"\nGive a brief, helpful answer (2-3 sentences max). Use Spanish "
              "examples with English translations when useful. Keep it encouraging and simple. "
              "Do NOT prefix your response with your name.");
}

// A help question the tutor takes long over holds nothing back: an answer, a continue and a
// leave go through meanwhile, and the reply, when it comes, lands on the state as it then is.
TEST_F(LiveLesson, ASlowTutorLocksNothing) {
    FakeReply held = FakeReply::json(completion("Use soy for who you are."));
    // The gate is shared through a pointer and set before the reply is registered, so the test can
    // open it later through its own copy.
    held.gate = std::make_shared<testing::ReplyGate>();
    server.on("POST", "/v1/chat/completions", held);
    // A help turn returns only once the reply has come, so it needs its own thread while the gate
    // is shut.
    auto helped = std::async(std::launch::async,
                             [&] { return turn("ask-help", {{"question", "why soy?"}}); });
    // Waits until the request is at the server. Without this the other turns might run before the
    // help turn had begun, and the test would prove nothing.
    held.gate->wait_reached();
    // Only a hang is caught here: an unheld turn takes milliseconds.
    auto answered = std::async(std::launch::async, [&] {
        const Json moved = turn("continue", Json::object());
        const Json graded = turn("submit-guided", {{"answer", "soy"}});
        return std::pair{moved, graded};
    });
    const bool went_through = answered.wait_for(std::chrono::seconds(60)) ==
                              std::future_status::ready;
    // The gate opens before the assertion, whatever the wait gave. A failed ASSERT leaves the
    // function, and the destructor of a future from std::async waits for its thread, so a shut
    // gate would turn the failure into a hang.
    held.gate->release();
    ASSERT_TRUE(went_through) << "the answer waited for the tutor";
    const auto [moved, graded] = answered.get();
    EXPECT_EQ(moved["uiState"]["step"], "listening") << moved.dump();
    EXPECT_EQ(graded["uiState"]["step"], "comprehension") << graded.dump();

    const Json reply = helped.get();
    EXPECT_EQ(reply["assistantFeedback"]["text"], "Use soy for who you are.") << reply.dump();
    // The question was asked at teach with nothing answered yet, but the reply shows comprehension
    // and 1 correct: the tutor's line is added to the current state, not to the one the question
    // started from.
    EXPECT_EQ(reply["uiState"]["step"], "comprehension");
    EXPECT_EQ(reply["uiState"]["correctCount"], 1);
    EXPECT_EQ(reply["uiState"]["lastFeedback"], "Use soy for who you are.");
    // Going on from comprehension to production shows that the late reply did not store the old
    // step again.
    const Json resumed = turn("continue", Json::object());
    EXPECT_EQ(resumed["uiState"]["step"], "production") << resumed.dump();
}

// A lesson left while the tutor thinks stays left: the late reply is refused, not saved.
TEST_F(LiveLesson, AReplyAfterLeavingIsNotSaved) {
    FakeReply held = FakeReply::json(completion("Late."));
    held.gate = std::make_shared<testing::ReplyGate>();
    server.on("POST", "/v1/chat/completions", held);
    auto helped = std::async(std::launch::async,
                             [&] { return turn("ask-help", {{"question", "why soy?"}}); });
    held.gate->wait_reached();
    // Leaving runs on its own thread with a time limit, so a lock held during the tutor's call
    // fails the test instead of hanging it.
    auto left = std::async(std::launch::async, [&] { return turn("leave-session", Json::object()); });
    const bool went_through = left.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    held.gate->release();
    ASSERT_TRUE(went_through) << "leaving waited for the tutor";
    EXPECT_EQ(left.get()["uiState"]["kind"], "learning-dashboard");
    // By the time the reply comes the session is abandoned, so the help turn ends in a refusal and
    // the stored status stays as leaving set it.
    EXPECT_EQ(helped.get()["error"], "This lesson session has already ended.");
    EXPECT_EQ(text("SELECT status FROM mode_sessions WHERE id = '" + session + "'"), "abandoned");
}

}  // namespace
}  // namespace velmora::learning
