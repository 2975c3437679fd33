#include "llm/wire.hpp"

#include <gtest/gtest.h>

#include "core/http_testing.hpp"
#include "host/hosted_testing.hpp"
#include "support/fake_http_server.hpp"

namespace velmora::llm {
namespace {

using json::Json;
using testing::FakeHttpServer;
using testing::FakeReply;

Json two_messages() {
    return Json::array({wire_message("system", "Be kind."), wire_message("user", "hi")});
}

TEST(WireBodies, GoldenBodiesHaveSortedKeysAndShortestNumbers) {
    const std::pair<Json, const char*> cases[] = {
        {chat_completion_body("gpt-x", two_messages(), 0.85),
         R"({"messages":[{"content":"Be kind.","role":"system"},{"content":"hi","role":"user"}],)"
         R"("model":"gpt-x","temperature":0.85})"},
        {chat_completion_body("gpt-x", two_messages(), 0.1, 300),
         R"({"max_tokens":300,"messages":[{"content":"Be kind.","role":"system"},)"
         R"({"content":"hi","role":"user"}],"model":"gpt-x","temperature":0.1})"},
        {anthropic_body("claude", Json::array({wire_message("user", "hi")}), 512, "sys"),
         R"({"max_tokens":512,"messages":[{"content":"hi","role":"user"}],"model":"claude",)"
         R"("system":"sys"})"},
        {anthropic_body("claude", Json::array({wire_message("user", "hi")}), 1),
         R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":"claude"})"},
        {chat_completion_body("m", Json::array({wire_message("user", "é \"q\"\n")}), 0.85),
         "{\"messages\":[{\"content\":\"é \\\"q\\\"\\n\",\"role\":\"user\"}],\"model\":\"m\","
         "\"temperature\":0.85}"},
    };
    for (const auto& [body, golden] : cases) EXPECT_EQ(body_text(body), golden);
}

struct ServerFixture : ::testing::Test {
    FakeHttpServer server;
    std::string address() const { return server.base_url() + "/v1/chat/completions"; }
    void reply(FakeReply r) { server.on("POST", "/v1/chat/completions", std::move(r)); }
};

using ChatCompletion = ServerFixture;

TEST_F(ChatCompletion, SendsTheBodyAndBearerAndReadsTheTrimmedText) {
    reply(FakeReply::json(
        R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"  Hello there \n"},"finish_reason":"stop"}],"usage":{}})"));
    auto body = chat_completion_body("gpt-x", two_messages(), 0.85);
    auto text = send_chat_completion(address(), std::string("sk-1"), body, FailureForm::addressed);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "Hello there");
    auto request = server.requests().at(0);
    EXPECT_EQ(request.body, body_text(body));
    EXPECT_EQ(request.header("authorization"), "Bearer sk-1");
    EXPECT_EQ(request.header("content-type"), "application/json");

    auto without = send_chat_completion(address(), std::nullopt, body, FailureForm::plain);
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(server.requests().at(1).has_header("authorization"));
}

