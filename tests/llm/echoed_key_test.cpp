// A provider that echoes the request's key in its refusal: the key never reaches an error text.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/http.hpp"
#include "db/settings_store.hpp"
#include "host/hosted_testing.hpp"
#include "llm/chat_fixture.hpp"
#include "llm/connection_commands.hpp"
#include "llm/wire.hpp"
#include "media/images.hpp"
#include "media/tts.hpp"
#include "media/whisper.hpp"
#include "memory/embeddings.hpp"
#include "responses/responses_api.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_media_services.hpp"

namespace velmora::llm {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;

// Checks at two levels that a credential sent with a request does not come back in an error text.
// The first test gives redact_credentials a table of texts, each paired with the request it
// answers. The EchoedKey fixture then supplies one key, loopback fakes and a 401 refusal, and a
// second table drives client calls against those fakes and searches the resulting messages. The
// last test covers the opposite case, a successful reply that must come through unredacted.
TEST(CredentialRedaction, TakesOutTheRequestsOwnKeyAndAnyNamedCredential) {
    core::http::Request bearer;
    bearer.headers = {{"Authorization", "Bearer sk-own-0123456789"}};
    core::http::Request api_key;
    api_key.headers = {{"x-api-key", "ak-own-0123456789"}, {"anthropic-version", "2023-06-01"}};
    core::http::Request quoted;
    // The header value is el-"q"-0123456789, but a JSON body spells it with a backslash before
    // each quote. Searching for the raw value alone would miss it, so the escaped spelling has to
    // match too.
    quoted.headers = {{"xi-api-key", "el-\"q\"-0123456789"}};
    core::http::Request short_key;
    // The key ab12 is also the tail of the word drab12. The expected text keeps that word and
    // loses only the full header value, "Bearer ab12", scheme included.
    short_key.headers = {{"authorization", "Bearer ab12"}};
    // With no headers there is no known key to search for, so rows using this request depend on
    // the shape of the text alone. A Bearer token runs up to the space, and api_key=k3&x loses
    // only k3 because the value ends at the ampersand.
    const core::http::Request none;
    const struct {
        const char* name;
        const core::http::Request& request;
        std::string text;
        std::string expected;
    } cases[] = {
        {"the own key alone", bearer, "Incorrect API key provided: sk-own-0123456789.",
         "Incorrect API key provided: [redacted]."},
        {"the own header echoed", bearer, "authorization: Bearer sk-own-0123456789",
         "authorization: [redacted]"},
        {"an x-api-key value", api_key, R"({"error":"bad key ak-own-0123456789"})",
         R"({"error":"bad key [redacted]"})"},
        {"a JSON-escaped key", quoted, R"({"key":"el-\"q\"-0123456789"})",
         R"({"key":"[redacted]"})"},
        {"another Bearer token", none, "sent BEARER eyJhbGciOi.J9x_y-z+/= and more",
         "sent BEARER [redacted] and more"},
        {"another api-key value", none,
         R"({"x-api-key": "other-secret", "xi-api-key":'k2', "api_key=k3&x"})",
         R"({"x-api-key": "[redacted]", "xi-api-key":'[redacted]', "api_key=[redacted]&x"})"},
        {"header lines", none, "x-api-key: s1\nX-Api-Key:s2\n",
         "x-api-key: [redacted]\nX-Api-Key:[redacted]\n"},
        {"a short own key stays in words", short_key, "drab12 stays; Bearer ab12 goes",
         "drab12 stays; [redacted] goes"},
        {"words that name no value", none, "Bearers, a Bearer, an api-key is required",
         "Bearers, a Bearer, an api-key is required"},
        {"no credentials", bearer, R"({"error":{"message":"rate limited"}})",
         R"({"error":{"message":"rate limited"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::http::redact_credentials(c.text, c.request), c.expected) << c.name;
    }
}

struct EchoedKey : testing::ChatFixture {
    // The route test searches for the sk-echo prefix and the hexadecimal tail as separate
    // literals, so a change to this value must be made there as well.
    static constexpr const char* key = "sk-echo-4f6c1d2e9a8b7c60";
    FakeHttpServer provider;
    testing::FakeMediaServices services;

    // A refusal that quotes the key, then the credential headers it was sent.
    static FakeReply echo(int status = 401) {
        auto reply = FakeReply::json(
            R"({"error":{"message":"Incorrect API key provided: {key}","code":"invalid_api_key"}})",
            status);
        // With this flag the fake replaces {key} in the body with the bare key and appends the
        // credential header on a line of its own.
        reply.echo_key = true;
        return reply;
    }
    // Both key fields hold the same value, so whichever one a route sends, the later search looks
    // for the right text.
    model::SettingsPayload settings(std::string provider_id, std::string base) const {
        auto s = model::default_settings();
        s.provider = std::move(provider_id);
        s.model = "m";
        s.base_url = std::move(base);
        s.api_key = key;
        s.image_api_key = key;
        return s;
    }
};

