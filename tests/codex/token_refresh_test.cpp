/*
 * Drives the renewal of the stored access token against a fake identity server and a credential
 * file in a temporary folder. refresh_codex_auth_file() is given the time and returns the new
 * token, refresh_auth_token() returns a message for the user, and refresh_codex_token() first
 * decides whether a renewal is due and falls back to the stored token if it fails. The tests queue
 * a reply, make the call, then compare the result, the file and the requests the server saw.
 */
#include "codex/token_refresh.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "codex/auth_file.hpp"
#include "core/http_testing.hpp"
#include "host/hosted_testing.hpp"
#include "support/fake_codex.hpp"
#include "support/fake_http_server.hpp"

namespace velmora::codex {
namespace {

using nlohmann::json;
using testing::FakeReply;

// Milliseconds, fixed so that the expiry written to the file can be compared exactly.
constexpr std::int64_t now = 1'700'000'000'000;

class TokenRefresh : public ::testing::Test {
  protected:
    // Returns the raw text, because the layout of the file is checked as well as its values.
    std::string file_text() const {
        std::ifstream in(m_codex.auth_path());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    json file() const { return json::parse(file_text()); }

    testing::FakeCodex m_codex;
    testing::FakeHttpServer m_server;
    // Built from the server's address, so it has to be declared after m_server; it is also
    // destroyed before it.
    host::hosted::ScopedBase m_base{host::hosted::Service::identity_provider, m_server.base_url()};
};

// The reply is merged into the file: access_token is replaced, expires_at is added, scope is
// dropped, and members the reply does not mention stay as they were.
TEST_F(TokenRefresh, RewritesTheFileSortedWithTwoBlanksKeepingUnknownMembers) {
    m_codex.write_auth(
        R"({"tokens":{"refresh_token":"r-old","access_token":"a-old","id_token":"i"},"zeta":[1,{"b":2,"a":1}],"OPENAI_API_KEY":null})");
    m_server.on("POST", "/oauth/token",
                FakeReply::json(R"({"access_token":"a-new","expires_in":60,"scope":"x"})"));
    EXPECT_EQ(refresh_codex_auth_file(now), Result<std::string>("a-new"));
    // Keys are sorted at every depth while the array keeps its order, and there is no newline at
    // the end. The expiry is now plus 60 seconds, 1700000000000 + 60 * 1000.
    EXPECT_EQ(file_text(),
              "{\n"
              "  \"OPENAI_API_KEY\": null,\n"
              "  \"tokens\": {\n"
              "    \"access_token\": \"a-new\",\n"
              "    \"expires_at\": 1700000060000,\n"
              "    \"id_token\": \"i\",\n"
              "    \"refresh_token\": \"r-old\"\n"
              "  },\n"
              "  \"zeta\": [\n"
              "    1,\n"
              "    {\n"
              "      \"a\": 1,\n"
              "      \"b\": 2\n"
              "    }\n"
              "  ]\n"
              "}");
    struct stat info {};
    ASSERT_EQ(::stat(m_codex.auth_path().c_str(), &info), 0);
    // The file holds tokens, so only its owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_codex.auth_path().parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    const auto request = m_server.requests().at(0);
    EXPECT_EQ(
        request.body,
        R"({"client_id":"app_EMoamEEZ73f0CkXaXp7hrann","grant_type":"refresh_token","refresh_token":"r-old"})");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_FALSE(request.has_header("authorization"));
}

TEST_F(TokenRefresh, WorksOutTheExpiryAndTheRefreshTokenToKeep) {
    struct Case {
        const char* name;
        std::string reply;
        std::int64_t expires_at;
        std::string refresh_token;
    };
    // expires_in counts seconds and is added to now in milliseconds, so -5 gives now - 5000
    // without being clamped. When it is absent or not an integer, an hour (3'600'000 ms) is
    // assumed. A refresh token in the reply replaces the old one only if it is a string, since the
    // old one is still needed for the next renewal.
    const Case cases[] = {
        {"no expires_in", R"({"access_token":"a"})", now + 3'600'000, "r-old"},
        {"expires_in 0", R"({"access_token":"a","expires_in":0})", now, "r-old"},
        {"negative", R"({"access_token":"a","expires_in":-5})", now - 5000, "r-old"},
        {"not an integer", R"({"access_token":"a","expires_in":"60"})", now + 3'600'000, "r-old"},
        {"a new refresh token", R"({"access_token":"a","refresh_token":"r-new"})", now + 3'600'000,
         "r-new"},
        {"refresh token not a string", R"({"access_token":"a","refresh_token":7})", now + 3'600'000,
         "r-old"},
    };
    // Each case has its own file and server in place of the fixture's, so nothing one case writes
    // is read by the next.
    for (const auto& c : cases) {
        testing::FakeCodex codex;
        testing::FakeHttpServer server;
        host::hosted::ScopedBase base{host::hosted::Service::identity_provider, server.base_url()};
        codex.write_auth(R"({"tokens":{"refresh_token":"r-old"}})");
        server.on("POST", "/oauth/token", FakeReply::json(c.reply));
        ASSERT_TRUE(refresh_codex_auth_file(now).has_value()) << c.name;
        std::ifstream in(codex.auth_path());
        const json written = json::parse(in);
        EXPECT_EQ(written["tokens"]["expires_at"], c.expires_at) << c.name;
        EXPECT_EQ(written["tokens"]["refresh_token"], c.refresh_token) << c.name;
    }
}

TEST_F(TokenRefresh, FailsWithTheStepsMessageAndLeavesTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<FakeReply> reply;
        std::string message;  // the whole message, or its prefix when it ends in ": "
    };
    const std::string good = R"({"tokens":{"refresh_token":"r"}})";
    // The é takes bytes 200 and 201, so a cut at 200 bytes would split it. The expected message
    // therefore ends after the 199 x's, with the whole character left out.
    const std::string long_body = std::string(199, 'x') + "\xC3\xA9" + std::string(800, 'y');
    auto silent = FakeReply::json(R"({"access_token":"a"})");
    // Holds the reply back until release(), so the request can end only by its time limit. The
    // gate is shared by the copies of this reply, which lets the loop release the one given to the
    // server.
    silent.gate = std::make_shared<testing::ReplyGate>();
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, "Could not read auth.json: "},
        {"not JSON", "{", std::nullopt, "Invalid auth.json: "},
        {"no refresh token", R"({"tokens":{"access_token":"a"}})", std::nullopt,
         "No refresh_token in auth.json"},
        {"refused", good, FakeReply::json(long_body, 400),
         "Token refresh failed (400): " + std::string(199, 'x')},
        // The token goes in the body, not a header; echoed back (plain, and as the member it
        // was sent in) it is still taken out.
        {"refusal echoing the token", R"({"tokens":{"refresh_token":"rt-9f8e7d6c5b4a"}})",
         FakeReply::json(R"(invalid grant rt-9f8e7d6c5b4a for {"refresh_token": "other-token-1"})",
                         400),
         R"(Token refresh failed (400): invalid grant [redacted] for {"refresh_token": "[redacted]"})"},
        {"not JSON reply", good, FakeReply::json("<html>"), "Token refresh response parse error: "},
        {"no access token", good, FakeReply::json(R"({"token":"a"})"),
         "No access_token in refresh response"},
        {"no answer", good, FakeReply::fault_reply(FakeReply::Fault::close_before_status),
         "Token refresh request failed: "},
        {"silent", good, silent, "Token refresh request failed: no reply within 400 ms"},
    };
    for (const auto& c : cases) {
        testing::FakeCodex codex;
        testing::FakeHttpServer server;
        host::hosted::ScopedBase base{host::hosted::Service::identity_provider, server.base_url()};
        if (c.file) codex.write_auth(*c.file);
        // Cases without a reply are meant to fail on the file, before anything is sent.
        if (c.reply) server.on("POST", "/oauth/token", *c.reply);
        // A sign-in exchange keeps the quick limit (shortened for the silent server alone, so
        // the others never race it on a loaded machine), not a model's half hour.
        const bool silent_server = c.reply && c.reply->gate;
        core::http::testing_hook::set_quick_exchange_limit(
            std::chrono::milliseconds(silent_server ? 400 : 0));
        auto out = refresh_auth_token();
        // Let the held reply go before the server is destroyed at the end of the round.
        if (c.reply && c.reply->gate) c.reply->gate->release();
        ASSERT_FALSE(out.has_value()) << c.name;
        // What follows such a prefix is the detail from the system, the parser or the connection,
        // so it is not compared.
        if (c.message.ends_with(": ")) {
            EXPECT_TRUE(out.error().message().starts_with(c.message)) << c.name << ": " << out.error();
        } else {
            EXPECT_EQ(out.error().message(), c.message) << c.name;
        }
        // Compared byte for byte: a failed renewal must not even reformat the file, let alone lose
        // the refresh token in it.
        if (c.file) {
            std::ifstream in(codex.auth_path());
            std::ostringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), *c.file) << c.name;
        }
    }
    // The silent case comes last and leaves the limit at 400 ms, which would apply to later tests
    // too.
    core::http::testing_hook::set_quick_exchange_limit(std::chrono::milliseconds(0));
}

