// Whole chat turns through the dispatcher: the reply's memory block is stored (with vectors
// for the provider "openai") and the next turn's system prompt ranks and holds it.

#include <gtest/gtest.h>

#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "host/hosted_testing.hpp"
#include "memory/vector_cache.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_secret_store.hpp"
#include "support/storage_db.hpp"

namespace velmora::memory {
namespace {

using nlohmann::json;
using testing::FakeReply;

// Both providers' replies carry this block between memory tags. Its confidence of 0.9 comes back
// in the next prompt as 90%, and the summary comes back word for word.
constexpr std::string_view block =
    R"({"episode":{"store":true,"summary":"Sam got the nursing job","importance":90},)"
    R"("facts":[{"key":"job","value":"nurse","category":"work","confidence":0.9}]})";

// The nested braces decide the shape: a list of pairs that start with a string becomes a JSON
// object, and one more pair of braces around it makes an array of one. Dropping a level would turn
// output or content into an object.
std::string responses_reply(std::string_view text) {
    return json{{"id", "resp_1"},
                {"output",
                 {{{"type", "message"},
                   {"content", {{{"type", "output_text"}, {"text", std::string(text)}}}}}}}}
        .dump();
}

std::string completion_reply(std::string_view text) {
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

class MemoryTurns : public testing::StorageDb {
  protected:
    // The base class goes first because db_path() is needed below. The vector cache lives outside
    // the fixture, so it is emptied before and after each test. Every embedding request gets the
    // same vector, so a stored memory and a later query match fully.
    void SetUp() override {
        StorageDb::SetUp();
        clear_vector_cache();
        m_harness.states.manage({db_path()});
        m_server.on("POST", "/v1/embeddings",
                    FakeReply::json(R"({"data":[{"embedding":[1.0,0.0,0.0]}]})"));
    }
    void TearDown() override { clear_vector_cache(); }

    // Takes the settings by value so that it can set the name, which the prompt's heading for
    // facts then shows.
    void save(model::SettingsPayload settings) {
        settings.user_name = "Sam";
        auto saved = db::save_settings(db::testing_hook::opener_at(db_path()), settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    // Runs one turn in conversation c1 and returns only when the runtime is idle. Without that
    // wait, row counts and request counts taken afterwards would race with the background work.
    void send(std::string_view content) {
        auto answer = m_harness.call("send_message", json{{"request",
                                                           {{"conversationId", "c1"},
                                                            {"content", content},
                                                            {"attachmentIds", json::array()},
                                                            {"thinkingLevel", "off"}}}});
        ASSERT_TRUE(answer && answer->ok) << (answer ? answer->body : "no command");
        m_harness.runtime.wait_idle();  // the memory task
    }
    // The system prompt of the last model request.
    std::string last_prompt(std::string_view path) {
        // Each match overwrites the one before, so the newest request on the path wins. With no
        // match the prompt stays empty, and a search for expected text then fails. The two APIs
        // keep the system prompt in different places, hence the choice by path.
        std::string prompt;
        for (const auto& request : m_server.requests()) {
            if (request.path != path) continue;
            const auto body = json::parse(request.body);
            prompt = path == "/v1/responses" ? body["input"][0]["content"][0]["text"]
                                             : body["messages"][0]["content"];
        }
        return prompt;
    }
    std::size_t requests_to(std::string_view path) {
        std::size_t n = 0;
        for (const auto& request : m_server.requests()) n += request.path == path;
        return n;
    }
    // The count comes back as text, which is why the tests compare it with "1" and not with a
    // number.
    std::string count(std::string_view table) {
        return testing::query_text(conn(), "SELECT COUNT(*) FROM " + std::string(table));
    }

    testing::ScopedMemorySecretStore m_secrets;
    testing::FakeHttpServer m_server;
    // Members are built in the order of declaration, and this one reads the address of m_server,
    // so it must stay below it. Destruction runs backwards, so the harness is gone before the
    // server it talks to.
    host::hosted::ScopedBase m_base{host::hosted::Service::openai_api, m_server.base_url() + "/v1"};
    testing::DispatchHarness m_harness;
};

TEST_F(MemoryTurns, OpenAiStoresVectorsAndRanksThemNextTurn) {
    model::SettingsPayload settings;
    settings.provider = "openai";
    settings.api_key = "sk-mem";
    settings.model = "gpt-5.4";
    save(settings);
    m_server.on("POST", "/v1/responses",
                FakeReply::json(responses_reply("Congratulations! <memory>" + std::string(block) +
                                                "</memory>")));
    send("I got the job!");
    EXPECT_EQ(count("episodes"), "1");
    EXPECT_EQ(count("semantic_facts"), "1");
    // Sorting by type fixes the order of the two rows, whichever was written first.
    EXPECT_EQ(testing::query_column(conn(),
                                    "SELECT source_type || ':' || embedding_json FROM "
                                    "memory_vectors ORDER BY source_type"),
              (std::vector<std::string>{"episode:[1.0,0.0,0.0]", "semantic_fact:[1.0,0.0,0.0]"}));
    // The user's message, the episode and the fact were embedded.
    EXPECT_EQ(requests_to("/v1/embeddings"), 3u);

    // This reply has no memory block. The checks below read the request of the second turn, so
    // what they find was stored by the first.
    m_server.on("POST", "/v1/responses", FakeReply::json(responses_reply("Of course.")));
    send("Do you remember my news?");
    const std::string prompt = last_prompt("/v1/responses");
    EXPECT_NE(prompt.find("\nWhat you know about Sam:\n- (90% confidence) job: nurse\n"),
              std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("\nMemories worth referencing:\n- Sam got the nursing job\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("=== MEMORY ==="), std::string::npos);
}

TEST_F(MemoryTurns, CompatibleProviderStoresWithoutVectorsAndRanksPlainly) {
    model::SettingsPayload settings;
    settings.provider = "lmstudio";
    // The provider is reached through the address in the settings, so the chat requests land on
    // the same fake server and can be counted there.
    settings.base_url = m_server.base_url() + "/v1";
    settings.model = "local";
    save(settings);
    m_server.on(
        "POST", "/v1/chat/completions",
        FakeReply::json(completion_reply("Great! <memory>" + std::string(block) + "</memory>")));
    send("I got the job!");
    EXPECT_EQ(count("episodes"), "1");
    EXPECT_EQ(count("memory_vectors"), "0");
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion_reply("Yes.")));
    send("Remember?");
    const std::string prompt = last_prompt("/v1/chat/completions");
    EXPECT_NE(prompt.find("- (90% confidence) job: nurse\n"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("- Sam got the nursing job\n"), std::string::npos);
    // Covers both turns: neither storing the block nor recalling for the second message asked for
    // an embedding.
    EXPECT_EQ(requests_to("/v1/embeddings"), 0u);
}

TEST_F(MemoryTurns, MemoryWritingOffStoresNothingButStillRecalls) {
    // Seeded before the turn, so the prompt has something to recall that no reply has written.
    testing::exec_ok(conn(),
                     "INSERT INTO episodes (id, summary, importance) VALUES "
                     "('e0', 'Sam loves hiking', 50)");
    model::SettingsPayload settings;
    settings.provider = "lmstudio";
    settings.base_url = m_server.base_url() + "/v1";
    settings.model = "local";
    settings.memory_enabled = false;
    save(settings);
    m_server.on(
        "POST", "/v1/chat/completions",
        FakeReply::json(completion_reply("Nice. <memory>" + std::string(block) + "</memory>")));
    send("I got the job!");
    // The one episode is the seeded e0. The block in the reply would have made it two and added a
    // fact.
    EXPECT_EQ(count("episodes"), "1");
    EXPECT_EQ(count("semantic_facts"), "0");
    const std::string prompt = last_prompt("/v1/chat/completions");
    EXPECT_EQ(prompt.find("=== MEMORY ==="), std::string::npos);
    EXPECT_NE(prompt.find("\nMemories worth referencing:\n- Sam loves hiking\n"), std::string::npos)
        << prompt;
}

}  // namespace
}  // namespace velmora::memory
