/*
 * Checks how a token is found in auth.json, when it counts as due for renewal, and how the stored
 * mode entry chooses between that file and the credential store. FakeCodex supplies both sides:
 * write_auth places the file and store() exposes the entries, so a test arranges them before the
 * call it checks. The table tests build a new fake for each row, which keeps one row's file and
 * entries out of the next.
 */
#include "codex/auth_file.hpp"

#include <gtest/gtest.h>

#include "support/fake_codex.hpp"

namespace velmora::codex {
namespace {

using nlohmann::json;

TEST(CodexAuthFile, FindsTheTokenInEachOfItsPlaces) {
    struct Case {
        const char* name;
        std::string file;
        Result<std::string> token;
    };
    // Rows carry later places too, so the order of lookup shows. A value that is not a string is
    // passed over: access_token 5 leads on to OPENAI_API_KEY "b", and a null key leads on to
    // accessToken "c". An empty string still ends the search. With no token, the error lists the
    // top-level keys sorted, whatever their order in the file, and an array has none to list.
    const Case cases[] = {
        {"tokens first",
         R"({"tokens":{"access_token":"a"},"OPENAI_API_KEY":"b","accessToken":"c","access_token":"d"})",
         "a"},
        {"then the API key",
         R"({"tokens":{"access_token":5},"OPENAI_API_KEY":"b","accessToken":"c"})", "b"},
        {"then accessToken", R"({"OPENAI_API_KEY":null,"accessToken":"c","access_token":"d"})",
         "c"},
        {"then access_token", R"({"access_token":"d"})", "d"},
        {"an empty token is a token", R"({"tokens":{"access_token":""}})", ""},
        {"no token, keys sorted", R"({"tokens":{},"auth_mode":"chatgpt"})",
         fail("No token found in auth.json (auth_mode=chatgpt, keys: auth_mode, tokens)")},
        {"mode not a string", R"({"auth_mode":1})",
         fail("No token found in auth.json (auth_mode=unknown, keys: auth_mode)")},
        {"an array", R"([{"access_token":"x"}])",
         fail("No token found in auth.json (auth_mode=unknown, keys: )")},
    };
    for (const auto& c : cases) {
        testing::FakeCodex codex;
        codex.write_auth(c.file);
        EXPECT_EQ(read_codex_auth_file(), c.token) << c.name;
    }
}

TEST(CodexAuthFile, ReportsAMissingOrBrokenFile) {
    testing::FakeCodex codex;
    auto missing = read_codex_auth_file();
    ASSERT_FALSE(missing.has_value());
    // Only the start is compared, so the reason after the colon is free to vary.
    EXPECT_TRUE(missing.error().message().starts_with("Could not read ~/.codex/auth.json: "))
        << missing.error();
    codex.write_auth("{not json");
    auto broken = read_codex_auth_file();
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message().starts_with("Invalid auth.json format: ")) << broken.error();
}

TEST(CodexAuthFile, IsDueFromFiveMinutesBeforeItsExpiry) {
    const std::int64_t now = 1'700'000'000'000;
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: no file
        bool due;
    };
    // The value is pasted in as raw JSON text, which lets a row give a fraction or a number no
    // 64-bit signed argument could hold.
    auto expiring = [](std::string value) {
        return R"({"tokens":{"access_token":"a","expires_at":)" + value + "}}";
    };
    // The margin is inclusive: now + 300,000 ms is due and one millisecond more is not. A file
    // that is absent or does not parse is due, but a readable one whose expiry is missing,
    // fractional or too large is not. 1700000000000.5 lies half a millisecond after now, so it
    // would be due if it were rounded. The last row is the smallest 64-bit integer, from which
    // taking the margin away would overflow.
    const Case cases[] = {
        {"no file", std::nullopt, true},
        {"not JSON", "{", true},
        {"no expiry", R"({"tokens":{"access_token":"a"}})", false},
        {"299,999 ms ahead", expiring(std::to_string(now + 299'999)), true},
        {"300,000 ms ahead", expiring(std::to_string(now + 300'000)), true},
        {"300,001 ms ahead", expiring(std::to_string(now + 300'001)), false},
        {"a fraction", expiring("1700000000000.5"), false},
        {"too large for 64 bits", expiring("18446744073709551615"), false},
        {"long past", expiring("-9223372036854775808"), true},
    };
    for (const auto& c : cases) {
        testing::FakeCodex codex;
        if (c.file) codex.write_auth(*c.file);
        EXPECT_EQ(codex_token_due(now), c.due) << c.name;
    }
}

TEST(CodexAuthFile, ConnectedFollowsTheModeEntry) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> entries;
        bool file;
        bool connected;
        Result<std::string> token;
    };
    // The mode is trimmed before it is compared, but its case counts: "ChatGPT" falls through to
    // the stored token. That token comes back untrimmed, while a blank one does not count as
    // connected. With nothing stored, loading succeeds with an empty string instead of failing.
    const Case cases[] = {
        {"chatgpt mode with a file", {{"openai_auth_mode", " chatgpt\n"}}, true, true, "file-tok"},
        {"chatgpt mode without a file", {{"openai_auth_mode", "chatgpt"}}, false, false, fail("")},
        {"other mode uses the stored token",
         {{"openai_auth_mode", "ChatGPT"}, {"openai_oauth_token", " t "}},
         true,
         true,
         " t "},
        {"a blank stored token", {{"openai_oauth_token", "  "}}, true, false, "  "},
        {"nothing stored", {}, true, false, ""},
    };
    for (const auto& c : cases) {
        testing::FakeCodex codex;
        for (const auto& [name, value] : c.entries)
            codex.store().entries[{"velmora", name}] = value;
        if (c.file) codex.write_auth(R"({"tokens":{"access_token":"file-tok"}})");
        EXPECT_EQ(codex_oauth_connected(), c.connected) << c.name;
        EXPECT_EQ(get_codex_oauth_status()->connected, c.connected) << c.name;
        auto token = load_codex_oauth_token();
        // Success or failure is compared before the text, so the fail("") row accepts whatever
        // message the error has.
        EXPECT_EQ(token.has_value(), c.token.has_value()) << c.name;
        if (token && c.token) {
            EXPECT_EQ(*token, *c.token) << c.name;
        }
    }
}

TEST(CodexAuthFile, DisconnectForgetsTheSignInButKeepsTheFile) {
    testing::FakeCodex codex;
    codex.sign_in();
    codex.store().entries[{"velmora", "openai_oauth_token"}] = "t";
    codex.store().entries[{"velmora", "whisper_api_key"}] = "w";
    EXPECT_TRUE(disconnect_codex_oauth());
    EXPECT_FALSE(get_codex_oauth_status()->connected);
    // One entry remains out of those added, so removal picks the sign-in entries by name and does
    // not empty the store.
    EXPECT_EQ(codex.store().entries.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(codex.auth_path()));
    // Nothing left to remove, and a store that refuses: still success.
    EXPECT_TRUE(disconnect_codex_oauth());
    codex.store().remove_error = keyring::StoreError::failed;
    EXPECT_TRUE(disconnect_codex_oauth());
}

TEST(CodexAuthFile, AStoreThatFailsToReadCountsAsNotSignedIn) {
    testing::FakeCodex codex;
    codex.sign_in();
    codex.store().get_error = keyring::StoreError::failed;
    EXPECT_FALSE(codex_oauth_connected());
    EXPECT_EQ(load_codex_oauth_token(),
              Result<std::string>(fail("failed to load OAuth token from secure storage")));
    // The read error is cleared first, so the next failure can only come from opening the entry,
    // which has a message of its own.
    codex.store().get_error.reset();
    codex.store().refuse_open = true;
    EXPECT_EQ(load_oauth_secret("openai_auth_mode"),
              Result<std::string>(fail("failed to open secure storage entry")));
}

}  // namespace
}  // namespace velmora::codex
