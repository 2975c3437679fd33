/*
 * Follows a device sign-in from the program's raw output to the stored mode entry. LoginScan pairs
 * the login address with a code on a later line, and run_codex_login turns that pair into an event
 * and an opened page, then waits for the program to end before it stores the marker. The pieces
 * are checked alone first, then the whole login runs against a scripted FakeCodex with a
 * RecordingAppHandle collecting the events. The script has to be set before the login starts.
 */
#include "codex/device_login.hpp"

#include <gtest/gtest.h>

#include "support/fake_codex.hpp"
#include "support/recording_app_handle.hpp"

namespace velmora::codex {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The colour codes and the trailing ")." touch the address on both sides, so a scan has to cut it
// out exactly.
const std::string url_line = "\x1b[94mhttps://auth.openai.com/codex/device\x1b[0m).";
const std::string auth = R"({"tokens":{"access_token":"fresh"}})";

TEST(CodexLogin, StripsTerminalEscapes) {
    // A sequence runs from ESC and "[" to its final letter, and one cut off by the end of the text
    // takes the rest with it: "a", ESC, "[12" gives "a". An ESC without "[" is dropped alone and
    // the next character stays. With two in a row, the first goes alone and the second opens the
    // sequence, leaving "ab".
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[1;32mgreen\x1b[0m", "green"},
        {"a\x1b[12", "a"},
        {"a\x1bXb", "aXb"},
        {"a\x1b\x1b[2Jb", "ab"},
        {"end\x1b", "end"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_ansi_escapes(in), out) << in;
}

TEST(CodexLogin, PairsTheAddressWithTheCodeThatFollowsIt) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::string> url;
        std::optional<std::string> code;
    };
    // A code counts only after an address has been seen, so the reversed pair finds nothing.
    // Spaces around the code are ignored, but its letters must be upper case and its length is
    // bounded: ABCD-12345 has 10 bytes and passes, ABCD-12345678 has 13 and does not.
    const Case cases[] = {
        {"colours and punctuation",
         {"Open " + url_line, "  ABCD-12345  "},
         "https://auth.openai.com/codex/device",
         "ABCD-12345"},
        {"lower case is no code", {url_line, "abcd-12345"}, std::nullopt, std::nullopt},
        {"13 bytes is no code", {url_line, "ABCD-12345678"}, std::nullopt, std::nullopt},
        {"a code before the address", {"ABCD-12345", url_line}, std::nullopt, std::nullopt},
        // As the output reader passes them over: a line that is not UTF-8 holds nothing.
        {"address on a line that is not UTF-8",
         {"Open " + url_line + " \xFF", "ABCD-12345"},
         std::nullopt,
         std::nullopt},
        {"another host's address",
         {"https://evil.example/x", "ABCD-12345"},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The scan remembers the address from one line to the next, so each case needs a new one.
        LoginScan scan;
        std::optional<DeviceCodeFound> found;
        for (const auto& line : c.lines) {
            if (auto f = scan.feed(line)) found = f;
        }
        EXPECT_EQ(found.has_value(), c.url.has_value()) << c.name;
        if (found && c.url) {
            EXPECT_EQ(found->url, *c.url) << c.name;
            EXPECT_EQ(found->code, *c.code) << c.name;
        }
        // Sent once only.
        if (found) {
            EXPECT_FALSE(scan.feed("WXYZ-98765").has_value()) << c.name;
        }
    }
}

TEST(CodexLogin, OpensOnlyTheIdentityProvidersOwnAddress) {
    EXPECT_TRUE(may_open_login_url("https://auth.openai.com/codex/device"));
    // The second and third addresses begin with the right text but lead elsewhere: one continues
    // the host name, the other makes it the user part before "@", with evil.io as the host. A
    // plain prefix test without the closing slash would let both through.
    for (const char* bad : {"http://auth.openai.com/codex", "https://auth.openai.com.evil.io/x",
                            "https://auth.openai.com@evil.io/", "file:///etc/passwd"}) {
        EXPECT_FALSE(may_open_login_url(bad)) << bad;
    }
}

class Login : public ::testing::Test {
  protected:
    // The first limit bounds the wait for a code and the second the wait for the program to end
    // after it. A minute for each keeps them out of tests that are not about time.
    Result<void> login() {
        return run_codex_login(m_app,
                               {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000),
                                std::chrono::milliseconds(10)});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : m_app.events()) out.push_back(e.name);
        return out;
    }
    testing::FakeCodex m_codex;
    testing::RecordingAppHandle m_app;
};

