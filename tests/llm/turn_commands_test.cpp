/*
 * Checks the commands that run a conversation turn (send, regenerate and opening) from the
 * dispatched call to the stored rows, the emitted events and the requests a local server receives.
 * `TurnCommands` wires a temporary database, an in-memory secret store and a dispatch harness
 * together; the commands read their settings from the database, so a changed `m_settings` counts
 * only once it is saved. `call` waits for background work to end, which makes title and memory
 * tasks visible to the checks that follow. Tests that need a turn in flight go to the harness
 * directly and hold the server's reply with a gate.
 */
#include "llm/turn_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "db/conversations.hpp"
#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "host/hosted_testing.hpp"
#include "llm/system_prompt.hpp"
#include "llm/title.hpp"
#include "support/connection_counter.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_secret_store.hpp"
#include "support/refusing_proxy.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::llm {
namespace {

using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeReply;

// The same text answers both a turn and its title task when a test sets only one reply, so it can
// turn up as message and as title.
std::string completion(const std::string& text) {
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

// The commands as the page calls them, against a local OpenAI-compatible server.
class TurnCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        // Replaces the placeholder opener of the member declaration, since the path is known only
        // once the database exists.
        m_state = db::testing_hook::opener_at(*path);
        m_harness.states.manage(host::AppState{m_state.db_path()});
        m_db = testing::connect(*path);
        m_settings.provider = "lmstudio";
        m_settings.base_url = m_server.base_url() + "/v1";
        m_settings.model = "local-model";
        m_settings.api_key = "sk-local";
        m_settings.user_name = "Maya";
        // Keeps memory tasks and memory text out of the turns; tests about memory switch it on and
        // save again.
        m_settings.memory_enabled = false;
        auto saved = db::save_settings(m_state, m_settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    // Wraps the answer under `ok` or `error`, so one comparison checks both outcome and body. It
    // returns only after the runtime is idle, so it is unsuited to a turn whose reply is being
    // held. A command that gives no answer fails the test and yields null.
    json call(const std::string& command, json args) {
        auto answer = m_harness.call(command, args);
        m_harness.runtime.wait_idle();
        EXPECT_TRUE(answer.has_value());
        if (!answer) return nullptr;
        json body = json::parse(answer->body);
        return answer->ok ? json{{"ok", body}} : json{{"error", body}};
    }
    // Asks for the level `low` while `regenerate` asks for `off`, so the system prompt in a
    // request shows which of the two sent it.
    json send(const std::string& content, const std::string& conversation = "c1") {
        return call("send_message", {{"request",
                                      {{"conversationId", conversation},
                                       {"content", content},
                                       {"thinkingLevel", "low"},
                                       {"attachmentIds", json::array()}}}});
    }
    json regenerate(const std::string& assistant_id, const std::string& conversation = "c1") {
        return call("regenerate_response", {{"request",
                                             {{"conversationId", conversation},
                                              {"assistantId", assistant_id},
                                              {"thinkingLevel", "off"}}}});
    }
    // Rows of all conversations come back together. `datetime` drops fractions of a second, so
    // messages stored within the same second compare equal and `rowid` puts them in order of
    // insertion.
    std::vector<std::string> stored(const std::string& column = "content") {
        return testing::query_column(
            m_db, "SELECT " + column + " FROM conversations ORDER BY datetime(created_at), rowid");
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& e : m_harness.app.events()) names.push_back(e.name);
        return names;
    }
    // Builds the expected prompt from the saved settings with the level replaced, because a turn
    // uses the level of its request and not the stored one.
    std::string system_prompt(const std::string& thinking) {
        model::SettingsPayload s = m_settings;
        s.thinking_level = thinking;
        return build_system_prompt(s, std::nullopt);
    }

    // A send, a regenerate of its reply and an opening, each run between `before` and `after`,
    // in a conversation whose title is already chosen.
    void each_kind_of_turn(const std::function<void()>& before,
                           const std::function<void()>& after) {
        m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Noted.")));
        // A chosen title keeps the title task from running, which would add connections, key reads
        // and requests to what is measured.
        ASSERT_TRUE(
            db::insert_conversation(m_db, {"c1", "Weekend plans", "", "2026-01-01T00:00:00Z", {}}));
        // Captured by reference: the regenerate entry runs after the send has filled it in, so the
        // order of the table matters.
        std::string reply_id;
        const std::pair<const char*, std::function<json()>> kinds[] = {
            {"send", [&] { return send("hello there"); }},
            {"regenerate", [&] { return regenerate(reply_id); }},
            {"opening",
             [&] {
                 return call("generate_conversation_opening", {{"conversationId", "c2"}});
             }},
        };
        for (const auto& [label, run] : kinds) {
            SCOPED_TRACE(label);
            before();
            const json answer = run();
            // Leaves only this helper, not the calling test, when a turn fails.
            ASSERT_FALSE(answer.contains("error")) << answer.dump();
            after();
            // Send and regenerate answer with an object that holds the message, while the opening
            // answers with a plain string that has no id to take.
            if (answer["ok"].is_object()) reply_id = answer["ok"]["message"]["id"];
        }
    }

    // Declared first and so destroyed last, after the connection to the database inside it has
    // closed.
    testing::TempDir m_dir;
    testing::ScopedMemorySecretStore m_secrets;
    // Shields the tests from a QA mode set in the surrounding environment, in which turns are
    // answered without the server.
    testing::ScopedEnv m_no_qa{"VELMORA_QA_MODE", nullptr};
    db::Opener m_state = db::testing_hook::opener_at({});
    testing::DispatchHarness m_harness;
    db::Connection m_db;
    model::SettingsPayload m_settings;
    FakeHttpServer m_server;
};

// White space around the message is kept both in the request and in the stored row. The first
// request is the turn's own, because the title task starts only after a reply.
TEST_F(TurnCommands, SendReachesTheServerAndStoresBothMessages) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Hi Maya!")));
    auto answer = send("  hello there\n");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["message"]["content"], "Hi Maya!");
    EXPECT_EQ(answer["ok"]["message"]["role"], "assistant");

    m_harness.runtime.wait_idle();
    // The reply, then the title task's request: the title the first message gave is provisional.
    ASSERT_EQ(m_server.request_count(), 2u);
    const auto request = m_server.requests()[0];
    EXPECT_EQ(request.header("authorization"), "Bearer sk-local");
    EXPECT_EQ(json::parse(request.body),
              json({{"model", "local-model"},
                    {"messages",
                     {{{"role", "system"}, {"content", system_prompt("low")}},
                      {{"role", "user"}, {"content", "  hello there\n"}}}},
                    {"temperature", 0.85}}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"  hello there\n", "Hi Maya!"}));
    EXPECT_EQ(stored("tokens"), (std::vector<std::string>{"3", "2"}));
    // The title task runs beside the turn, so its event may come before the turn's own.
    auto names = event_names();
    // Sorting makes the comparison independent of which of the two events came first.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"context-update", "conversation-renamed"}));
}

