// The chat turn of a user signed in with ChatGPT, through the fake Codex program.

#include <fstream>

#include <gtest/gtest.h>

#include "codex/auth_file.hpp"
#include "db/conversations.hpp"
#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "host/app_state.hpp"
#include "llm/chat_core.hpp"
#include "llm/provider.hpp"
#include "support/fake_codex.hpp"
#include "support/recording_app_handle.hpp"
#include "support/sqlite_helpers.hpp"

namespace velmora::codex {
namespace {

using nlohmann::json;

// Each reply line is JSON text inside a JSON string, hence the escaped quotes. The three routes
// answer with different thread ids (th-new, th-old, th-exec), so a stored id tells which one ran.
// The turn/start entry holds only notifications: a delta with the reply text, then the completion.
const std::string app_server_reply = R"({"app_server":{"on":{
    "initialize":["{\"id\":$ID,\"result\":{}}"],
    "thread/start":["{\"id\":$ID,\"result\":{\"thread\":{\"id\":\"th-new\"}}}"],
    "thread/resume":["{\"id\":$ID,\"result\":{\"thread\":{\"id\":\"th-old\"}}}"],
    "turn/start":["{\"method\":\"item/agentMessage/delta\",\"params\":{\"delta\":\"Hi from Codex\"}}",
                  "{\"method\":\"turn/completed\",\"params\":{}}"]}},
  "exec":{"stdout":["{\"type\":\"thread.started\",\"thread_id\":\"th-exec\"}",
                    "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Nice picture\"}}"]}})";

// Gives each test a signed-in fake program and a temporary database holding one conversation,
// "c1". run() makes a turn in that conversation, and thread() then reads back what the turn
// stored, through the same connection.
class CodexChat : public ::testing::Test {
  protected:
    void SetUp() override {
        // The opener and the connection are both built from the path returned here, so the turn
        // and the checks see one database. The conversation is inserted before any run() because
        // each turn names "c1".
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        m_state = db::testing_hook::opener_at(*path);
        m_db = velmora::testing::connect(*path);
        ASSERT_TRUE(
            db::insert_conversation(m_db, {"c1", "New chat", "", "2026-01-01T00:00:00Z", {}}));
        m_settings.provider = "openai";
        m_settings.model = "openai-codex/gpt-5.4";
        m_settings.companion_name = "Zudiz";
        m_settings.memory_enabled = false;
        llm::set_oauth_token_loader(load_codex_oauth_token);
        m_codex.sign_in();
        m_codex.script(json::parse(app_server_reply));
    }
    // The loader is set through a free function and not held by the fixture, so without this it
    // would stay in place for tests that run later in the process.
    void TearDown() override { llm::set_oauth_token_loader(nullptr); }

    Result<llm::ChatTurnOutput> run(const std::vector<model::ChatMessage>& history) {
        const db::CallScope scope{m_db, m_settings, time::wall_clock(), m_state.db_path()};
        return llm::run_chat_completion({m_app, scope, std::string("c1"), history});
    }
    // A failed load and an absent thread both give nullopt, so comparing with an expected id fails
    // in either case.
    std::optional<std::string> thread(std::string_view provider) {
        auto loaded = db::load_provider_thread(m_db, "c1", provider);
        return loaded ? *loaded : std::nullopt;
    }
    // The folder sits beside the database file, which is where a turn accepts images from. The
    // content is just the three letters "png": the path is what gets passed on, and the fake needs
    // no real picture.
    std::string image(const std::string& name) {
        auto dir = m_state.db_path().parent_path() / "chat-images";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name) << "png";
        return (dir / name).string();
    }

    velmora::testing::FakeCodex m_codex;
    velmora::testing::TempDir m_dir;
    // Starts with an empty path because the real one is known only once SetUp has opened the
    // database.
    db::Opener m_state = db::testing_hook::opener_at({});
    db::Connection m_db;
    velmora::testing::RecordingAppHandle m_app;
    model::SettingsPayload m_settings;
};

// One mime type applies to all attachments of the message, so a single call cannot mix images with
// other files.
model::ChatMessage user(std::string content, std::vector<std::string> images = {},
                        std::string mime = "image/png") {
    model::ChatMessage m;
    m.role = "user";
    m.content = std::move(content);
    for (auto& path : images) {
        model::MessageAttachment a;
        a.mime_type = mime;
        a.local_path = std::move(path);
        m.attachments.push_back(std::move(a));
    }
    return m;
}

TEST_F(CodexChat, AnAppServerTurnStoresItsThreadAndTheNextTurnResumesIt) {
    auto first = run({user("hello")});
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->reply, "Hi from Codex");
    EXPECT_EQ(thread("chatgpt"), "th-new");
    // The model goes without its route prefix.
    EXPECT_EQ(m_codex.received().at(1)["params"]["model"], "gpt-5.4");

    auto second = run({user("hello"), user("again")});
    ASSERT_TRUE(second.has_value()) << second.error();
    std::vector<std::string> methods;
    // The fake's record runs on across both turns, and the second handshake in it shows that each
    // turn initializes again before it resumes.
    for (const auto& m : m_codex.received()) methods.push_back(m.value("method", ""));
    EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "thread/start", "turn/start",
                                                 "initialize", "thread/resume", "turn/start"}));
    // The history passed in holds both messages, but a resumed thread is sent only the newest one.
    EXPECT_EQ(m_codex.received().back()["params"]["input"][0]["text"], "again");
    // The fake answers the resume with th-old although th-new was stored, so this shows that the
    // id in the answer replaces the stored one.
    EXPECT_EQ(thread("chatgpt"), "th-old");
}

TEST_F(CodexChat, AnImageTurnIsOneExecRunWithItsImages) {
    auto out = run({user("look", {image("a.png"), image("b.png"), image("c.png")})});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->reply, "Nice picture");
    EXPECT_EQ(thread("chatgpt"), "th-exec");
    // The first recorded command line is already the exec run, so no app-server was started before
    // it.
    const auto argv = m_codex.argvs().at(0);
    const auto dir = (m_state.db_path().parent_path() / "chat-images").string();
    // Each image gets its own --image flag, in the order attached. The "-" makes the program take
    // its prompt from standard input, which is checked next.
    EXPECT_EQ(argv, json({"exec", "--json", "-c", "sandbox_mode=\"read-only\"",
                          "--skip-git-repo-check", "--model", "gpt-5.4", "-", "--image",
                          dir + "/a.png", "--image", dir + "/b.png", "--image", dir + "/c.png"}));
    EXPECT_EQ(m_codex.received().at(0), "look");
}

TEST_F(CodexChat, RefusesAttachmentsItCannotSend) {
    struct Case {
        const char* name;
        model::ChatMessage message;
        std::string error;
    };
    // The file really exists, so the refusal below is about where it lies and not about a missing
    // file.
    std::ofstream(m_dir.path() / "secret.png") << "x";
    // The first row's file is in the right folder and is refused for its text/plain type alone;
    // the second has an image type and is refused for its folder.
    const Case cases[] = {
        {"no image among the attachments", user("doc", {image("a.txt")}, "text/plain"),
         "No image attachments available for OAuth vision request"},
        {"an image outside the chat images", user("look", {(m_dir.path() / "secret.png").string()}),
         "Image attachment is outside the chat images folder"},
    };
    for (const auto& c : cases) {
        auto out = run({c.message});
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error().message(), c.error) << c.name;
    }
    // Both refusals come before the program is started, so nothing of the message has reached it.
    EXPECT_TRUE(m_codex.argvs().empty());
}

}  // namespace
}  // namespace velmora::codex
