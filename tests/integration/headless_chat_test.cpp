/*
 * Drives the headless app with one batch of JSON commands and then checks the collected answers by
 * their ids. The batch reads the history, creates a conversation, stages an image for it, sends a
 * faulty create and reads the history again. The first and last answers frame the rest: the
 * history starts empty and ends with exactly one conversation.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/headless.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::HeadlessApp;

TEST(HeadlessChat, HistoryConversationsAndStaging) {
    HeadlessApp app;
    auto photo = app.home() / "Photo.JPG";
    // The bytes ff d8 ff open a JPEG file, so content and extension agree on the type expected
    // below.
    std::ofstream(photo, std::ios::binary) << "\xff\xd8\xff\xe0 jpeg";
    auto run = app.run({
        R"({"id":1,"cmd":"get_history","args":{}})",
        R"({"id":2,"cmd":"create_conversation","args":{"request":{}}})",
        json{{"id", 3},
             {"cmd", "stage_message_attachment"},
             {"args", {{"request", {{"conversationId", "c1"}, {"filePath", photo.string()}}}}}}
            .dump(),
        R"({"id":4,"cmd":"create_conversation","args":{}})",
        R"({"id":5,"cmd":"get_history","args":{}})",
    });
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;

    // A new database carries the settings rows of its migrations: the default record.
    auto history = run.answer(1);
    ASSERT_TRUE(history["ok"].get<bool>()) << history;
    EXPECT_EQ(history["result"]["settings"]["provider"], "openai");
    EXPECT_EQ(history["result"]["conversations"], json::array());
    EXPECT_EQ(history["result"]["messages"], json::array());

    auto created = run.answer(2);
    ASSERT_TRUE(created["ok"].get<bool>()) << created;
    const auto& summary = created["result"];
    std::vector<std::string> keys;
    for (auto it = summary.begin(); it != summary.end(); ++it) keys.push_back(it.key());
    // The exact count makes the test fail when a field is added to the summary or dropped from it.
    EXPECT_EQ(keys.size(), 9u);
    EXPECT_EQ(summary["mode"], "chat");
    EXPECT_EQ(summary["title"], "New conversation");
    EXPECT_EQ(summary["messageCount"], 0);

    auto staged = run.answer(3);
    ASSERT_TRUE(staged["ok"].get<bool>()) << staged;
    const auto data_url = staged["result"]["dataUrl"].get<std::string>();
    EXPECT_TRUE(data_url.starts_with("data:image/jpeg;base64,")) << data_url;
    const auto local = std::filesystem::path(staged["result"]["attachment"]["localPath"]);
    EXPECT_EQ(local.parent_path(), app.data_dir() / "chat-images");
    // The stored copy gets a generated name of 36 hex digits and dashes, the length of a UUID, and
    // the extension ".JPG" turns into ".jpg". The user's own file name survives only in fileName.
    EXPECT_TRUE(std::regex_match(local.filename().string(), std::regex("[0-9a-f-]{36}\\.jpg")));
    EXPECT_TRUE(std::filesystem::exists(local));
    EXPECT_EQ(staged["result"]["attachment"]["fileName"], "Photo.JPG");

    EXPECT_EQ(run.answer(4)["error"],
              "invalid args `request` for command `create_conversation`: command "
              "create_conversation missing required key request");
    // One conversation, not two: the refused command 4 must not have created anything.
    EXPECT_EQ(run.answer(5)["result"]["conversations"].size(), 1u);
}

}  // namespace
}  // namespace velmora