// The user's message is stored before the model is asked and survives the failure, so it can be
// retried. No event is emitted for the failed turn.
TEST_F(TurnCommands, ModelFailureKeepsTheUserMessageOnly) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json("", 500));
    auto answer = send("hello");
    ASSERT_TRUE(answer.contains("error"));
    const std::string error = answer["error"];
    // Compares only the beginning, so any detail after the status does not matter here.
    EXPECT_EQ(error.rfind("HTTP 500 Internal Server Error", 0), 0u) << error;
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello"}));
    EXPECT_TRUE(event_names().empty());
}

TEST_F(TurnCommands, AReplyOverTheLimitIsNotReadWholeAndStoresNothing) {
    // The server announces 2 to the power of 30 bytes, 1 GiB, far more than a client that stops at
    // its limit would take.
    const std::size_t announced = std::size_t{1} << 30;
    m_server.on("POST", "/v1/chat/completions",
                FakeReply::huge(completion("Again and again. "), announced));
    auto answer = send("hello");
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"], "failed to parse provider response");
    // Twice the limit leaves room for bytes the server had already written when the client stopped
    // reading.
    EXPECT_LT(m_server.streamed_bytes(), core::http::json_reply_limit * 2) << "read the rest";
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello"}));
}

TEST_F(TurnCommands, AProxyRefusingTheTunnelIsANetworkError) {
    testing::RefusingProxy proxy;
    // Declared after the proxy so that the setting is undone before the proxy itself goes away.
    testing::ScopedHttpsProxy scoped(proxy);
    // The `.invalid` domain is reserved and does not resolve, so no real host can answer in place
    // of the proxy.
    m_settings.base_url = "https://provider.invalid/v1";
    // The command takes its settings from the database; changing the member alone would leave the
    // old address in use.
    ASSERT_TRUE(db::save_settings(m_state, m_settings).has_value());
    auto answer = send("hello");
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"],
              "Network error reaching https://provider.invalid/v1/chat/completions: the proxy "
              "refused the tunnel (403 Forbidden)");
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello"}));
}