TEST_F(ChatCompletion, FailureTableInBothForms) {
    const std::string long_body = R"({"error":{"message":")" + std::string(1000, 'k') + R"("}})";
    const std::string ok = R"({"choices":[{"message":{"content":"fine"}}]})";
    FakeReply truncated = FakeReply::json(ok);
    truncated.fault = FakeReply::Fault::truncated_body;
    truncated.truncate_at = 12;
    struct Case {
        const char* name;
        FakeReply reply;
        std::string plain;
        std::string addressed;  // after "HTTP "/"Network error" prefix handling below
    };
    const std::string at = address();
    const Case cases[] = {
        {"500 with an empty body", FakeReply::json("", 500),
         "Provider returned 500 Internal Server Error",
         "HTTP 500 Internal Server Error from " + at + ": "},
        {"401 with a long body", FakeReply::json(long_body, 401), long_body,
         "HTTP 401 Unauthorized from " + at + ": " + long_body.substr(0, 400)},
        {"499 with a blank body", FakeReply::json("  \n", 499),
         "Provider returned 499 <unknown status code>",
         "HTTP 499 <unknown status code> from " + at + ":   \n"},
        {"300 is a failure", FakeReply::json("", 300), "Provider returned 300 Multiple Choices",
         "HTTP 300 Multiple Choices from " + at + ": "},
        {"299 is a success", FakeReply::json(ok, 299), "fine", "fine"},
        {"truncated body", truncated, "failed to parse provider response",
         "failed to parse provider response"},
        {"duplicated choices",
         FakeReply::json(R"({"choices":[{"message":{"content":"a"}}],"choices":[]})"),
         "failed to parse provider response", "failed to parse provider response"},
        {"duplicated content",
         FakeReply::json(R"({"choices":[{"message":{"content":"a","content":"b"}}]})"),
         "failed to parse provider response", "failed to parse provider response"},
        {"content null", FakeReply::json(R"({"choices":[{"message":{"content":null}}]})"),
         "failed to parse provider response", "failed to parse provider response"},
        {"choice without message", FakeReply::json(R"({"choices":[{"index":0}]})"),
         "failed to parse provider response", "failed to parse provider response"},
        {"trailing garbage", FakeReply::json(ok + "x"), "failed to parse provider response",
         "failed to parse provider response"},
        {"empty choices", FakeReply::json(R"({"choices":[]})"),
         "Provider returned an empty response.", "Provider returned an empty response."},
        {"blank first choice",
         FakeReply::json(
             R"({"choices":[{"message":{"content":"  "}},{"message":{"content":"later"}}]})"),
         "Provider returned an empty response.", "Provider returned an empty response."},
        {"extra members and a duplicated unknown member",
         FakeReply::json(
             R"({"x":1,"x":2,"choices":[{"message":{"content":"ok","extra":[1]},"more":{}}]})"),
         "ok", "ok"},
    };
    for (const auto& c : cases) {
        reply(c.reply);
        auto body = chat_completion_body("m", two_messages(), 0.85);
        auto plain = send_chat_completion(address(), std::nullopt, body, FailureForm::plain);
        auto addressed =
            send_chat_completion(address(), std::nullopt, body, FailureForm::addressed);
        EXPECT_EQ(plain ? *plain : plain.error().message(), c.plain) << c.name;
        EXPECT_EQ(addressed ? *addressed : addressed.error().message(), c.addressed) << c.name;
    }
}

TEST_F(ChatCompletion, NoStatusIsASendFailure) {
    reply(FakeReply::fault_reply(FakeReply::Fault::close_before_status));
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/v1/chat/completions";
    for (const auto& target : {address(), refused}) {
        auto body = chat_completion_body("m", two_messages(), 0.85);
        auto plain = send_chat_completion(target, std::nullopt, body, FailureForm::plain);
        auto addressed = send_chat_completion(target, std::nullopt, body, FailureForm::addressed);
        ASSERT_FALSE(plain.has_value());
        EXPECT_EQ(plain.error().message(), "failed to reach provider");
        ASSERT_FALSE(addressed.has_value());
        const std::string prefix = "Network error reaching " + target + ": ";
        EXPECT_TRUE(addressed.error().message().starts_with(prefix)) << addressed.error();
        EXPECT_GT(addressed.error().message().size(), prefix.size());
    }
    // A credential that cannot be a header value fails the same way, and nothing is sent.
    const auto before = server.request_count();
    auto bad =
        send_chat_completion(address(), std::string("k\r\nx: y"),
                             chat_completion_body("m", two_messages(), 0.85), FailureForm::plain);
    EXPECT_EQ(bad.error().message(), "failed to reach provider");
    EXPECT_EQ(server.request_count(), before);
}

TEST_F(ChatCompletion, QuotedAddressesDropUserInfoAndQuery) {
    reply(FakeReply::json("nope", 404));
    const std::string secret_address =
        "http://me:secret@127.0.0.1:" + std::to_string(server.port()) +
        "/v1/chat/completions?api_key=hidden";
    auto result = send_chat_completion(secret_address, std::nullopt,
                                       chat_completion_body("m", two_messages(), 0.85),
                                       FailureForm::addressed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "HTTP 404 Not Found from " + address() + ": nope");
}

