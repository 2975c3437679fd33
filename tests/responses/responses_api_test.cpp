/*
 * Tests the Responses API client from the request it puts on the wire to the text or error it
 * hands back. The fixture runs a fake HTTP server and redirects the OpenAI base address to it; a
 * test registers a reply, makes a call through the fixture's helper, then inspects the result and
 * the recorded request. The remaining tests call the instruction builder and the response parser
 * directly, with no server. Expected messages are mostly compared in full, so rewording an error
 * in the client means changing it here too.
 */
#include "responses/responses_api.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/http_testing.hpp"
#include "core/strict_reader.hpp"
#include "host/hosted_testing.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace velmora::responses {
namespace {

using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeReply;

model::ChatMessage msg(std::string role, std::string content,
                       std::vector<model::MessageAttachment> attachments = {}) {
    model::ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    m.attachments = std::move(attachments);
    return m;
}

model::MessageAttachment attachment(std::string name, std::string mime, std::string path) {
    model::MessageAttachment a;
    a.file_name = std::move(name);
    a.mime_type = std::move(mime);
    a.local_path = std::move(path);
    return a;
}

// Longer than the 20-byte limit at which the instruction builder switches to its default opening,
// so requests carry this prompt unchanged.
const std::string long_prompt = "You are Nova, the user's friend.";  // 32 bytes

// A small successful reply: an id and one message holding one output_text part. The extra brace
// pairs matter, as they make output and content one-element arrays instead of plain objects.
std::string ok_reply(const std::string& text = "Hello!") {
    return json{{"id", "resp_1"},
                {"output",
                 {{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", text}}}}}}}}
        .dump();
}

class ResponsesApi : public ::testing::Test {
  protected:
    FakeHttpServer m_server;
    // Needs the server's address, so it must be declared after m_server. Members are destroyed in
    // reverse order, so the redirection ends while the server still exists.
    host::hosted::ScopedBase m_base{host::hosted::Service::openai_api, m_server.base_url() + "/v1"};

    Result<ResponsesReply> call(const std::vector<model::ChatMessage>& messages,
                                std::optional<std::string> previous = std::nullopt,
                                std::string thinking = "off", std::string model = "gpt-5.4",
                                std::string key = "sk-test") {
        // The name is padded on purpose: the tests expect plain "Nova" in the instructions and in
        // the warning, so each call also covers trimming. The argument order differs from that of
        // the helper.
        return call_responses_api(previous, key, model, "  Nova ", long_prompt, messages, thinking);
    }
    json sent_body() const {
        auto requests = m_server.requests();
        // This expectation does not end the test, hence the guard below against calling back() on
        // an empty list. The helper suits only tests that make exactly one request.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? json() : json::parse(requests.back().body);
    }
};

TEST_F(ResponsesApi, FullHistoryWithDeveloperInstructionsAndImages) {
    testing::TempDir dir;
    const auto png = dir.path() / "a.png";
    // Six bytes, 89 50 4E 47 0D 0A, encode without padding to the iVBORw0K expected below. The
    // explicit length sets the count, and the temporary stream closes at the end of the statement,
    // so the file is complete before the call reads it.
    std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n", 6);
    m_server.on("POST", "/v1/responses", FakeReply::json(ok_reply()));

    // Two attachments point at files that do not exist, yet the call must succeed: the PDF and the
    // image on the earlier assistant message are left out without an error. Only the last message
    // has a readable image.
    auto reply = call(
        {
            msg("user", "first", {attachment("doc.pdf", "application/pdf", "/nonexistent")}),
            msg("system", "never sent"),
            msg("assistant", "reply", {attachment("x.png", "image/png", "/nonexistent")}),
            msg("tool", "odd role"),
            msg("assistant", "look", {attachment("a.png", "image/png", png.string())}),
        },
        std::nullopt, "high", "  my-model  ");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->text, "Hello!");
    EXPECT_EQ(reply->response_id, "resp_1");

    // Takes a copy of the recorded request; at() throws if nothing arrived, which fails the test
    // rather than reading past the end.
    const auto request = m_server.requests().at(0);
    EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("content-type"), "application/json");
    const std::string instructions =
        long_prompt +
        "\n\nIMPORTANT: You are Nova. Never identify yourself as \"Codex\", \"ChatGPT\", \"GPT\", "
        "or any model name. You are a companion, not an AI assistant. Stay in character for all "
        "responses.";
    // Key order on the wire: model, input, stream, store, reasoning.
    EXPECT_EQ(request.body.find("{\"model\":\"my-model\",\"input\":["), 0u) << request.body;
    // Matched against the raw body because parsing into nlohmann's default object type sorts the
    // keys and would lose their order. The closing braces in the pattern also show that nothing
    // follows reasoning.
    EXPECT_NE(request.body.find("],\"stream\":false,\"store\":false,\"reasoning\":{\"effort\":"
                                "\"high\"}}"),
              std::string::npos)
        << request.body;
    // The system message is gone and the unknown role has become user. Assistant text uses
    // output_text where user text uses input_text. The last message was given as assistant but
    // goes out as user, together with its image. The instructions pass through dump() because they
    // contain quotes that need escaping inside the JSON literal.
    EXPECT_EQ(json::parse(request.body)["input"], json::parse(R"([
        {"role":"developer","content":[{"type":"input_text","text":)" +
                                                              json(instructions).dump() + R"(}]},
        {"role":"user","content":[{"type":"input_text","text":"first"}]},
        {"role":"assistant","content":[{"type":"output_text","text":"reply"}]},
        {"role":"user","content":[{"type":"input_text","text":"odd role"}]},
        {"role":"user","content":[{"type":"input_text","text":"look"},
          {"type":"input_image","image_url":"data:image/png;base64,iVBORw0K"}]}
      ])"));
}

TEST_F(ResponsesApi, PreviousResponseIdSendsOnlyTheLastMessage) {
    m_server.on("POST", "/v1/responses", FakeReply::json(ok_reply()));
    // Three messages go in, but the input must hold two items: the first place is kept for the
    // instructions, and the second is the last message, "c". The earlier turns are replaced by the
    // previous response id.
    ASSERT_TRUE(call({msg("user", "a"), msg("assistant", "b"), msg("user", "c")},
                     std::string("resp_0"), "High")
                    .has_value());
    auto body = sent_body();
    ASSERT_EQ(body["input"].size(), 2u);
    EXPECT_EQ(body["input"][1], json::parse(R"({"role":"user","content":[
        {"type":"input_text","text":"c"}]})"));
    EXPECT_EQ(body["previous_response_id"], "resp_0");
    // "High" with a capital is not accepted as a thinking level, whereas "high" is in the test
    // above, so no reasoning is sent. The check uses contains() because operator[] on this
    // non-const object would insert the missing key.
    EXPECT_FALSE(body.contains("reasoning"));
}

TEST_F(ResponsesApi, EmptyHistoryAndModelDefaults) {
    m_server.on("POST", "/v1/responses", FakeReply::json(ok_reply()));
    // An empty history must still give a user turn, with empty text. The model name is trimmed and
    // compared without regard to case, so "  DEFAULT " selects the same model as an empty name.
    ASSERT_TRUE(call({}, std::nullopt, "low", "  DEFAULT ").has_value());
    auto body = sent_body();
    EXPECT_EQ(body["model"], "gpt-5.4");
    EXPECT_EQ(body["reasoning"], json({{"effort", "low"}}));
    ASSERT_EQ(body["input"].size(), 2u);
    EXPECT_EQ(body["input"][1],
              json::parse(R"({"role":"user","content":[{"type":"input_text","text":""}]})"));
    EXPECT_FALSE(body.contains("previous_response_id"));
    EXPECT_EQ(responses_model(""), "gpt-5.4");
}

TEST(ResponsesInstructions, ShortPromptGetsTheDefaultOpening) {
    const std::string important =
        "\n\nIMPORTANT: You are Zed. Never identify yourself as \"Codex\", \"ChatGPT\", \"GPT\", "
        "or any model name. You are a companion, not an AI assistant. Stay in character for all "
        "responses.";
    // Pins the threshold and where it is measured. The raw prompt is 2 + 20 + 1 = 23 bytes, but 20
    // once trimmed, which is still too short, so the default opening replaces it.
    EXPECT_EQ(build_responses_instructions(" Zed ", "  " + std::string(20, 'p') + "\n"),
              "You are Zed, a warm and thoughtful AI companion. Stay in character at all times." +
                  important);
    // One byte more, 21, and the prompt is kept as the opening. The identity paragraph follows in
    // both cases.
    EXPECT_EQ(build_responses_instructions("Zed", std::string(21, 'p')),
              std::string(21, 'p') + important);
}

TEST_F(ResponsesApi, Failures) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string expected_prefix;
        // True compares the whole message. False checks only the beginning, for failures whose
        // remaining text comes from the JSON reader or the transport.
        bool exact;
    } cases[] = {
        {"404 with a long body", FakeReply::json(std::string(1000, 'e'), 404),
         "Responses API error (404): " + std::string(400, 'e'), true},
        {"no id", FakeReply::json(R"({"output":[]})"),
         "Failed to parse Responses API response: ", false},
        {"usage of the wrong type", FakeReply::json(R"({"id":"r","output":[],"usage":"x"})"),
         "Failed to parse Responses API response: ", false},
        {"only reasoning", FakeReply::json(R"({"id":"r","output":[{"type":"reasoning"}]})"),
         "Responses API returned empty text", true},
        {"close before status", FakeReply::fault_reply(FakeReply::Fault::close_before_status),
         "Responses API request failed: ", false},
    };
    for (auto& c : cases) {
        m_server.on("POST", "/v1/responses", c.reply);
        auto reply = call({msg("user", "hi")});
        // Stops the test on an unexpected success, since the lines below read the error. The case
        // name identifies which row failed.
        ASSERT_FALSE(reply.has_value()) << c.name;
        if (c.exact) {
            EXPECT_EQ(reply.error().message(), c.expected_prefix) << c.name;
        } else {
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means the message begins with the prefix.
            EXPECT_EQ(reply.error().message().rfind(c.expected_prefix, 0), 0u)
                << c.name << ": " << reply.error();
        }
    }
    // A cut inside a multi-byte character falls back to its start.
    m_server.on("POST", "/v1/responses",
                FakeReply::json(std::string(399, 'e') + "\u00e9tail", 500));
    // The accented letter takes two bytes, the 400th and 401st. Cutting at 400 would keep half of
    // it, so the text ends after 399 bytes.
    EXPECT_EQ(call({msg("user", "hi")}).error().message(),
              "Responses API error (500): " + std::string(399, 'e'));
}

TEST_F(ResponsesApi, ASilentModelIsWaitedForAndItsOverallLimitNamesIt) {
    using namespace std::chrono_literals;
    // Shortened for the test: a transfer's idle limit below the model's silence.
    core::http::testing_hook::set_transfer_idle_limit(200ms);
    // Kept far above the delay used next, so that only the idle limit could end the first exchange
    // early.
    core::http::testing_hook::set_overall_exchange_limit(20s);
    auto slow = FakeReply::json(ok_reply("Worth the wait."));
    // The server stays silent for 900 ms, more than four times the 200 ms idle limit. The reply
    // must arrive all the same, as waiting for the model does not count as a stalled transfer.
    slow.hold = 900ms;
    m_server.on("POST", "/v1/responses", slow);
    auto reply = call({msg("user", "hi")});
    // On failure the error text is compared instead, so the test output shows what went wrong and
    // a failed result is not dereferenced.
    EXPECT_EQ(reply ? reply->text : reply.error().message(), "Worth the wait.");

    core::http::testing_hook::set_overall_exchange_limit(300ms);
    auto never = FakeReply::json(ok_reply());
    // The gate stays shut until after the call returns, so this reply cannot arrive in time and
    // only the 300 ms overall limit can end the wait.
    never.gate = std::make_shared<testing::ReplyGate>();
    m_server.on("POST", "/v1/responses", never);
    reply = call({msg("user", "hi")});
    EXPECT_EQ(reply ? reply->text : reply.error().message(), "the model did not answer within 300 ms");
    // Opens the gate before the fixture destroys the server, so the held reply is not left
    // waiting.
    never.gate->release();
    // The limits are set through free functions and are not tied to the fixture, so they are put
    // back to zero here. The checks above do not end the test early, which means these lines run
    // even after a mismatch.
    core::http::testing_hook::set_transfer_idle_limit(0ms);
    core::http::testing_hook::set_overall_exchange_limit(0ms);
}

TEST_F(ResponsesApi, NothingIsSentWithoutKeyOrWithAMissingImage) {
    auto no_key = call({msg("user", "hi")}, std::nullopt, "off", "m", "");
    EXPECT_EQ(no_key.error().message(),
              "No authentication available \u2014 set up ChatGPT OAuth or enter an API key");
    auto missing =
        call({msg("user", "hi", {attachment("cat.png", "image/png", "/nonexistent/cat.png")})});
    // The attachment is named by its file name, not its path, in the message checked below; only
    // the reason after the prefix is left open.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message().rfind("Failed to read attachment cat.png: ", 0), 0u)
        << missing.error();
    // Covers both calls: the key check and the reading of images must come before any connection
    // is made.
    EXPECT_EQ(m_server.request_count(), 0u);
}

TEST(ResponsesReply, OutputTextSelection) {
    auto parsed = parse_responses_response(R"({"id":"r","usage":null,"extra":1,"output":[
        {"type":"reasoning"},
        {"type":"message","content":[{"type":"output_text","text":"A"},{"type":"refusal","text":"X"},
                                     {"type":"text","text":"B"},{"type":"output_text"}]},
        {"type":"tool","content":[{"type":"output_text","text":"Y"}]}]})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Only message items count, so "Y" in the tool item is ignored. Within a message, output_text
    // and text parts are joined in order, the refusal "X" is skipped, and a part without text adds
    // nothing.
    EXPECT_EQ(find_output_text(parsed->output), "AB");
    // A null usage counts as absent, unlike the string in the failure cases, which makes the whole
    // response invalid.
    EXPECT_FALSE(parsed->usage.has_value());
}