// The old reply must outlive both a failing model and a failing insert, and go only when its
// successor is stored. The three attempts use the same `first_id`, which works only because the
// first two leave that row untouched.
TEST_F(TurnCommands, RegenerateReplacesTheReplyOnlyOnceTheNewOneExists) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("First reply")));
    const std::string first_id = send("hello")["ok"]["message"]["id"];
    // Gives the session a provider thread, so the end of the test can tell that a successful
    // regeneration cleared it.
    testing::exec_ok(m_db,
                     "UPDATE conversation_sessions SET provider_thread_id = 't', "
                     "provider_thread_provider = 'responses'");

    // A failed regeneration loses nothing, whether the model or the store fails.
    m_server.on("POST", "/v1/chat/completions", FakeReply::json("down", 503));
    auto failed = regenerate(first_id);
    ASSERT_TRUE(failed.contains("error"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello", "First reply"}));
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Lost reply")));
    // The trigger aborts any new message, so this attempt fails after the model has answered. Its
    // text comes back unchanged as the command's error.
    testing::exec_ok(m_db,
                     "CREATE TRIGGER no_store BEFORE INSERT ON conversations "
                     "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    auto unstored = regenerate(first_id);
    testing::exec_ok(m_db, "DROP TRIGGER no_store");
    EXPECT_EQ(unstored, json({{"error", "injected failure"}}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello", "First reply"}));

    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Second reply")));
    auto answer = regenerate(first_id);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["message"]["content"], "Second reply");
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello", "Second reply"}));
    // The old reply is not part of what the model is asked.
    EXPECT_EQ(json::parse(m_server.requests().back().body)["messages"],
              json({{{"role", "system"}, {"content", system_prompt("off")}},
                    {{"role", "user"}, {"content", "hello"}}}));
    // The thread belonged to the exchange with the old reply, and a null here shows that it is not
    // carried on.
    EXPECT_EQ(testing::query_rows(m_db, "SELECT provider_thread_id FROM conversation_sessions"),
              (std::vector<testing::Row>{{std::nullopt}}));
}

// The retry goes through `regenerate` and answers the stored question. Four requests arrive in a
// fixed order: the failed send, the failed retry, the retry that succeeds and the title task,
// which is why the checks below look at indexes 2 and 3.
TEST_F(TurnCommands, ARetryOfAFailedSendAnswersTheStoredQuestionWithoutASecondCopy) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json("", 500));
    ASSERT_TRUE(send("hello").contains("error"));
    // A retry that fails again stores nothing more.
    ASSERT_TRUE(regenerate("").contains("error"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello"}));

    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("At last")));
    auto answer = regenerate("");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["message"]["content"], "At last");
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello", "At last"}));
    // The retry's own request, then the title task its first exchange starts, as a send's does.
    ASSERT_EQ(m_server.request_count(), 4u);
    EXPECT_EQ(json::parse(m_server.requests()[2].body)["messages"],
              json({{{"role", "system"}, {"content", system_prompt("off")}},
                    {{"role", "user"}, {"content", "hello"}}}));
    const auto title_request = json::parse(m_server.requests()[3].body);
    EXPECT_EQ(title_request["messages"][0]["content"], std::string(title_prompt));
    EXPECT_EQ(title_request["messages"][1]["content"], "hello");
    // The title request got the same prepared reply as the retry, so the reply's text is also the
    // title.
    EXPECT_EQ(testing::query_text(m_db, "SELECT title FROM conversation_sessions"), "At last");
    // Once answered there is nothing to retry, and nothing is asked or stored.
    const std::size_t requests = m_server.request_count();
    EXPECT_EQ(regenerate("")["error"], "No user message available to regenerate.");
    EXPECT_EQ(m_server.request_count(), requests);
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello", "At last"}));
}

// Clearing the provider thread is secondary to the turn: when it fails, the new reply still
// replaces the old one and the failure is only written to standard error.
TEST_F(TurnCommands, RegenerateWarnsWhenTheThreadCannotBeCleared) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("First reply")));
    const std::string first_id = send("hello")["ok"]["message"]["id"];
    // Fires only for updates that name `provider_thread_id`, so other changes to the session still
    // go through.
    testing::exec_ok(m_db,
                     "CREATE TRIGGER keep_thread BEFORE UPDATE OF provider_thread_id ON "
                     "conversation_sessions BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Second reply")));
    ::testing::internal::CaptureStderr();
    auto answer = regenerate(first_id);
    // The capture covers one command and is compared in full, so any other line on standard error
    // would fail the test too.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(err, "WARNING: failed to clear the provider thread: injected failure\n");
    EXPECT_EQ(stored(), (std::vector<std::string>{"hello", "Second reply"}));
}

