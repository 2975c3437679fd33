/*
 * Checks how a conversation gets its title, first the text rules and then the whole task against a
 * temporary database and a local HTTP server. The task reads the stored title, asks the model only
 * if that title is still a default one, cleans or replaces the answer, stores it and announces the
 * change to the app handle. `TitleTask` holds these pieces; a test inserts the row with `session`,
 * sets the server's reply and calls `run`. The race with a rename is tested by holding the reply
 * back while the row changes.
 */
#include "llm/title.hpp"

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "support/fake_http_server.hpp"
#include "support/recording_app_handle.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::llm {
namespace {

using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeReply;

// Cleaning trims the text, removes one matching pair of quotes and limits the result to 60 bytes.
// A title of 70 letters keeps 57, because the ellipsis takes three bytes in UTF-8. What stood
// inside the quotes is not trimmed again.
TEST(TitleText, CleaningAndFallback) {
    struct Case {
        std::string raw;
        std::string title;
    } cleaned[] = {
        {"  \"Weekend plans\"  ", "Weekend plans"},
        {"'Weekend plans'", "Weekend plans"},
        {"'\"Quoted inside\"'", "\"Quoted inside\""},
        {"\"\"", "New Conversation"},
        {"\" 'x' \"", " 'x' "},
        {std::string(70, 'a'), std::string(57, 'a') + "\u2026"},
        {std::string(60, 'a'), std::string(60, 'a')},
        // Byte 57 falls inside a two-byte character: the cut moves before it.
        {std::string(56, 'a') + "\u00e9" + std::string(10, 'b'), std::string(56, 'a') + "\u2026"},
    };
    for (const auto& c : cleaned) EXPECT_EQ(clean_generated_title(c.raw), c.title) << c.raw;

    EXPECT_EQ(fallback_conversation_title(" \n "), "New Conversation");
    EXPECT_EQ(fallback_conversation_title("  short  "), "short");
    // The fallback counts characters, not bytes: 41 two-byte letters are cut to 40 plus the
    // ellipsis, while exactly 40 stay as they are.
    std::string long_text;
    for (int i = 0; i < 41; ++i) long_text += "\u00e9";
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "\u00e9";
    EXPECT_EQ(fallback_conversation_title(long_text), forty + "\u2026");
    EXPECT_EQ(fallback_conversation_title(forty), forty);
}

class TitleTask : public ::testing::Test {
  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        m_path = *path;
        // A second connection, used by the test to prepare and inspect rows while the task opens
        // its own.
        m_db = testing::connect(m_path);
        m_settings.provider = "lmstudio";
        // The extra slashes, the model prefix and the padded key are deliberate: the request must
        // arrive with each of them normalised.
        m_settings.base_url = m_server.base_url() + "/v1///";
        m_settings.model = "openai-codex/local-model";
        m_settings.api_key = " sk-t ";
    }
    void session(const std::string& title) {
        testing::exec_ok(m_db,
                         "INSERT INTO conversation_sessions (id, title, preview, created_at, "
                         "updated_at) VALUES ('c', '" +
                             title + "', 'p', 'x', 'x')");
    }
    std::string stored_title() {
        return testing::query_text(m_db, "SELECT title FROM conversation_sessions WHERE id = 'c'");
    }
    // Runs the task on the calling thread, so its effects can be checked as soon as this returns.
    void run(const std::string& message = "Plans for the weekend") {
        generate_conversation_title(m_app, db::testing_hook::opener_at(m_path), "c", message,
                                    m_settings);
    }

    // Members are destroyed in reverse order, so the connection closes before its directory is
    // removed.
    testing::TempDir m_dir;
    std::filesystem::path m_path;
    db::Connection m_db;
    testing::RecordingAppHandle m_app;
    model::SettingsPayload m_settings;
    FakeHttpServer m_server;
};

