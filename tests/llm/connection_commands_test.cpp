/*
 * Probes providers through two commands: check_connection takes the settings saved in the database
 * and answers with a verdict, while test_api_connection takes settings as an argument and answers
 * with a model name or an error. A typical test scripts a reply on the local fake server, runs a
 * command, compares the resulting text and then inspects the requests the server recorded. The
 * sign-in loader and the quick exchange limit are set through free functions, not through the
 * fixture, so they have to be put back after use.
 */
#include "llm/connection_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <utility>

#include "core/http.hpp"
#include "core/http_testing.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "host/hosted_testing.hpp"
#include "keyring/key_mask.hpp"
#include "keyring/secrets.hpp"
#include "llm/chat_fixture.hpp"
#include "llm/provider.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_http_server.hpp"
#include "support/refusing_proxy.hpp"

namespace velmora::llm {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;

struct ConnectionCommands : testing::ChatFixture {
    FakeHttpServer server;

    // The loader outlives the fixture object, so a token left in place by one test would sign in
    // the next one.
    void TearDown() override {
        set_oauth_token_loader(nullptr);
        ChatFixture::TearDown();
    }
    model::SettingsPayload settings(std::string provider, std::string model, std::string base,
                                    std::string key) {
        auto s = model::default_settings();
        s.provider = std::move(provider);
        s.model = std::move(model);
        s.base_url = std::move(base);
        s.api_key = std::move(key);
        return s;
    }
    void save(const model::SettingsPayload& s) {
        auto saved = db::save_settings(state, s);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    // A failed probe is still a value, with success false, so an error result here means the
    // command itself broke. Comparing the encoded text covers both fields at once.
    std::string check() {
        auto verdict = check_connection(state);
        EXPECT_TRUE(verdict.has_value());
        return json::dump(json::encode(*verdict));
    }
    std::string down() const {
        return "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/v1";
    }
};

// Goes through the same encoder as check(), so these comparisons cover the field values but not
// the JSON layout. The literal in the QA mode test pins the layout.
std::string verdict(bool success, const std::string& message) {
    return json::dump(json::encode(ConnectionCheckResult{success, message}));
}

TEST_F(ConnectionCommands, CheckWithoutSettingsAndInQaMode) {
    // The default record of a new database wants a key for OpenAI.
    EXPECT_EQ(check(), verdict(false, "API key is required for this provider."));
    {
        // Without the profile row no settings load, which turns the answer from a missing key into
        // a missing provider.
        auto db = conn();
        testing::exec_ok(db, "DELETE FROM profile");
    }
    EXPECT_EQ(check(), verdict(false, "No provider configured yet."));
    ::setenv("VELMORA_QA_MODE", "true", 1);
    // No database can be opened at this path, so a success shows that QA mode answers without
    // reading one.
    db::Opener nowhere = db::testing_hook::opener_at("/nonexistent/dir/velmora.sqlite3");
    auto qa = check_connection(nowhere);
    EXPECT_EQ(
        json::dump(json::encode(*qa)),
        R"({"success":true,"message":"QA mode connected via deterministic local smoke-test provider."})");
}

TEST_F(ConnectionCommands, AnthropicProbe) {
    save(settings("anthropic", "", server.base_url(), "ak"));
    EXPECT_EQ(check(), verdict(false, "Model is missing."));
    EXPECT_EQ(server.request_count(), 0u);

    // The slash at the end of the base must not be doubled in the request path, since the reply is
    // registered for /v1/messages. The blanks around the model name are sent unchanged, as the
    // body below shows.
    save(settings("anthropic", " claude-x ", server.base_url() + "/", "ak-1"));
    const std::string error_body = R"({"type":"error","error":{"type":"authentication_error"}})";
    // The status decides the verdict: 400 and 204 count as connected, 401 and 499 do not. A
    // refused probe reports the reply body, unless that is blank, as " \n" is; then the message is
    // built from the status code and its reason text.
    const std::tuple<FakeReply, std::string> cases[] = {
        {FakeReply::json("{}", 400), verdict(true, "Anthropic connected.")},
        {FakeReply::json("", 204), verdict(true, "Anthropic connected.")},
        {FakeReply::json(error_body, 401), verdict(false, error_body)},
        {FakeReply::json(" \n", 401), verdict(false, "Provider returned 401 Unauthorized")},
        {FakeReply::json("", 499), verdict(false, "Provider returned 499 <unknown status code>")},
        {FakeReply::fault_reply(FakeReply::Fault::close_before_status),
         verdict(false, "failed to reach provider")},
    };
    for (const auto& [reply, expected] : cases) {
        server.on("POST", "/v1/messages", reply);
        EXPECT_EQ(check(), expected);
    }
    // The first recorded request belongs to the 400 case, because the settings without a model
    // were refused before anything was sent.
    auto request = server.requests().at(0);
    EXPECT_EQ(
        request.body,
        R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":" claude-x "})");
    EXPECT_EQ(request.header("x-api-key"), "ak-1");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
}

TEST_F(ConnectionCommands, ModelListingProviders) {
    // This body is not JSON, so a success shows that check_connection judges the listing by its
    // status and does not parse it.
    server.on("GET", "/v1/models", FakeReply::json("ignored, never read"));
    struct Case {
        std::string provider;
        std::string key;
        std::string base;
        std::string expected;
    };
    // The order matters: the first seven rows send one request apiece, and the assertions after
    // the loop pick requests by that position. Rows refused before sending, for a missing address
    // or key, have to stay behind them. The second openrouter row also shows that saving an empty
    // key clears the "or-key" saved earlier.
    const Case cases[] = {
        {"lmstudio", "", server.base_url() + "/v1", verdict(true, "LM Studio connected.")},
        {"ollama", "", server.base_url() + "/v1/", verdict(true, "Ollama connected.")},
        {"openrouter", "or-key", server.base_url() + "/v1", verdict(true, "OpenRouter connected.")},
        {"custom-server", "", server.base_url() + "/v1", verdict(true, "OpenAI Compatible connected.")},
        // "OpenAI Compatible" at an address that is not OpenAI's: that address is probed.
        {"openai", "own-key", server.base_url() + "/v1", verdict(true, "OpenAI Compatible connected.")},
        {"custom", "", server.base_url() + "/v1",
         verdict(true, "Custom (OpenAI-compatible) connected.")},
        {"custom", " ck ", server.base_url() + "/v1/",
         verdict(true, "Custom (OpenAI-compatible) connected.")},
        {"custom", "", "", verdict(false, "Base URL is missing.")},
        {"openrouter", "", server.base_url() + "/v1",
         verdict(false, "API key is required for this provider.")},
        {"ollama", "", down(), verdict(false, "failed to reach provider")},
        {"ollama", "", server.base_url() + "/other",
         verdict(false, "Provider returned 404 Not Found")},
    };
    for (const auto& c : cases) {
        save(settings(c.provider, "m", c.base, c.key));
        EXPECT_EQ(check(), c.expected) << c.provider << " " << c.base;
    }
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].has_header("authorization"));
    EXPECT_EQ(requests[2].header("authorization"), "Bearer or-key");
    EXPECT_EQ(requests[4].header("authorization"), "Bearer own-key");
    EXPECT_FALSE(requests[5].has_header("authorization")) << "a keyless custom server";
    // The key was saved as " ck " and goes out trimmed.
    EXPECT_EQ(requests[6].header("authorization"), "Bearer ck");
    EXPECT_EQ(requests[6].path, "/v1/models");
}