TEST_F(TurnCommands, RegenerateRefusesWhatIsNotAReplyOfTheConversation) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Reply")));
    auto first = send("hello");
    const std::string reply_id = first["ok"]["message"]["id"];
    // Read before the second conversation adds another user message, while the query still matches
    // exactly one row.
    const std::string user_id =
        testing::query_text(m_db, "SELECT id FROM conversations WHERE role = 'user'");
    send("other conversation", "c2");
    // The baseline includes the title tasks of both conversations, since `send` has waited for
    // them.
    const std::size_t requests = m_server.request_count();

    struct Case {
        const char* name;
        std::string conversation;
        std::string assistant_id;
        const char* error;
    } cases[] = {
        {"unknown id", "c1", "missing", "No assistant reply to regenerate."},
        {"a user message", "c1", user_id, "No assistant reply to regenerate."},
        {"a reply of another conversation", "c2", reply_id, "No assistant reply to regenerate."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(regenerate(c.assistant_id, c.conversation)["error"], c.error) << c.name;
    }
    // An older reply with a newer exchange after it: nothing to answer, nothing deleted.
    send("again");
    EXPECT_EQ(regenerate(reply_id)["error"], "No user message available to regenerate.");
    // The refused calls send nothing, so only the message `again` adds to the count; its
    // conversation already has a title. Three exchanges of two messages make the six rows below.
    EXPECT_EQ(m_server.request_count(), requests + 1);
    EXPECT_EQ(stored().size(), 6u);
}

// Each kind of turn is stopped while its reply is on the way, its conversation is deleted, and
// only then does the reply arrive. The turn has to notice the deletion before it stores anything,
// otherwise the late reply would bring rows of the conversation back.
TEST_F(TurnCommands, TurnOfAConversationDeletedMeanwhileStoresNothing) {
    enum class Kind { send, regenerate, opening };
    struct Case {
        const char* label;
        Kind kind;
    };
    const Case cases[] = {
        {"send", Kind::send}, {"regenerate", Kind::regenerate}, {"opening", Kind::opening}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A deleted conversation's id is never used again, as on the page.
        const std::string id = std::string("c-") + c.label;
        m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("First reply")));
        std::string reply_id;
        // A regeneration needs an existing reply, so a complete exchange is made first with a
        // server that answers at once.
        if (c.kind == Kind::regenerate) {
            auto first = send("hello", id);
            ASSERT_TRUE(first.contains("ok")) << first.dump();
            reply_id = first["ok"]["message"]["id"];
            // The first exchange's own title task ends before the delete.
            m_harness.runtime.wait_idle();
        }
        if (c.kind == Kind::opening) {
            testing::exec_ok(m_db,
                             "INSERT INTO conversation_sessions (id, title, preview, created_at, "
                             "updated_at) VALUES ('" +
                                 id +
                                 "', 'New Chat', 'No messages yet', "
                                 "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
        }
        // A new gate for each case, because the one before it has already been released.
        auto gate = std::make_shared<testing::ReplyGate>();
        FakeReply held = FakeReply::json(
            completion("Late reply <memory>{\"episodes\":[{\"summary\":\"x\"}]}</memory>"));
        held.gate = gate;
        m_server.on("POST", "/v1/chat/completions", held);
        // Taken after the preparation, so the first exchange of the regenerate case and its title
        // request do not count.
        const std::size_t requests = m_server.request_count();
        const std::size_t events_before = m_harness.app.events().size();

        std::string command;
        json args;
        switch (c.kind) {
            case Kind::send:
                command = "send_message";
                args = {{"request",
                         {{"conversationId", id},
                          {"content", "hello"},
                          {"thinkingLevel", "off"},
                          {"attachmentIds", json::array()}}}};
                break;
            case Kind::regenerate:
                command = "regenerate_response";
                args = {{"request",
                         {{"conversationId", id},
                          {"assistantId", reply_id},
                          {"thinkingLevel", "off"}}}};
                break;
            case Kind::opening:
                command = "generate_conversation_opening";
                args = {{"conversationId", id}};
                break;
        }
        // Runs on a thread of its own because the harness call blocks until the command answers,
        // and the gate holds that answer back.
        auto in_flight =
            std::async(std::launch::async, [&] { return m_harness.call(command, args); });
        // Without this wait the delete could come before the turn has begun, which is the
        // situation the next test covers.
        gate->wait_reached();
        // Uses the harness and not `call`, which would also wait for the runtime to become idle
        // while the turn is still held.
        auto deleted = m_harness.call("delete_conversation", json{{"conversationId", id}});
        ASSERT_TRUE(deleted && deleted->ok) << (deleted ? deleted->body : "no command");
        gate->release();
        auto answer = in_flight.get();
        m_harness.runtime.wait_idle();

        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(json::parse(answer->body), "This conversation was deleted.");
        // One more request is the turn's own; a title task would have made it two.
        EXPECT_EQ(m_server.request_count(), requests + 1) << "no title request";
        EXPECT_EQ(testing::query_text(m_db, "SELECT COUNT(*) FROM conversation_sessions"), "0");
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(testing::query_text(m_db, "SELECT COUNT(*) FROM episodes"), "0");
        const auto names = event_names();
        // Starts behind the earlier events, since the first exchange of the regenerate case may
        // have announced a title of its own.
        for (std::size_t i = events_before; i < names.size(); ++i) {
            EXPECT_NE(names[i], "conversation-renamed");
        }
    }
}