// Limits shortened for the test; the rule stays: a model's silence is no failure, only its
// overall limit ends the wait, and that failure names the model, not the network.
struct SilentModel : ServerFixture {
    std::string anthropic_address() const { return server.base_url() + "/v1/messages"; }
    ~SilentModel() override {
        core::http::testing_hook::set_transfer_idle_limit(std::chrono::milliseconds(0));
        core::http::testing_hook::set_overall_exchange_limit(std::chrono::milliseconds(0));
    }
    std::vector<std::pair<std::string, Result<std::string>>> send_each() {
        const auto chat = chat_completion_body("m", two_messages(), 0.85);
        const auto anthropic =
            anthropic_body("claude", Json::array({wire_message("user", "hi")}), 8);
        return {
            {"plain", send_chat_completion(address(), std::nullopt, chat, FailureForm::plain)},
            {"addressed",
             send_chat_completion(address(), std::nullopt, chat, FailureForm::addressed)},
            {"anthropic", send_anthropic_message(anthropic_address(), "k", anthropic)},
        };
    }
};

TEST_F(SilentModel, AReplyHeldPastTheIdleLimitArrivesAndTheOverallLimitNamesTheModel) {
    using namespace std::chrono_literals;
    core::http::testing_hook::set_transfer_idle_limit(200ms);
    core::http::testing_hook::set_overall_exchange_limit(20s);
    auto chat = FakeReply::json(R"({"choices":[{"message":{"content":"thought long"}}]})");
    chat.hold = 900ms;
    auto anthropic = FakeReply::json(R"({"content":[{"type":"text","text":"thought long"}]})");
    anthropic.hold = 900ms;
    reply(chat);
    server.on("POST", "/v1/messages", anthropic);
    for (auto& [name, sent] : send_each()) {
        EXPECT_EQ(sent ? *sent : sent.error().message(), "thought long") << name;
    }

    core::http::testing_hook::set_overall_exchange_limit(300ms);
    auto never = FakeReply::json("{}");
    never.gate = std::make_shared<testing::ReplyGate>();
    reply(never);
    server.on("POST", "/v1/messages", never);
    for (auto& [name, sent] : send_each()) {
        ASSERT_FALSE(sent.has_value()) << name;
        EXPECT_EQ(sent.error().message(), "the model did not answer within 300 ms") << name;
    }
    never.gate->release();
}

using AnthropicMessages = ServerFixture;

TEST_F(AnthropicMessages, HeadersBodyAndReplyBlocks) {
    struct Case {
        const char* name;
        std::string reply;
        std::string expected;
    };
    const Case cases[] = {
        {"first block without text",
         R"({"content":[{"type":"tool_use","id":"t"},{"type":"text","text":"  second \n"}]})",
         "second"},
        {"null text counts as none", R"({"content":[{"text":null},{"text":"b"}]})", "b"},
        {"blank first text block", R"({"content":[{"text":" "},{"text":"later"}]})",
         "Provider returned an empty response."},
        {"no blocks", R"({"content":[]})", "Provider returned an empty response."},
        {"content null", R"({"content":null})", "failed to parse provider response"},
        {"content missing", R"({"id":"x"})", "failed to parse provider response"},
        {"text of the wrong type", R"({"content":[{"text":5}]})",
         "failed to parse provider response"},
    };
    const std::string at = server.base_url() + "/v1/messages";
    for (const auto& c : cases) {
        server.on("POST", "/v1/messages", FakeReply::json(c.reply));
        auto body = anthropic_body("claude", Json::array({wire_message("user", "hi")}), 512, "s");
        auto result = send_anthropic_message(at, "key-1", body);
        EXPECT_EQ(result ? *result : result.error().message(), c.expected) << c.name;
    }
    auto request = server.requests().at(0);
    EXPECT_EQ(request.header("x-api-key"), "key-1");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(request.has_header("authorization"));

    server.on("POST", "/v1/messages", FakeReply::json("", 401));
    auto unauthorized = send_anthropic_message(
        at, "k", anthropic_body("claude", Json::array({wire_message("user", "hi")}), 1));
    EXPECT_EQ(unauthorized.error().message(), "Provider returned 401 Unauthorized");
}

