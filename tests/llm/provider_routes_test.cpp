// Every chat row of the provider table, against loopback fakes: the connection tests and a turn
// (with its memory embeddings, and speech and transcription beside it) reach the same address
// with the same credential, and no key reaches a host the user did not name. One fake is the
// user's own server; the other stands in for OpenAI's hosted API. Each fake records the
// credential of every request it gets.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "host/hosted_testing.hpp"
#include "model/providers.hpp"
#include "model/settings.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora::llm {
namespace {

using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeReply;

std::string completion(const std::string& text) {
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

// Every route's replies at /v1, so a request that goes astray is answered and recorded too.
void serve_everything(FakeHttpServer& server) {
    server.on("GET", "/v1/models", FakeReply::json(R"({"data":[{"id":"listed-model"}]})"));
    server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Hello from chat.")));
    server.on("POST", "/v1/messages",
              FakeReply::json(R"({"content":[{"type":"text","text":"Hello from messages."}]})"));
    server.on("POST", "/v1/responses", FakeReply::json(R"({"id":"resp_1","output":[
        {"type":"message","content":[{"type":"output_text","text":"Hello from responses."}]}]})"));
    server.on("POST", "/v1/embeddings", FakeReply::json(R"({"data":[{"embedding":[0.5,0.5]}]})"));
    server.on("POST", "/v1/audio/speech", FakeReply::json("RIFF"));
    server.on("POST", "/v1/audio/transcriptions", FakeReply::json(R"({"text":"hi"})"));
}

// The credential a request carried, in whichever header its route uses.
std::string credential_of(const testing::RecordedRequest& r) {
    if (auto bearer = r.header("authorization")) return *bearer;
    if (auto key = r.header("x-api-key")) return "x-api-key " + *key;
    return "";
}

class ProviderRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        m_state = db::testing_hook::opener_at(*path);
        m_harness.states.manage(host::AppState{m_state.db_path()});
        serve_everything(m_user);
        serve_everything(m_openai);
    }

    json call(const std::string& command, json args) {
        auto answer = m_harness.call(command, args);
        m_harness.runtime.wait_idle();
        EXPECT_TRUE(answer.has_value());
        if (!answer) return nullptr;
        json body = json::parse(answer->body);
        return answer->ok ? json{{"ok", body}} : json{{"error", body}};
    }

    void save(const model::SettingsPayload& s) {
        auto saved = db::save_settings(m_state, s);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    testing::TempDir m_dir;
    testing::ScopedMemorySecretStore m_secrets;
    testing::ScopedEnv m_no_qa{"VELMORA_QA_MODE", nullptr};
    db::Opener m_state = db::testing_hook::opener_at({});
    testing::DispatchHarness m_harness;
    FakeHttpServer m_user;
    FakeHttpServer m_openai;
    host::hosted::ScopedBase m_hosted{host::hosted::Service::openai_api,
                                      m_openai.base_url() + "/v1"};
};

TEST_F(ProviderRoutes, TheTestsAndTheTurnOfEveryRowReachTheSameAddressWithTheSameKey) {
    struct Case {
        const model::ProviderRow* row;
        std::string base_url;
        bool at_openai;  // the address typed is the hosted API's own
    };
    std::vector<Case> cases;
    for (const auto& row : model::provider_table()) {
        if (row.kind != model::ProviderKind::chat) continue;
        cases.push_back({&row, m_user.base_url() + "/v1", false});
        // A row whose key may serve OpenAI's services, at OpenAI's own address.
        if (row.offers.embeddings) cases.push_back({&row, m_openai.base_url() + "/v1", true});
    }
    ASSERT_GE(cases.size(), 6u);
    int conversation = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row->id) + " at " + (c.at_openai ? "OpenAI's address" : "the user's"));
        model::SettingsPayload s = model::default_settings();
        s.provider = std::string(c.row->id);
        s.base_url = c.base_url;
        s.model = "some-model";
        s.api_key = "sk-" + std::string(c.row->id);
        s.memory_enabled = true;
        save(s);
        std::string text;
        model::write_settings_json(s, text);
        json wire = json::parse(text);
        wire["apiKey"] = s.api_key;

        FakeHttpServer& expected = c.at_openai ? m_openai : m_user;
        FakeHttpServer& other = c.at_openai ? m_user : m_openai;
        const auto before_expected = expected.requests().size();
        const auto before_other = other.requests().size();

        const json checked = call("check_connection", json::object());
        EXPECT_EQ(checked["ok"]["success"], true) << checked.dump();
        const json tested = call("test_api_connection", {{"payload", wire}});
        EXPECT_TRUE(tested.contains("ok")) << tested.dump();
        const json sent = call("send_message", {{"request",
                                                 {{"conversationId", "c" + std::to_string(++conversation)},
                                                  {"content", "hello there"},
                                                  {"thinkingLevel", "low"},
                                                  {"attachmentIds", json::array()}}}});
        EXPECT_TRUE(sent.contains("ok")) << sent.dump();
        // Speech and transcription with no key of their own: the chat key serves them only at
        // OpenAI's own address; elsewhere they stop with their line and send nothing.
        const json spoken = call("generate_tts", {{"text", "hello"}});
        const json heard = call("transcribe_audio", {{"audioBase64", "AAAA"}});
        if (!c.at_openai) {
            EXPECT_TRUE(spoken.contains("error") && heard.contains("error"))
                << spoken.dump() << heard.dump();
        }

        EXPECT_EQ(other.requests().size(), before_other) << "a request went to a host not named";
        const auto requests = expected.requests();
        std::set<std::string> credentials, paths;
        for (auto i = before_expected; i < requests.size(); ++i) {
            credentials.insert(credential_of(requests[i]));
            paths.insert(requests[i].method + " " + requests[i].path);
        }
        const bool anthropic = c.row->protocol == model::Protocol::anthropic_messages;
        EXPECT_EQ(credentials, std::set<std::string>{anthropic ? "x-api-key " + s.api_key
                                                               : "Bearer " + s.api_key});
        EXPECT_TRUE(paths.contains("GET /v1/models")) << "both tests probe the turn's address";
        const std::string turn = anthropic ? "POST /v1/messages"
                                 : c.at_openai ? "POST /v1/responses"
                                               : "POST /v1/chat/completions";
        EXPECT_TRUE(paths.contains(turn)) << "the turn went where the tests looked";
    }
}

}  // namespace
}  // namespace velmora::llm
