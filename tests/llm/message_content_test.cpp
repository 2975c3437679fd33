/*
 * Pins the exact JSON that chat messages with attachments become for the Chat Completions and
 * Messages protocols. The fixture writes small files to a temporary directory and wraps them in
 * messages; the converters read the files back and embed images as base64. Results are compared as
 * serialized text, so the order of parts and of keys counts. The last test sends converted
 * messages to a loopback server and compares the recorded bodies.
 */
#include "llm/message_content.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "llm/wire.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace velmora::llm {
namespace {

// GoogleTest builds a new fixture for each test, so names such as a.png can be reused between
// tests without sharing a file.
struct MessageContent : ::testing::Test {
    testing::TempDir dir;

    // The MIME type is stored as given and never derived from the name or the bytes, which lets a
    // test pair d.png with IMAGE/PNG.
    model::MessageAttachment attachment(const std::string& name, const std::string& mime,
                                        const std::string& bytes) {
        auto path = dir.path() / name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before a converter opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
        model::MessageAttachment a;
        a.file_name = name;
        a.mime_type = mime;
        a.local_path = path.string();
        return a;
    }
    model::ChatMessage message(std::string role,
                               std::vector<model::MessageAttachment> attachments) {
        model::ChatMessage m;
        m.role = std::move(role);
        m.content = "look";
        m.attachments = std::move(attachments);
        return m;
    }
    // Failures become text with an "error: " prefix, so one string comparison covers both outcomes
    // and a failure cannot pass for JSON.
    static std::string text(const Result<json::Json>& value) {
        return value ? json::dump(*value) : "error: " + value.error().message();
    }
};

TEST_F(MessageContent, ChatCompletionsParts) {
    // The bytes are short enough to check by hand: "ab" encodes to YWI= with one padding
    // character, "abc" to YWJj with none.
    auto png1 = attachment("a.png", "image/png", "ab");
    auto png2 = attachment("b.png", "image/png", "abc");
    auto pdf = attachment("c.pdf", "application/pdf", "%PDF");
    // An uppercase type is not recognised as an image and is skipped, while the bare prefix
    // "image/" is accepted even with an empty file.
    auto upper = attachment("d.png", "IMAGE/PNG", "x");
    auto bare = attachment("e", "image/", "");
    // Content stays a plain string without attachments or for an assistant, whose image is
    // dropped. Otherwise it becomes an array that starts with the text, even when the only
    // attachment is a skipped PDF. The system row comes out with the role user.
    const std::pair<model::ChatMessage, std::string> cases[] = {
        {message("user", {}), R"({"content":"look","role":"user"})"},
        {message("assistant", {png1}), R"({"content":"look","role":"assistant"})"},
        {message("user", {png1, pdf, png2}),
         R"({"content":[{"text":"look","type":"text"},)"
         R"({"image_url":{"url":"data:image/png;base64,YWI="},"type":"image_url"},)"
         R"({"image_url":{"url":"data:image/png;base64,YWJj"},"type":"image_url"}],"role":"user"})"},
        {message("user", {pdf}), R"({"content":[{"text":"look","type":"text"}],"role":"user"})"},
        {message("system", {upper, bare}),
         R"({"content":[{"text":"look","type":"text"},)"
         R"({"image_url":{"url":"data:image/;base64,"},"type":"image_url"}],"role":"user"})"},
    };
    for (const auto& [m, golden] : cases) EXPECT_EQ(text(to_openai_message(m)), golden);
}

// Here the base64 data and the media type are separate fields instead of one data URL. An empty
// image still gets its block, with empty data, and a tool message is sent as user.
TEST_F(MessageContent, MessagesApiBlocks) {
    auto png = attachment("a.png", "image/png", "ab");
    auto empty = attachment("z.gif", "image/gif", "");
    EXPECT_EQ(
        text(to_anthropic_message(message("user", {png, empty}))),
        R"({"content":[{"text":"look","type":"text"},)"
        R"({"source":{"data":"YWI=","media_type":"image/png","type":"base64"},"type":"image"},)"
        R"({"source":{"data":"","media_type":"image/gif","type":"base64"},"type":"image"}],)"
        R"("role":"user"})");
    EXPECT_EQ(text(to_anthropic_message(message("assistant", {png}))),
              R"({"content":"look","role":"assistant"})");
    EXPECT_EQ(text(to_anthropic_message(message("tool", {}))),
              R"({"content":"look","role":"user"})");
}

TEST_F(MessageContent, MissingImageFailsTheWholeContent) {
    auto gone = attachment("gone.png", "image/png", "x");
    // The file is created and then deleted, so the attachment record is complete and only the read
    // can fail.
    std::filesystem::remove(gone.local_path);
    auto pdf_gone = attachment("gone.pdf", "application/pdf", "x");
    std::filesystem::remove(pdf_gone.local_path);
    // The message names the attachment by file_name, not by its path, and ends with the system's
    // text for a missing file.
    const std::string expected =
        "error: Failed to read attachment gone.png: No such file or directory";
    EXPECT_EQ(text(build_openai_message_content(message("user", {gone}))), expected);
    EXPECT_EQ(text(build_anthropic_message_content(message("user", {gone}))), expected);
    // A file that is not an image is never read.
    EXPECT_EQ(text(build_openai_message_content(message("user", {pdf_gone}))),
              R"([{"text":"look","type":"text"}])");
}

TEST_F(MessageContent, ImagesTravelInBothProtocols) {
    testing::FakeHttpServer server;
    server.on("POST", "/v1/chat/completions",
              testing::FakeReply::json(R"({"choices":[{"message":{"content":"nice"}}]})"));
    server.on("POST", "/v1/messages", testing::FakeReply::json(R"({"content":[{"text":"ok"}]})"));
    auto png = attachment("a.png", "image/png", "ab");
    auto user = message("user", {png});
    auto reply = message("assistant", {png});

    // The system entry keeps its role because wire_message builds it directly. The converter
    // results are dereferenced unchecked, which relies on a.png still being on disk.
    auto chat = json::Json::array(
        {wire_message("system", "s"), *to_openai_message(user), *to_openai_message(reply)});
    ASSERT_TRUE(send_chat_completion(server.base_url() + "/v1/chat/completions", std::nullopt,
                                     chat_completion_body("m", chat, 0.85), FailureForm::addressed)
                    .has_value());
    // Requests are indexed in the order they were sent, so the chat call must stay ahead of the
    // Messages call read at index 1.
    EXPECT_EQ(server.requests().at(0).body,
              R"({"messages":[{"content":"s","role":"system"},{"content":[{"text":"look",)"
              R"("type":"text"},{"image_url":{"url":"data:image/png;base64,YWI="},)"
              R"("type":"image_url"}],"role":"user"},{"content":"look","role":"assistant"}],)"
              R"("model":"m","temperature":0.85})");

    auto messages = json::Json::array({*to_anthropic_message(user)});
    ASSERT_TRUE(send_anthropic_message(server.base_url() + "/v1/messages", "k",
                                       anthropic_body("c", messages, 512, "sys"))
                    .has_value());
    // The system prompt travels as a top-level field beside max_tokens, not as an entry in the
    // messages array.
    EXPECT_EQ(server.requests().at(1).body,
              R"({"max_tokens":512,"messages":[{"content":[{"text":"look","type":"text"},)"
              R"({"source":{"data":"YWI=","media_type":"image/png","type":"base64"},)"
              R"("type":"image"}],"role":"user"}],"model":"c","system":"sys"})");
}

}  // namespace
}  // namespace velmora::llm