TEST_F(Login, ShowsTheCodeThenStoresTheMarker) {
    m_codex.script({{"login",
                     {{"stdout", {"Welcome", url_line, "ABCD-12345"}},
                      {"auth_json", json::parse(auth)},
                      {"sleep_ms", 200}}}});
    ASSERT_TRUE(login());
    // Read without waiting, because both events have been sent by the time the login returns.
    const auto events = m_app.events();
    ASSERT_EQ(names(), (std::vector<std::string>{"oauth-device-code", "oauth-complete"}));
    // The payload is compared as text, so the order of its keys matters as well as their values.
    EXPECT_EQ(events[0].payload.dump(),
              R"({"code":"ABCD-12345","url":"https://auth.openai.com/codex/device"})");
    EXPECT_EQ(
        events[1].payload.dump(),
        R"({"baseUrl":"https://chatgpt.com/backend-api","provider":"openai","success":true})");
    EXPECT_EQ((m_codex.store().entries[{"velmora", "openai_auth_mode"}]), "chatgpt");
    EXPECT_EQ(m_app.opened(), (std::vector<std::string>{"https://auth.openai.com/codex/device"}));
    EXPECT_EQ(m_codex.argvs().at(0), json({"login", "--device-auth"}));
    // With a null standard input the program meets end of file at once and cannot sit waiting for
    // typed input.
    EXPECT_EQ(m_codex.log().at(1), json({{"stdin_is_null", true}}));
}

TEST_F(Login, ReportsEachUnfinishedSignIn) {
    struct Case {
        const char* name;
        json login;
        std::optional<std::string> old_auth;
        bool store_fails;
        std::string error;
    };
    const json code = {url_line, "ABCD-12345"};
    // The second row has a usable auth.json from before, yet exit code 1 still makes the login
    // fail: a leftover file does not pass for a new sign-in. In the third row the program succeeds
    // and the failure comes only when the marker is saved.
    const Case cases[] = {
        {"no credential file",
         {{"stdout", code}},
         std::nullopt,
         false,
         "Could not read ~/.codex/auth.json: "},
        {"an old file and a failed login",
         {{"stdout", code}, {"exit", 1}},
         auth,
         false,
         "The ChatGPT sign-in did not complete."},
        {"the store refuses",
         {{"stdout", code}, {"auth_json", json::parse(auth)}},
         std::nullopt,
         true,
         "Could not save auth marker to keyring: memory store"},
    };
    for (const auto& c : cases) {
        // A new fake and app for each case keep the old file, the store error and the recorded
        // events from reaching the next one.
        testing::FakeCodex codex;
        testing::RecordingAppHandle app;
        codex.script({{"login", c.login}});
        if (c.old_auth) codex.write_auth(*c.old_auth);
        if (c.store_fails) codex.store().set_error = keyring::StoreError::failed;
        // Once a code has been shown the call itself succeeds, and the failure travels in the
        // oauth-complete event instead.
        ASSERT_TRUE(
            run_codex_login(app, {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000),
                                  std::chrono::milliseconds(10)}))
            << c.name;
        const auto events = app.events();
        ASSERT_EQ(events.size(), 2u) << c.name;
        EXPECT_EQ(events[1].name, "oauth-complete") << c.name;
        EXPECT_EQ(events[1].payload["success"], false) << c.name;
        EXPECT_TRUE(events[1].payload["error"].get<std::string>().starts_with(c.error))
            << c.name << ": " << events[1].payload["error"];
        // A marker left behind would make later calls treat the user as signed in through the
        // file.
        EXPECT_FALSE(codex.store().entries.contains({"velmora", "openai_auth_mode"})) << c.name;
    }
}

TEST_F(Login, GivesUpWithoutACodeAndEndsTheProgram) {
    // The address alone is printed and the program then sleeps for a minute, so the 300 ms limit
    // for the code is what ends the wait.
    m_codex.script({{"login", {{"stdout", {url_line}}, {"sleep_ms", 60000}}}});
    auto out =
        run_codex_login(m_app, {std::chrono::milliseconds(300), std::chrono::milliseconds(60000),
                                std::chrono::milliseconds(10)});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "Timed out waiting for device code from Codex");
    // An address without a code is not announced, so no listener is left with a half-finished
    // sign-in.
    EXPECT_TRUE(m_app.events().empty());
}

TEST_F(Login, EndsALoginThatOutlivesItsLimit) {
    // Here the code arrives in time and the second limit of 300 ms runs out. The sign-in is still
    // closed with oauth-complete, since the code was already announced.
    m_codex.script({{"login", {{"stdout", {url_line, "ABCD-12345"}}, {"sleep_ms", 60000}}}});
    ASSERT_TRUE(
        run_codex_login(m_app, {std::chrono::milliseconds(60000), std::chrono::milliseconds(300),
                                std::chrono::milliseconds(10)}));
    EXPECT_EQ(names(), (std::vector<std::string>{"oauth-device-code", "oauth-complete"}));
}

TEST_F(Login, NeedsTheProgram) {
    // Both variables are overridden, because with only CODEX_BIN set wrong an installed program
    // might still be found through PATH.
    testing::ScopedEnv bin("CODEX_BIN", "/nonexistent/codex");
    testing::ScopedEnv path("PATH", "/nonexistent");
    auto out = login();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "Codex binary not found. Please ensure Codex CLI is installed.");
}

}  // namespace
}  // namespace velmora::codex
