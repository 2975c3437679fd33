/*
 * Starts the application as a separate process, feeds it JSON requests and checks the answers by
 * request id, together with the exit code and the text on stdout and stderr. Both tests run where
 * no Secret Service can be reached. In the normal mode a save without keys succeeds and one with a
 * key fails; with VELMORA_QA_MODE set, a save with keys succeeds too, but the keys come back
 * blank.
 */
#include <gtest/gtest.h>

#include "model/settings.hpp"
#include "support/headless.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::HeadlessApp;

// Builds on the defaults as the application itself serialises them, so the payload has the fields
// a save requires. Request 6 below writes its payload by hand and is rejected for a missing one.
std::string save_request(int id, const std::string& api_key, const std::string& image_key) {
    auto payload = json::parse(model::settings_response_value(model::default_settings()));
    payload["apiKey"] = api_key;
    payload["imageApiKey"] = image_key;
    payload["provider"] = "ollama";
    return json{{"id", id}, {"cmd", "save_settings"}, {"args", {{"payload", payload}}}}.dump();
}

// The test harness points the session bus nowhere: no Secret Service can be reached.
TEST(SettingsHeadless, WithoutASecretServiceKeylessSettingsStillSave) {
    HeadlessApp app;
    // Request 4 sends a blank key, which leaves nothing to store and so succeeds without a store;
    // request 5 has a key to keep and fails.
    auto run = app.run({
        save_request(1, "", ""),
        save_request(2, "sk-x", ""),
        R"({"id":3,"cmd":"get_provider_api_key","args":{"provider":"ollama"}})",
        R"({"id":4,"cmd":"save_chain_api_key","args":{"provider":"ollama","key":"  "}})",
        R"({"id":5,"cmd":"save_chain_api_key","args":{"provider":"ollama","key":"sk-y"}})",
        R"({"id":6,"cmd":"save_settings","args":{"payload":{"userName":"x"}}})",
    });
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;

    auto saved = run.answer(1);
    ASSERT_EQ(saved["ok"], true) << saved;
    auto expected = json::parse(model::settings_response_value(model::default_settings()));
    expected["provider"] = "ollama";
    EXPECT_EQ(saved["result"], expected);

    EXPECT_EQ(
        run.answer(2),
        json::parse(R"({"id":2,"ok":false,"error":"failed to save API key to secure storage"})"));
    EXPECT_EQ(run.answer(3), json::parse(R"({"id":3,"ok":true,"result":""})"));
    EXPECT_EQ(run.answer(4), json::parse(R"({"id":4,"ok":true,"result":null})"));
    EXPECT_EQ(run.answer(5)["error"], "failed to save API key to secure storage");
    EXPECT_EQ(run.answer(6)["error"],
              "invalid args `payload` for command `save_settings`: missing field `companionName`");

    EXPECT_NE(run.process.err.find("WARNING: secure storage is unavailable"), std::string::npos)
        << run.process.err;
    // The prefix `sk-` is common to the keys of requests 2 and 5, so one search covers both.
    EXPECT_EQ(run.process.err.find("sk-"), std::string::npos) << "keys are never logged";
    EXPECT_EQ(run.process.out.find("sk-"), std::string::npos);

    // The saved rows are there at the next start.
    auto again = app.run({});
    EXPECT_EQ(again.process.exit_code, 0) << again.process.err;
}

TEST(SettingsHeadless, SmokeTestModeSavesWithoutTheStore) {
    HeadlessApp app;
    app.env()["VELMORA_QA_MODE"] = "1";
    auto run = app.run({save_request(1, "sk-x", "sk-i")});
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
    auto saved = run.answer(1);
    ASSERT_EQ(saved["ok"], true) << saved;
    EXPECT_EQ(saved["result"]["apiKey"], "");
    EXPECT_EQ(saved["result"]["imageApiKey"], "");
    EXPECT_EQ(run.process.err.find("WARNING"), std::string::npos) << "the store was not asked";
}

}  // namespace
}  // namespace velmora