TEST_F(EchoedKey, NoRouteShowsTheKeyItSent) {
    const std::string base = provider.base_url() + "/v1";
    model::ChatMessage question;
    question.role = "user";
    question.content = "hi";
    const json::Json body =
        chat_completion_body("m", json::Json::array({wire_message("user", "hi")}), 0.7);
    using Route = std::function<std::string()>;
    // A call that unexpectedly succeeds yields "no error", which lacks the [redacted] marker and
    // so fails the last check in the loop. The parameter is generic because the routes return
    // results of different types.
    auto error_of = [](const auto& result) {
        return result ? std::string("no error") : result.error().message();
    };
    // Each row names the fake that should receive the request, the method and path where the
    // refusal is registered, and the call to run. Method and path must match what the call really
    // sends.
    const struct {
        const char* name;
        FakeHttpServer& server;
        const char* method;
        std::string path;
        Route run;
    } routes[] = {
        {"chat completion", provider, "POST", "/v1/chat/completions",
         [&] {
             return error_of(send_chat_completion(base + "/chat/completions", key, body,
                                                  FailureForm::addressed));
         }},
        {"chat completion, plain", provider, "POST", "/v1/chat/completions",
         [&] {
             return error_of(
                 send_chat_completion(base + "/chat/completions", key, body, FailureForm::plain));
         }},
        {"Anthropic message", provider, "POST", "/v1/messages",
         [&] { return error_of(send_anthropic_message(base + "/messages", key, body)); }},
        {"Anthropic connection check", provider, "POST", "/v1/messages",
         [&] {
             // This check reads its settings from the state instead of taking them as an argument,
             // so they must be saved first. EXPECT is used because a fatal ASSERT cannot appear in
             // a lambda that returns a value.
             EXPECT_TRUE(db::save_settings(state, settings("anthropic", base)));
             return check_connection_verdict(state).message;
         }},
        {"Anthropic test", provider, "GET", "/v1/models",
         [&] { return error_of(test_api_connection(settings("anthropic", base))); }},
        {"model list test", provider, "GET", "/v1/models",
         [&] { return error_of(test_api_connection(settings("custom", base))); }},
        {"Responses API", services.openai, "POST", "/v1/responses",
         [&] {
             return error_of(responses::call_responses_api(std::nullopt, key, "gpt-5.4", "Nova",
                                                           "prompt", {question}, "off"));
         }},
        {"images", services.openai, "POST", testing::FakeMediaServices::images_path,
         [&] { return error_of(media::generate_openai_image(settings("openai", base), "a cat")); }},
        {"speech", services.openai, "POST", testing::FakeMediaServices::speech_path,
         [&] { return error_of(media::synthesize_openai_speech(key, "hi", "alloy", 1.0)); }},
        {"ElevenLabs speech", services.elevenlabs, "POST",
         testing::FakeMediaServices::elevenlabs_path("v1"),
         [&] { return error_of(media::synthesize_elevenlabs_speech(key, "hi", "v1")); }},
        {"Whisper", services.openai, "POST", testing::FakeMediaServices::transcription_path,
         [&] { return error_of(media::transcribe_whisper(key, "OggS audio")); }},
        {"embeddings", services.openai, "POST", "/v1/embeddings",
         [&] { return error_of(memory::request_embedding(key, "hi")); }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        // Rows may share a path, as the two chat completion rows do, so the refusal is registered
        // again right before each call.
        route.server.on(route.method, route.path, echo());
        // The fakes serve several rows and their counts keep growing, so only the increase during
        // this call tells whether it reached the server.
        const auto before = route.server.request_count();
        const std::string text = route.run();
        // A call that stopped before sending would return a text without the key and satisfy both
        // searches below without testing anything.
        ASSERT_GT(route.server.request_count(), before) << "the route was not asked";
        // Searching for the two halves separately also catches a key that was only partly removed.
        EXPECT_EQ(text.find("sk-echo"), std::string::npos) << text;
        EXPECT_EQ(text.find("4f6c1d2e9a8b7c60"), std::string::npos) << text;
        // The marker proves that the provider's own words reached the message. An error that
        // dropped them entirely would pass the two searches above.
        EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
    }
}

// Only refusals are read as texts: a reply that succeeds keeps every byte.
TEST_F(EchoedKey, ASuccessfulReplyIsLeftWhole) {
    // The lambda is called on the spot, because echo_key has to be set on the reply before it is
    // handed to the server.
    provider.on("POST", "/echo", [] {
        auto reply = FakeReply::json("transcript: {key}");
        reply.echo_key = true;
        return reply;
    }());
    auto sent = core::http::send(core::http::json_post(
        provider.base_url() + "/echo", "{}", {{"authorization", "Bearer sk-ok-12345678"}}));
    ASSERT_TRUE(sent);
    // Both echoed forms must survive: the bare key put in place of {key}, and the appended header
    // line with its Bearer scheme.
    EXPECT_EQ(sent->body, "transcript: sk-ok-12345678\nauthorization: Bearer sk-ok-12345678");
}

}  // namespace
}  // namespace velmora::llm