TEST_F(TurnCommands, ASendThatRunsAfterTheDeleteOfItsConversationStoresNothing) {
    // Issued before the delete, it waited for a worker (behind a full pool) until after it.
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("First reply")));
    ASSERT_TRUE(send("hello").contains("ok"));
    ASSERT_EQ(call("delete_conversation", {{"conversationId", "c1"}}), json({{"ok", nullptr}}));
    const std::size_t requests = m_server.request_count();

    // The refusal comes before the model is asked, so the request count stays the same and the
    // session row is not created again.
    EXPECT_EQ(send("are you there?"), json({{"error", "This conversation was deleted."}}));
    EXPECT_EQ(m_server.request_count(), requests);
    EXPECT_EQ(testing::query_text(m_db, "SELECT COUNT(*) FROM conversation_sessions"), "0");
    EXPECT_TRUE(stored().empty());
    // The refusal is tied to the deleted id; another conversation still accepts messages.
    EXPECT_EQ(send("a new conversation", "c2").contains("ok"), true) << "others go on";
}

// The instruction that prompts the opening goes to the model as a user message but is not stored,
// so the conversation holds one assistant row. A second call returns that stored text without a
// request.
TEST_F(TurnCommands, OpeningIsGeneratedOnceWithTheBootstrapMessage) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Hey Maya, welcome!")));
    auto answer = call("generate_conversation_opening", {{"conversationId", "c9"}});
    EXPECT_EQ(answer["ok"], "Hey Maya, welcome!");
    ASSERT_EQ(m_server.request_count(), 1u);
    EXPECT_EQ(json::parse(m_server.requests()[0].body)["messages"][1],
              json({{"role", "user"},
                    {"content",
                     "Start the conversation naturally with Maya in 1-2 warm sentences. Sound "
                     "like an ongoing companion, not a setup screen."}}));
    EXPECT_EQ(json::parse(m_server.requests()[0].body)["messages"][0]["content"],
              system_prompt("off"));

    EXPECT_EQ(call("generate_conversation_opening", {{"conversationId", "c9"}})["ok"],
              "Hey Maya, welcome!");
    EXPECT_EQ(m_server.request_count(), 1u);
    EXPECT_EQ(stored("role"), (std::vector<std::string>{"assistant"}));
    EXPECT_TRUE(event_names().empty());
}

TEST_F(TurnCommands, BlankOrFailedOpeningUsesTheGreeting) {
    // Once the think section and the memory block are removed, only white space is left, and that
    // counts as no opening.
    m_server.on("POST", "/v1/chat/completions",
                FakeReply::json(completion("<think>nothing to say</think> <memory>{}</memory>")));
    EXPECT_EQ(call("generate_conversation_opening", {{"conversationId", "a"}})["ok"],
              "Hey there. I'm glad you're here.");

    // With the greeting blank as well, a built-in sentence is used, and a blank user name becomes
    // `there`.
    m_settings.starter_greeting = "  ";
    m_settings.user_name = " ";
    ASSERT_TRUE(db::save_settings(m_state, m_settings).has_value());
    m_server.on("POST", "/v1/chat/completions", FakeReply::json("", 500));
    // Uses another conversation, because the first one already has a stored opening that would be
    // returned.
    EXPECT_EQ(call("generate_conversation_opening", {{"conversationId", "b"}})["ok"],
              "Hi there! I'm Zudiz. What's on your mind?");
}