TEST_F(ConnectionCommands, ChatGptSignInNeedsNoRequest) {
    // With no API key saved, a token from the loader is enough for the ChatGPT answer, even though
    // the base address points at the fake server.
    set_oauth_token_loader([] { return Result<std::string>(" tok "); });
    save(settings("openai", "gpt-5", server.base_url() + "/v1", ""));
    EXPECT_EQ(check(), verdict(true, "ChatGPT connected via OAuth."));
    set_oauth_token_loader(nullptr);
    // Here a key is given and no test loader is in place, yet the backend address still leads to
    // the ChatGPT answer. The two extra slashes must not spoil the match.
    save(settings("openai", "gpt-5", std::string(host::hosted::CHATGPT_BACKEND_BASE) + "//", "k"));
    EXPECT_EQ(check(), verdict(true, "ChatGPT connected via OAuth."));
    // The loader's own text, "unreadable", is replaced by a fixed message. The settings are still
    // the ones saved for the step before.
    set_oauth_token_loader([] { return Result<std::string>(fail("unreadable")); });
    EXPECT_EQ(check(), verdict(false, "failed to load Codex OAuth token"));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ConnectionCommands, TestApiConnectionReadsTheModelList) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    // The first entry's id becomes the model. A missing or empty "data" keeps the configured
    // "mine", but a null one is an error. Objects may also come as arrays of their fields in
    // order: in [[["p"]]] the outer array is the reply, its first element the data list, and the
    // list's first entry holds the id "p". A missing, non-string or repeated id fails the parse,
    // and so does text after the document.
    const Case cases[] = {
        {R"({"object":"list","data":[{"id":"a","owned_by":"x"},{"id":"b"}]})",
         R"({"ok":true,"provider":"lmstudio","model":"a","message":"Connected. Model available: a"})"},
        {R"({"object":"list"})",
         R"({"ok":true,"provider":"lmstudio","model":"mine","message":"Connected. Model available: mine"})"},
        {R"({"data":[]})",
         R"({"ok":true,"provider":"lmstudio","model":"mine","message":"Connected. Model available: mine"})"},
        {R"([[["p"]]])",
         R"({"ok":true,"provider":"lmstudio","model":"p","message":"Connected. Model available: p"})"},
        {R"({"data":[{"name":"x"}]})", "failed to parse provider response"},
        {R"({"data":null})", "failed to parse provider response"},
        {R"({"data":[{"id":1}]})", "failed to parse provider response"},
        {R"({"data":[{"id":"a","id":"b"}]})", "failed to parse provider response"},
        {R"({"data":[]} {})", "failed to parse provider response"},
    };
    for (const auto& c : cases) {
        server.on("GET", "/v1/models", FakeReply::json(c.reply));
        auto result =
            test_api_connection(settings("lmstudio", "mine", server.base_url() + "/v1", ""));
        // Folds success and failure into one string, so a single column of the table can hold
        // either the encoded answer or the error text.
        EXPECT_EQ(result ? json::dump(json::encode(*result)) : result.error().message(), c.expected)
            << c.reply;
    }
    // A custom server is probed at its own address, with its key when one is given.
    server.on("GET", "/v1/models", FakeReply::json(R"({"data":[{"id":"c1"}]})"));
    // The table above has already sent requests, so the count is taken relative to this point.
    const std::size_t before = server.request_count();
    auto custom = test_api_connection(settings("custom", "mine", server.base_url() + "/v1", "ck"));
    EXPECT_EQ(
        custom ? json::dump(json::encode(*custom)) : custom.error().message(),
        R"({"ok":true,"provider":"custom","model":"c1","message":"Connected. Model available: c1"})");
    ASSERT_EQ(server.request_count(), before + 1);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer ck");
    // Where check_connection would return a verdict with success false, this command returns an
    // error, both for an unreachable provider and for settings it refuses.
    auto down_result = test_api_connection(settings("ollama", "m", down(), ""));
    EXPECT_EQ(down_result.error().message(), "failed to reach provider");
    auto invalid = test_api_connection(settings("anthropic", "", server.base_url(), "k"));
    EXPECT_EQ(invalid.error().message(), "Model is missing.");
}