// No auth mode is stored here, which would keep refresh_codex_token() from sending anything; the
// command renews all the same.
TEST_F(TokenRefresh, TheCommandRenewsWhateverTheModeAndDueTime) {
    m_codex.write_auth(R"({"tokens":{"refresh_token":"r","access_token":"a","expires_at":1}})");
    m_server.on("POST", "/oauth/token", FakeReply::json(R"({"access_token":"b"})"));
    EXPECT_EQ(refresh_auth_token(), Result<std::string>("Token refreshed successfully"));
    EXPECT_EQ(file()["tokens"]["access_token"], "b");
}

TEST_F(TokenRefresh, AChatTurnRenewsOnlyADueTokenAndFallsBackToTheStoredOne) {
    // refresh_codex_token() takes no time, so the expiries are set around the real clock. They lie
    // minutes away from the limit, so a slow run does not change the outcome.
    const std::int64_t in_ms = now_millis();
    struct Case {
        const char* name;
        std::map<std::string, std::string> entries;
        std::string file;
        std::optional<FakeReply> reply;
        Result<std::string> token;
        std::size_t requests;
    };
    auto expiring = [](std::int64_t at) {
        return R"({"tokens":{"access_token":"old","refresh_token":"r","expires_at":)" +
               std::to_string(at) + "}}";
    };
    // Four minutes ahead counts as due and ten does not, so a token is renewed somewhat before it
    // runs out. Outside chatgpt mode the expiry is not looked at: expiring(0) is long past, yet no
    // request is made and the token comes from the store, not the file.
    const Case cases[] = {
        {"not chatgpt: the stored token, trimmed",
         {{"openai_oauth_token", "  t  "}},
         expiring(0),
         std::nullopt,
         "t",
         0},
        {"ten minutes ahead",
         {{"openai_auth_mode", "chatgpt"}},
         expiring(in_ms + 600'000),
         std::nullopt,
         "old",
         0},
        {"four minutes ahead",
         {{"openai_auth_mode", "chatgpt"}},
         expiring(in_ms + 240'000),
         FakeReply::json(R"({"access_token":"new"})"),
         "new",
         1},
        {"a failed renewal keeps the stored token",
         {{"openai_auth_mode", "chatgpt"}},
         expiring(in_ms),
         FakeReply::json(std::string(1000, 'e'), 400),
         "old",
         1},
    };
    for (const auto& c : cases) {
        testing::FakeCodex codex;
        testing::FakeHttpServer server;
        host::hosted::ScopedBase base{host::hosted::Service::identity_provider, server.base_url()};
        for (const auto& [name, value] : c.entries)
            codex.store().entries[{"velmora", name}] = value;
        codex.write_auth(c.file);
        if (c.reply) server.on("POST", "/oauth/token", *c.reply);
        ::testing::internal::CaptureStderr();
        auto token = refresh_codex_token();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(token, c.token) << c.name;
        // The count tells a token that was not due from one whose renewal was tried and failed, as
        // both return "old".
        EXPECT_EQ(server.request_count(), c.requests) << c.name;
        if (c.reply && c.reply->status == 400) {
            // The words appear twice because the fallback puts its own prefix before the message
            // of the failed step. The body of 1000 bytes is cut to 200.
            EXPECT_EQ(err, "Token refresh failed: Token refresh failed (400): " +
                               std::string(200, 'e') + ". Falling back to stored token.\n")
                << c.name;
        } else {
            EXPECT_EQ(err, "") << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora::codex