// The title taken from this message is itself a default one once capitals and repeated spaces are
// ignored. The generated title loses its quotes before it is stored and announced.
TEST_F(TurnCommands, TitleTaskRunsWhenTheFirstMessageLeavesADefaultTitle) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("\"Fresh Start\"")));
    ASSERT_TRUE(send("  new   Conversation ").contains("ok"));
    ASSERT_EQ(m_server.request_count(), 2u);
    auto title_request = json::parse(m_server.requests()[1].body);
    EXPECT_EQ(title_request["messages"][0]["content"], std::string(title_prompt));
    EXPECT_EQ(title_request["max_tokens"], 300);
    EXPECT_EQ(testing::query_text(m_db, "SELECT title FROM conversation_sessions"), "Fresh Start");
    // The task runs beside the command, so its event may come before or after context-update.
    std::vector<json> renamed;
    for (const auto& e : m_harness.app.events()) {
        if (e.name == "conversation-renamed") renamed.push_back(e.payload);
    }
    EXPECT_EQ(renamed, (std::vector<json>{{{"conversationId", "c1"}, {"title", "Fresh Start"}}}));

    // A second message never starts it again.
    send("second");
    m_harness.runtime.wait_idle();
    // Three requests in all: the first reply, its title and the second reply.
    EXPECT_EQ(m_server.request_count(), 3u);
}

// A title copied from the first message is provisional, so the task may replace it even though it
// does not look like a default title.
TEST_F(TurnCommands, TitleTaskReplacesTheTitleTakenFromTheFirstMessage) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Summer Trip Ideas")));
    ASSERT_TRUE(send("Where should we go this summer?").contains("ok"));
    m_harness.runtime.wait_idle();
    ASSERT_EQ(m_server.request_count(), 2u) << "the reply, then the title";
    EXPECT_EQ(json::parse(m_server.requests()[1].body)["messages"][1]["content"],
              "Where should we go this summer?");
    EXPECT_EQ(testing::query_text(m_db, "SELECT title FROM conversation_sessions"),
              "Summer Trip Ideas");
    std::vector<json> renamed;
    for (const auto& e : m_harness.app.events()) {
        if (e.name == "conversation-renamed") renamed.push_back(e.payload);
    }
    EXPECT_EQ(renamed,
              (std::vector<json>{{{"conversationId", "c1"}, {"title", "Summer Trip Ideas"}}}));
}

TEST_F(TurnCommands, ImageOnlyMessageInQaModeLinksItsAttachment) {
    // Overrides the fixture's own setting for this test and is undone when the test ends.
    testing::ScopedEnv qa("VELMORA_QA_MODE", "1");
    // The file does not exist; in QA mode the attachment is linked without its content being
    // needed.
    testing::exec_ok(m_db,
                     "INSERT INTO message_attachments (id, conversation_id, file_name, mime_type, "
                     "local_path, sha256) VALUES ('att1', 'c5', 'p.png', 'image/png', "
                     "'/nonexistent/p.png', 'x')");
    // One id is given twice and one is unknown. Neither is an error, and the single known
    // attachment is linked once.
    auto answer = call("send_message", {{"request",
                                         {{"conversationId", "c5"},
                                          {"content", ""},
                                          {"thinkingLevel", "off"},
                                          {"attachmentIds", {"att1", "att1", "nope"}}}}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // A message without text gets a standard sentence in its place, which appears both in this
    // reply and in the stored user message.
    EXPECT_EQ(answer["ok"]["message"]["content"],
              "QA mode reply: I heard 'Please look at the attached image.'. This deterministic "
              "response confirms the local smoke-test assistant path is working.");
    EXPECT_EQ(answer["ok"]["message"]["attachments"], json::array());
    // QA mode answers locally, and no title request follows either.
    EXPECT_EQ(m_server.request_count(), 0u);
    const std::string user_id = testing::query_text(
        m_db, "SELECT id FROM conversations WHERE conversation_id = 'c5' AND role = 'user'");
    EXPECT_EQ(testing::query_rows(m_db, "SELECT message_id, status FROM message_attachments"),
              (std::vector<testing::Row>{{user_id, "attached"}}));
    EXPECT_EQ(
        testing::query_text(m_db, "SELECT content FROM conversations WHERE id = '" + user_id + "'"),
        "Please look at the attached image.");
}

// When the history is too long for the model, the turn first has it summarised and then asks for
// the reply. The interface must hear about the compaction before the new usage figures, so the
// order of events is compared without sorting.
TEST_F(TurnCommands, CompactingTurnReportsTheCompactionBeforeTheUsage) {
    m_settings.model = "gpt-3.5-turbo";
    ASSERT_TRUE(db::save_settings(m_state, m_settings).has_value());
    // Ten messages of 3001 characters and nine of 3002 make 57,028 characters, stored directly so
    // that no turn runs while the history grows.
    for (int i = 0; i < 19; ++i) {
        ASSERT_TRUE(db::insert_message(m_db, "c1", i % 2 == 0 ? "user" : "assistant",
                                       std::to_string(i) + std::string(3000, 'z'))
                        .has_value());
    }
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("\u2022 Summary")));
    ::testing::internal::CaptureStderr();
    auto answer = send("latest");
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // One request for the summary and one for the reply; both get the same prepared text.
    EXPECT_EQ(m_server.request_count(), 2u);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"compaction-event", "context-update"}));
    const auto events = m_harness.app.events();
    EXPECT_EQ(events[0].payload, nlohmann::ordered_json({{"conversationId", "c1"},
                                                         {"compactionCount", 1},
                                                         {"summaryPreview", "\u2022 Summary"}}));
    EXPECT_EQ(events[1].payload["compactionCount"], 1);
    // The 19 prepared messages, the new one and its reply make 21: compaction does not lower this
    // count.
    EXPECT_EQ(events[1].payload["messageCount"], 21);
}

