/*
 * Runs the media commands by name through a dispatch harness and checks the text each one answers
 * with. The harness is given the fixture's database path, so settings saved in a test are the ones
 * a command reads. Provider traffic goes to fake services, which need a reply registered before
 * the command is called. The second test covers a path that must be refused before anything is
 * copied.
 */
#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "llm/chat_fixture.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_media_services.hpp"

namespace velmora::media {
namespace {

using testing::FakeMediaServices;
using testing::FakeReply;

struct MediaCommands : testing::ChatFixture {
    FakeMediaServices services;
    testing::DispatchHarness harness;

    // The base SetUp comes first, since the state handed to the harness takes its path from
    // state.db_path().
    void SetUp() override {
        ChatFixture::SetUp();
        harness.states.manage(host::AppState{state.db_path()});
    }
    // Folds the outcome and the JSON body into one string, so a command that unexpectedly fails
    // shows its message in the comparison. An empty answer from the harness becomes "not handled".
    std::string call(const std::string& name, nlohmann::json payload) {
        auto answer = harness.call(name, std::move(payload));
        if (!answer) return "not handled";
        return (answer->ok ? "ok " : "error ") + answer->body;
    }
};

// What reaches the page: audio as an array of byte values, texts as strings, records as objects.
TEST_F(MediaCommands, AnswersThroughTheBridge) {
    auto s = model::default_settings();
    s.api_key = "sk";
    ASSERT_TRUE(db::save_settings(state, s).has_value());
    // The length 3 is passed because the first byte is NUL. The values 127 and 255 show that bytes
    // reach the page unsigned.
    services.openai.on("POST", FakeMediaServices::speech_path,
                       FakeReply::json(std::string("\0\x7f\xff", 3)));
    services.openai.on("POST", FakeMediaServices::transcription_path, FakeReply::json("hi\n"));
    EXPECT_EQ(call("generate_tts", {{"text", "x"}, {"voice", nullptr}}), "ok [0,127,255]");
    EXPECT_EQ(call("transcribe_audio", {{"audioBase64", crypto::base64_encode("RIFF")}}),
              R"(ok "hi")");
    EXPECT_EQ(call("save_whisper_key", {{"key", " wk "}}), "ok null");
    EXPECT_EQ(store.provider_key("provider:whisper"), "wk");
    EXPECT_EQ(call("generate_chat_image", {{"request", {"conv", "  "}}}),
              R"(error "Add a prompt before generating an image.")");

    const std::string bytes = "\x89PNG-avatar";
    const auto picked = write_file("me.png", bytes);
    auto answer =
        harness.call("import_companion_avatar",
                     nlohmann::json{{"request", {{"filePath", picked.string()}, {"other", 1}}}});
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->body : "not handled");
    // ordered_json keeps the order of the text, so begin() is the first field as written. A plain
    // json object would sort its keys.
    auto result = nlohmann::ordered_json::parse(answer->body);
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(result.begin().key(), "localPath");
    EXPECT_EQ(result["dataUrl"], "data:image/png;base64," + crypto::base64_encode(bytes));
}

// The system would open the part before the NUL, the type check would see ".png".
TEST_F(MediaCommands, APathWithANulByteIsRefusedByEveryCommandThatTakesOne) {
    const auto secret = write_file("secret", "\x89PNG-not-an-image-of-ours");
    // The 5 counts the NUL and the four characters of ".png"; without it the literal would end at
    // the NUL and add nothing.
    const std::string path = secret.string() + std::string("\0.png", 5);
    const nlohmann::json calls[] = {
        {{"cmd", "import_companion_avatar"}, {"args", {{"request", {{"filePath", path}}}}}},
        {{"cmd", "stage_message_attachment"},
         {"args", {{"request", {{"conversationId", "c1"}, {"filePath", path}}}}}},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(call(c["cmd"].get<std::string>(), c["args"]),
                  R"(error "Invalid file path: it contains a NUL byte.")")
            << c["cmd"];
    }
    const auto data = state.db_path().parent_path();
    // A folder that was never made and one that is empty both pass, as either shows that no file
    // was copied.
    for (const char* folder : {"avatars", "chat-images"}) {
        EXPECT_FALSE(std::filesystem::exists(data / folder) &&
                     !std::filesystem::is_empty(data / folder))
            << folder << " holds a copy";
    }
}

}  // namespace
}  // namespace velmora::media