TEST_F(ConnectionCommands, AModelListOverTheReplyLimitIsNotReadWhole) {
    const std::size_t announced = std::size_t{1} << 30;
    server.on("GET", "/v1/models", FakeReply::huge(R"({"id":"m"},)", announced));
    auto result = test_api_connection(settings("lmstudio", "m", server.base_url() + "/v1", ""));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "failed to parse provider response");
    // The server may have written more than the client read before the connection ended, so the
    // bound is twice the limit and not the limit itself. Reading on would have streamed towards
    // the announced 1 GiB.
    EXPECT_LT(server.streamed_bytes(), core::http::json_reply_limit * 2) << "read the rest";
}

TEST_F(ConnectionCommands, AProxyRefusingTheTunnelMeansTheProviderWasNotReached) {
    testing::RefusingProxy proxy;
    testing::ScopedHttpsProxy scoped(proxy);
    // The .invalid domain is reserved and never resolves, and https makes the client ask the proxy
    // for a tunnel. The failure therefore comes from the proxy's refusal and not from a provider's
    // reply.
    const std::string base = "https://provider.invalid/v1";
    for (const char* provider : {"lmstudio", "anthropic"}) {
        save(settings(provider, "m", base, "k"));
        EXPECT_EQ(check(), verdict(false, "failed to reach provider")) << provider;
        auto tested = test_api_connection(settings(provider, "m", base, "k"));
        ASSERT_FALSE(tested.has_value()) << provider;
        EXPECT_EQ(tested.error().message(), "failed to reach provider") << provider;
    }
    // Two providers, probed by both commands, make four.
    EXPECT_EQ(proxy.request_lines().size(), 4u) << "every probe went to the proxy";
}