// The blank message gets its own error although the settings are missing too, so the content is
// checked before the settings are loaded.
TEST_F(TurnCommands, MissingSettingsStopBeforeAnythingIsStored) {
    testing::exec_ok(m_db, "DELETE FROM profile");
    EXPECT_EQ(send("hello")["error"], "No saved settings found yet. Run setup first.");
    EXPECT_EQ(send("   ")["error"], "Message cannot be empty.");
    EXPECT_TRUE(stored().empty());
}

// A turn works on the one connection its command opened: memory, summary, thread and storing
// alike. With the title already chosen no title task runs, and memory off starts no memory task.
TEST_F(TurnCommands, ATurnOpensOneConnection) {
    // Optional because the counter has to be created in one callback, live through the turn and be
    // destroyed in the other.
    std::optional<testing::ConnectionCounter> counter;
    each_kind_of_turn(
        [&] {
            counter.emplace();
            // Confirms that the counter is in place; without it the count below would say nothing
            // about the turn.
            ASSERT_TRUE(counter->installed());
        },
        [&] {
            EXPECT_EQ(counter->opened(), 1);
            // Ends the counting after each turn, so every kind is measured from zero.
            counter.reset();
        });
    EXPECT_EQ(testing::query_text(m_db, "SELECT title FROM conversation_sessions WHERE id = 'c1'"),
              "Weekend plans");
}

// Every keyring read is a round trip to the credential store, so a turn reads the one key it
// sends and leaves the image key alone.
TEST_F(TurnCommands, ATurnReadsOnlyTheChatKey) {
    each_kind_of_turn(
        [&] { m_secrets.state->reads.clear(); },
        [&] { EXPECT_EQ(m_secrets.state->reads, std::vector<std::string>{"provider:lmstudio"}); });
    for (const auto& request : m_server.requests()) {
        EXPECT_EQ(request.header("authorization"), "Bearer sk-local") << request.path;
    }
}

// Each task a turn starts opens a connection of its own, once: the title task after a first
// message that leaves the default title, the memory task after a reply with a memory block.
TEST_F(TurnCommands, EachBackgroundTaskOpensOneConnection) {
    // The memory case talks in `c1`, whose title is already chosen, so it starts no title task.
    // The title case uses `t1` with memory off, so each case has exactly one task to count.
    ASSERT_TRUE(
        db::insert_conversation(m_db, {"c1", "Weekend plans", "", "2026-01-01T00:00:00Z", {}}));
    struct Case {
        const char* label;
        bool memory;
        std::string reply;
        const char* conversation;
        const char* query;  // what shows the task ran
        const char* expected;
    };
    const Case cases[] = {
        {"title task", false, "Fresh Start", "t1",
         "SELECT title FROM conversation_sessions WHERE id = 't1'", "Fresh Start"},
        {"memory task", true,
         R"(Noted. <memory>{"episode":{"store":true,"summary":"A walk by the river"}}</memory>)",
         "c1", "SELECT summary FROM episodes", "A walk by the river"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        m_settings.memory_enabled = c.memory;
        ASSERT_TRUE(db::save_settings(m_state, m_settings).has_value());
        m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion(c.reply)));
        // Created after the settings are saved, because saving opens a connection that would be
        // counted too.
        testing::ConnectionCounter counter;
        const json answer = send("new conversation", c.conversation);
        ASSERT_FALSE(answer.contains("error")) << answer.dump();
        // `send` returns only when the runtime is idle, so the task has opened its connection by
        // now.
        EXPECT_EQ(counter.opened(), 2) << "the turn's and the task's";
        EXPECT_EQ(testing::query_text(m_db, c.query), c.expected);
    }
}