struct Embeddings : ServerFixture {
    host::hosted::ScopedBase base{host::hosted::Service::openai_api, server.base_url() + "/v1"};
};

TEST_F(Embeddings, RequestAndReply) {
    server.on("POST", "/v1/embeddings",
              FakeReply::json(R"({"data":[{"embedding":[0.5,1,-2.25e-1]},{"embedding":[9]}]})"));
    auto vector = request_embedding("  sk-e ", "hello");
    ASSERT_TRUE(vector.has_value()) << vector.error();
    EXPECT_EQ(*vector, (std::vector<float>{0.5f, 1.0f, -0.225f}));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.body, R"({"input":"hello","model":"text-embedding-3-small"})");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-e");
}

TEST_F(Embeddings, InputIsCutTo8000CharactersAndSentUntrimmed) {
    server.on("POST", "/v1/embeddings", FakeReply::json(R"({"data":[{"embedding":[1]}]})"));
    std::string text = " " + std::string(4000, 'a') + std::string(4999, 'b');  // 9000 chars
    ASSERT_TRUE(request_embedding("k", text).has_value());
    auto sent = json::Json::parse(server.requests().at(0).body);
    EXPECT_EQ(sent["input"].get<std::string>(), text.substr(0, 8000));
    // Multi-byte characters count as one each.
    std::string wide;
    for (int i = 0; i < 8001; ++i) wide += "é";
    ASSERT_TRUE(request_embedding("k", wide).has_value());
    EXPECT_EQ(json::Json::parse(server.requests().at(1).body)["input"].get<std::string>().size(),
              16000u);
}

TEST_F(Embeddings, FailureTexts) {
    const std::string long_body(300, 'z');
    struct Case {
        const char* name;
        std::string key;
        std::string text;
        std::optional<FakeReply> reply;
        std::string expected;
        bool sends;
    };
    const Case cases[] = {
        {"blank key and blank text", "  ", " ", std::nullopt,
         "Embeddings require an OpenAI API key (OAuth tokens lack the required scope)", false},
        {"blank text", "k", " \n ", std::nullopt, "Cannot generate an embedding for empty text",
         false},
        {"first 8000 characters blank", "k", std::string(8000, ' ') + "late", std::nullopt,
         "Cannot generate an embedding for empty text", false},
        {"401", "k", "t", FakeReply::json(long_body, 401),
         "Embedding API error (401): " + long_body.substr(0, 200), true},
        {"empty data", "k", "t", FakeReply::json(R"({"data":[]})"), "No embedding in response",
         true},
        {"empty first embedding", "k", "t",
         FakeReply::json(R"({"data":[{"embedding":[]},{"embedding":[1]}]})"),
         "No embedding in response", true},
    };
    for (const auto& c : cases) {
        if (c.reply) server.on("POST", "/v1/embeddings", *c.reply);
        const auto before = server.request_count();
        auto result = request_embedding(c.key, c.text);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().message(), c.expected) << c.name;
        EXPECT_NE(result.error().kind(), ErrorKind::unreachable) << c.name;
        EXPECT_EQ(server.request_count() - before, c.sends ? 1u : 0u) << c.name;
    }
    for (const char* bad : {R"({"data":null})", R"({"data":[{"embedding":[1,null]}]})",
                            R"({"data":[],"data":[]})", "{"}) {
        server.on("POST", "/v1/embeddings", FakeReply::json(bad));
        auto result = request_embedding("k", "t");
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_TRUE(result.error().message().starts_with("Embedding response parse error: ")) << bad;
    }
}

TEST(EmbeddingsOffline, UnreachableServer) {
    host::hosted::ScopedBase base{host::hosted::Service::openai_api,
                                  "http://127.0.0.1:" + std::to_string(testing::refused_port())};
    auto result = request_embedding("k", "t");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with("Embedding request failed: ")) << result.error();
    // The memory writer stops embedding the items after one that found no service.
    EXPECT_EQ(result.error().kind(), ErrorKind::unreachable);
}

}  // namespace
}  // namespace velmora::llm