// The doubled braces make `choices` an array with one object, the shape of a chat completion.
std::string completion(const std::string& text) {
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

TEST_F(TitleTask, DefaultTitleIsReplacedAndAnnounced) {
    // A default title is recognised despite its capitals and the spaces around it.
    session("  NEW CONVERSATION ");
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion(std::string(70, 'T'))));
    run();
    // Stops here if nothing arrived, since the next step indexes the first request.
    ASSERT_EQ(m_server.request_count(), 1u);
    const auto request = m_server.requests()[0];
    EXPECT_EQ(request.header("authorization"), "Bearer sk-t");
    EXPECT_EQ(json::parse(request.body),
              json({{"model", "local-model"},
                    {"messages",
                     {{{"role", "system"}, {"content", std::string(title_prompt)}},
                      {{"role", "user"}, {"content", "Plans for the weekend"}}}},
                    {"temperature", 0.1},
                    {"max_tokens", 300}}));
    // 57 characters and the ellipsis, then cut to 48 characters when stored.
    EXPECT_EQ(stored_title(), std::string(48, 'T'));
    auto events = m_app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "conversation-renamed");
    EXPECT_EQ(events[0].payload, json({{"conversationId", "c"}, {"title", std::string(48, 'T')}}));
}

// One added exclamation mark makes the title a chosen one, so no request is sent.
TEST_F(TitleTask, RealTitleEndsTheTaskAtItsFirstRead) {
    session("New conversation!");
    run();
    EXPECT_EQ(m_server.request_count(), 0u);
    EXPECT_TRUE(m_app.events().empty());
    EXPECT_EQ(stored_title(), "New conversation!");
}

TEST_F(TitleTask, BlankKeyOrFailureGivesTheFallbackTitle) {
    session("");
    m_settings.api_key = "   ";
    run("  What should I cook tonight for my whole family?  ");
    EXPECT_EQ(m_server.request_count(), 0u);
    // The first 40 characters end with the space after `whole`, and that space stays in front of
    // the ellipsis.
    EXPECT_EQ(stored_title(), "What should I cook tonight for my whole \u2026");
    ASSERT_EQ(m_app.events().size(), 1u);

    // The first run stored a real title. Without this reset the second run would end at its first
    // read.
    testing::exec_ok(m_db, "UPDATE conversation_sessions SET title = 'New Conversation'");
    m_settings.api_key = "sk";
    // A successful status with a blank body holds no completion, so it takes the fallback path as
    // well.
    m_server.on("POST", "/v1/chat/completions", FakeReply::json("  \n ", 200));
    run("hi");
    EXPECT_EQ(m_server.request_count(), 1u);
    EXPECT_EQ(stored_title(), "hi");
}

TEST_F(TitleTask, TitleSetDuringTheRequestIsKept) {
    session("New conversation");
    auto gate = std::make_shared<testing::ReplyGate>();
    FakeReply held = FakeReply::json(completion("Generated"));
    held.gate = gate;
    m_server.on("POST", "/v1/chat/completions", held);
    std::thread task([&] { run(); });
    // The rename has to come after the task's first read, which the arrived request proves. Done
    // earlier, the task would stop before asking and the second check would go untested.
    gate->wait_reached();
    testing::exec_ok(m_db, "UPDATE conversation_sessions SET title = 'Renamed by me'");
    gate->release();
    task.join();
    EXPECT_EQ(stored_title(), "Renamed by me");
    EXPECT_TRUE(m_app.events().empty());
}

// No `session` call here: an absent row does not stop the request, but there is no title to change
// and so no event.
TEST_F(TitleTask, MissingRowSendsTheRequestButEmitsNothing) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Title")));
    run();
    EXPECT_EQ(m_server.request_count(), 1u);
    EXPECT_TRUE(m_app.events().empty());
}

// This route sends the key in `x-api-key`, puts the prompt in a `system` field outside the
// messages, sends no temperature and keeps the model name with its prefix.
TEST_F(TitleTask, AnthropicRoute) {
    session("New conversation");
    m_settings.provider = "anthropic";
    m_settings.api_key = "ak-1";
    m_settings.base_url = m_server.base_url() + "/v1";
    m_server.on("POST", "/v1/messages",
                FakeReply::json(R"({"content":[{"type":"text","text":" 'Cooking' "}]})"));
    run();
    ASSERT_EQ(m_server.request_count(), 1u);
    const auto request = m_server.requests()[0];
    EXPECT_EQ(request.header("x-api-key"), "ak-1");
    EXPECT_EQ(json::parse(request.body),
              json({{"model", "openai-codex/local-model"},
                    {"system", std::string(title_prompt)},
                    {"max_tokens", 300},
                    {"messages", {{{"role", "user"}, {"content", "Plans for the weekend"}}}}}));
    EXPECT_EQ(stored_title(), "Cooking");
}

}  // namespace
}  // namespace velmora::llm