TEST_F(ConnectionCommands, ASilentProviderAnswersWithinTheQuickLimit) {
    using namespace std::chrono_literals;
    core::http::testing_hook::set_quick_exchange_limit(400ms);
    auto held = FakeReply::json("{}");
    // The gate is held by a shared_ptr, so the replies of both routes wait on the same one and a
    // single release() frees them.
    held.gate = std::make_shared<testing::ReplyGate>();
    server.on("GET", "/v1/models", held);
    server.on("POST", "/v1/messages", held);
    // The Anthropic probe reaches /v1/messages from a base that already ends in /v1, as well as
    // from the bare address used in AnthropicProbe.
    const std::string base = server.base_url() + "/v1";
    for (const char* provider : {"lmstudio", "anthropic"}) {
        SCOPED_TRACE(provider);
        save(settings(provider, "m", base, "k"));
        // The calls run on another thread so that this one can stop waiting after a bounded time.
        auto answered = std::async(std::launch::async, [&] {
            return std::pair{check(), test_api_connection(settings(provider, "m", base, "k"))};
        });
        // Generous: only a quick limit that never fires keeps the answers away this long.
        if (answered.wait_for(60s) != std::future_status::ready) {
            // The destructor of a future from std::async waits for its task, so the gate has to
            // open before FAIL() leaves the test, or the test would hang here.
            held.gate->release();
            FAIL() << "no answer while the provider stayed silent";
        }
        const auto [checked, tested] = answered.get();
        // The text names the silence, which the plain text would hide.
        EXPECT_EQ(checked, verdict(false, "failed to reach provider: no answer within 400 ms"));
        ASSERT_FALSE(tested.has_value());
        EXPECT_EQ(tested.error().message(), "failed to reach provider: no answer within 400 ms");
        // Both answered while the provider still held the request.
        EXPECT_TRUE(held.gate->reached());
    }
    core::http::testing_hook::set_quick_exchange_limit(0ms);
    // Replies still waiting at the gate are let go before the fixture destroys the server.
    held.gate->release();
}

TEST_F(ConnectionCommands, TestApiConnectionHeadersAndStatuses) {
    // A 400 is a failure for this command, although check_connection counts it as connected for
    // Anthropic. Here the model list is fetched with a GET, and without a list there is no model
    // to report.
    server.on("GET", "/v1/models", FakeReply::json("", 400));
    auto anthropic = test_api_connection(settings("anthropic", "c", server.base_url(), "ak"));
    EXPECT_EQ(anthropic.error().message(), "Provider returned 400 Bad Request");
    auto request = server.requests().back();
    EXPECT_EQ(request.header("x-api-key"), "ak");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");

    // A masked key from the page resolves to the stored key.
    auto page = settings("openrouter", "m", server.base_url() + "/v1", "");
    // The key is filed under an id derived from page, so only api_key changes between this line
    // and the call.
    ASSERT_TRUE(keyring::save_api_key(keyring::chat_key_id(page), "sk-stored"));
    page.api_key = std::string(keyring::stored_key_mask);
    server.on("GET", "/v1/models", FakeReply::json(R"({"data":[{"id":"z"}]})"));
    auto masked = test_api_connection(page);
    ASSERT_TRUE(masked.has_value()) << masked.error();
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-stored");

    // With a sign-in the listing goes to the ChatGPT backend and carries the token.
    host::hosted::ScopedBase backend(host::hosted::Service::chatgpt_backend,
                                     server.base_url() + "/backend-api");
    server.on("GET", "/backend-api/models", FakeReply::json(R"({"data":[{"id":"gpt-5"}]})"));
    set_oauth_token_loader([] { return Result<std::string>("tok"); });
    // The address given here is never contacted: with an empty key and a token from the loader,
    // the request arrives at the backend base redirected above.
    auto signed_in = test_api_connection(settings("openai", "g", "http://elsewhere/v1", ""));
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_EQ(signed_in->message, "Connected. Model available: gpt-5");
    EXPECT_EQ(server.requests().back().path, "/backend-api/models");
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer tok");
}

TEST_F(ConnectionCommands, QaModeAndDispatch) {
    ::setenv("VELMORA_QA_MODE", "1", 1);
    testing::DispatchHarness harness;
    harness.states.manage(host::AppState{state.db_path()});
    // Going through the project's own encoder gives the payload the field names the command
    // decodes. The empty values show that QA mode answers without validating them.
    auto payload = json::dump(json::encode(settings("", "", "", "")));
    auto answer = harness.call("test_api_connection",
                               nlohmann::json{{"payload", nlohmann::json::parse(payload)}});
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(
        answer->body,
        R"({"ok":true,"provider":"","model":"","message":"QA mode is using the deterministic local smoke-test provider."})");
    auto check_answer = harness.call("check_connection");
    ASSERT_TRUE(check_answer && check_answer->ok);
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace velmora::llm