// A backlog of memory tasks larger than the command pool, each hanging on the embeddings
// endpoint, leaves the quick commands answering: background work has a lane of its own.
TEST(BackgroundTasks, QuickCommandsAnswerWhileMemoryTasksHangOnEmbeddings) {
    using namespace std::chrono_literals;
    testing::TempDir dir;
    auto path = db::open_database(dir.path() / "data");
    ASSERT_TRUE(path.has_value()) << path.error();
    FakeHttpServer server;
    // Sends requests meant for the hosted service to the local server for as long as this object
    // lives.
    host::hosted::ScopedBase base{host::hosted::Service::openai_api, server.base_url() + "/v1"};
    auto hanging = FakeReply::json(R"({"data":[{"embedding":[0.5]}]})");
    // The prepared reply is shared by the requests it answers, so this one gate holds all of them.
    hanging.gate = std::make_shared<testing::ReplyGate>();
    server.on("POST", "/v1/embeddings", hanging);

    constexpr std::size_t pool = 4;
    testing::DispatchHarness harness(pool);
    harness.states.manage(host::AppState{*path});
    model::SettingsPayload settings;
    settings.provider = "openai";
    settings.api_key = "sk-test";
    settings.memory_enabled = true;
    // Opened before the harness waits for its tasks, even when an assertion ends the test.
    const std::unique_ptr<testing::ReplyGate, void (*)(testing::ReplyGate*)> open_at_end(
        hanging.gate.get(), [](testing::ReplyGate* gate) { gate->release(); });
    // Twelve tasks for a pool of four: if they ran on the command workers, every worker would be
    // stuck at the gate and the commands below could not start.
    for (std::size_t i = 0; i < 3 * pool; ++i) {
        spawn_inline_memory_task(
            harness.runtime, harness.app, db::testing_hook::opener_at(*path), settings,
            R"({"episode":{"store":true,"summary":"Walk number )" + std::to_string(i) + R"("}})");
    }
    // Makes sure that the background work has really reached the held endpoint before the commands
    // are timed.
    hanging.gate->wait_reached();

    for (const char* command : {"get_app_version", "get_memory_stats"}) {
        // Shared with the callback, so an answer that arrives after the wait has failed still
        // finds a live promise.
        auto promise = std::make_shared<std::promise<host::Answer>>();
        auto answered = promise->get_future();
        host::Call call{command, json::object(),
                        [promise](host::Answer answer) { promise->set_value(answer); }};
        ASSERT_TRUE(dispatch::dispatch_command(call, harness.context())) << command;
        // Generous for a loaded sanitizer build; the embeddings stay held all the while.
        ASSERT_EQ(answered.wait_for(60s), std::future_status::ready)
            << command << " waited behind the background tasks";
        EXPECT_TRUE(answered.get().ok) << command;
    }
}

TEST_F(TurnCommands, TheMemoryTaskSaysWhenItHasStoredItsWork) {
    m_settings.memory_enabled = true;
    ASSERT_TRUE(db::save_settings(m_state, m_settings).has_value());
    const struct {
        const char* label;
        std::string reply;
        std::size_t events;
    } cases[] = {
        {"a memory block",
         R"(Noted. <memory>{"episode":{"store":true,"summary":"A walk by the river"}}</memory>)",
         1},
        {"no memory block", "Just a reply.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Counts the memory events so far; the comparison adds one for each match and zero
        // otherwise.
        const auto updates = [&] {
            std::size_t n = 0;
            for (const auto& name : event_names()) n += name == "memory-updated";
            return n;
        };
        // Events pile up over both cases, so each case is judged by the difference.
        const std::size_t before = updates();
        m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion(c.reply)));
        ASSERT_TRUE(send("a second thing", "c1").contains("ok"));
        m_harness.runtime.wait_idle();
        EXPECT_EQ(updates() - before, c.events);
    }
    // The reply without a block must leave the episode from the first case as it was.
    EXPECT_EQ(testing::query_text(m_db, "SELECT summary FROM episodes"), "A walk by the river");
}

}  // namespace
}  // namespace velmora::llm