TEST(ResponsesReply, DeepNestingIsRefused) {
    const std::string deep =
        R"({"id":"r","output":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    auto parsed = parse_responses_response(deep);
    ASSERT_FALSE(parsed.has_value());
    // The object is level 1 and the text before the first bracket is 19 characters. The 256th
    // bracket opens level 257, at column 19 + 256 = 275, so parsing stops at the first bracket
    // over the limit.
    EXPECT_EQ(parsed.error().message(), "JSON nests deeper than 256 levels at line 1 column 275");
}

TEST_F(ResponsesApi, IdentitySlipWarnsAndKeepsTheReply) {
    m_server.on("POST", "/v1/responses", FakeReply::json(ok_reply("Honestly, I'M CODEX.")));
    ::testing::internal::CaptureStderr();
    auto reply = call({msg("user", "who are you")});
    // Ends the capture before any assertion can leave the test, so stderr is restored even on
    // failure.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->text, "Honestly, I'M CODEX.");
    // The capitals in the reply show that the phrase is matched without regard to case. Equality
    // over the whole capture also means the call wrote nothing else to stderr.
    EXPECT_EQ(err, "WARNING: Responses API identity slip for Nova: Honestly, I'M CODEX.\n");
}

}  // namespace
}  // namespace velmora::responses
