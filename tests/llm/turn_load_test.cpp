// Many turns at once through the real command path: no writer may fail on another, and every
// stored user message gets its reply.

#include <gtest/gtest.h>

#include <future>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "dispatch/dispatch.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_secret_store.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::llm {
namespace {

using nlohmann::json;

// Together with the next constant this gives 10 * 30 = 300 turns, all dispatched before the first
// answer is waited for. The final row count per conversation is worked out from the same numbers,
// so either can be changed alone.
constexpr int conversations = 10;
constexpr int sends_per_conversation = 30;

constexpr std::string_view provider_reply = "From the provider";

struct LoadCase {
    const char* name;
    bool qa_mode;
};

// Runs the load once per LoadCase on a fresh directory, server and database. Members are destroyed
// in reverse order of declaration, so the harness goes first, while the opener, server,
// environment setting, secrets and directory it may depend on still exist. Keep m_harness last.
class TurnLoad : public ::testing::TestWithParam<LoadCase> {
  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        // The opener made with an empty path is replaced here, before anything uses it. The
        // harness state on the next line is built from the same path, so the settings saved below,
        // the turns and the rows read at the end all meet in one database.
        m_state = db::testing_hook::opener_at(*path);
        m_harness.states.manage(host::AppState{m_state.db_path()});
        // Each provider call gets the same text, so content alone cannot tell the replies apart.
        // That is why the test below tracks them by message id.
        m_server.on(
            "POST", "/v1/chat/completions",
            testing::FakeReply::json(json{
                {"choices", {{{"message", {{"role", "assistant"}, {"content", provider_reply}}}}}}}
                                         .dump()));
        model::SettingsPayload settings;
        settings.provider = "lmstudio";
        settings.base_url = m_server.base_url() + "/v1";
        settings.model = "local-model";
        settings.memory_enabled = false;
        auto saved = db::save_settings(m_state, settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    testing::TempDir m_dir;
    testing::ScopedMemorySecretStore m_secrets;
    // GetParam() may be read in a member initializer because gtest sets the parameter before it
    // constructs the fixture. The variable is therefore in place before SetUp runs.
    testing::ScopedEnv m_qa{"VELMORA_QA_MODE", GetParam().qa_mode ? "1" : nullptr};
    testing::FakeHttpServer m_server;
    db::Opener m_state = db::testing_hook::opener_at({});
    testing::DispatchHarness m_harness;
};

// Works in three passes: dispatch everything and keep the futures, collect the answers in sending
// order, then compare the stored rows with both lists. Waiting between sends would remove the
// overlap that the test is about.
TEST_P(TurnLoad, ConcurrentSendsAllAnswerAndStoreTheirReplies) {
    struct Pending {
        std::string conversation;
        std::string content;
        std::future<host::Answer> answer;
    };
    std::vector<Pending> pending;
    // The round is the outer loop, so neighbouring calls go to different conversations: load-0 to
    // load-9 get message 0, then all ten get message 1. Writers of separate conversations and
    // turns of the same one thus overlap.
    for (int round = 0; round < sends_per_conversation; ++round) {
        for (int c = 0; c < conversations; ++c) {
            const std::string conversation = "load-" + std::to_string(c);
            // Unique for each send, for example "[load-3 #7]", so the lookup by content below can
            // demand exactly one row. It holds no single quote, which matters because it is pasted
            // into SQL text.
            const std::string content = "[" + conversation + " #" + std::to_string(round) + "]";
            // The callback shares ownership of the promise because it may run after this loop
            // iteration has ended. It must run once per call: a second set_value would throw
            // std::future_error.
            auto promise = std::make_shared<std::promise<host::Answer>>();
            pending.push_back({conversation, content, promise->get_future()});
            host::Call call{"send_message",
                            json{{"request",
                                  {{"conversationId", conversation},
                                   {"content", content},
                                   {"thinkingLevel", "off"},
                                   {"attachmentIds", json::array()}}}},
                            [promise](host::Answer a) { promise->set_value(std::move(a)); }};
            ASSERT_TRUE(dispatch::dispatch_command(call, m_harness.context()));
        }
    }

    // A turn's reply is the provider's text, or in QA mode the echo of its own message.
    std::vector<std::string> reply_ids;
    for (auto& p : pending) {
        // Blocks until the callback has run. Turns may finish in any order, since a future that is
        // already filled returns at once.
        const host::Answer answer = p.answer.get();
        ASSERT_TRUE(answer.ok) << p.content << ": " << answer.body;
        const json message = json::parse(answer.body)["message"];
        const std::string expected = GetParam().qa_mode
                                         ? "QA mode reply: I heard '" + p.content + "'"
                                         : std::string(provider_reply);
        // rfind with start position 0 can match at index 0 and nowhere else, so this is a test for
        // a prefix. Text after the expected reply is allowed.
        EXPECT_EQ(message["content"].get<std::string>().rfind(expected, 0), 0u) << message;
        EXPECT_EQ(message["conversationId"], p.conversation);
        // Pushed once per pending entry and in the same order, so reply_ids[i] belongs to
        // pending[i] in the row checks.
        reply_ids.push_back(message["id"]);
    }
    // An answer can arrive while the runtime still has work to do. The tables are read after it
    // has drained, so that no late write can change the counts.
    m_harness.runtime.wait_idle();

    // Every user message is stored once, followed by the reply its call answered, and each
    // conversation holds nothing else.
    auto db = testing::connect(m_state.db_path());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const auto& p = pending[i];
        // Looks for the message by its content, while the reply is looked up by the id that its
        // caller received. A reply stored under another conversation is not found by the second
        // query.
        const auto user_rows = testing::query_column(
            db, "SELECT rowid FROM conversations WHERE role = 'user' AND conversation_id = '" +
                    p.conversation + "' AND content = '" + p.content + "'");
        const auto reply_rows = testing::query_column(
            db, "SELECT rowid FROM conversations WHERE role = 'assistant' AND conversation_id = '" +
                    p.conversation + "' AND id = '" + reply_ids[i] + "'");
        ASSERT_EQ(user_rows.size(), 1u) << p.content;
        ASSERT_EQ(reply_rows.size(), 1u) << p.content;
        // SQLite normally numbers a new row one above the largest rowid, so the smaller rowid was
        // stored first. Rows of other turns may lie between the two; the order within the pair is
        // what is checked.
        EXPECT_LT(std::stoll(user_rows[0]), std::stoll(reply_rows[0])) << p.content;
    }
    for (int c = 0; c < conversations; ++c) {
        // One user row and one reply per send make 2 * 30 = 60. The lookups above cannot notice
        // surplus rows, such as a reply stored twice under different ids, but this total does.
        EXPECT_EQ(testing::query_text(db,
                                      "SELECT COUNT(*) FROM conversations WHERE "
                                      "conversation_id = 'load-" +
                                          std::to_string(c) + "'"),
                  std::to_string(2 * sends_per_conversation));
    }
}

// The model's answer names the last user message it was sent.
std::string answer_naming_last_message(const std::string& request_body) {
    const json request = json::parse(request_body);
    std::string last;
    // Each match overwrites the one before, so the last user message wins. Content that is not a
    // plain string is passed over, and without any match the answer is just "Answer to ".
    for (const auto& message : request["messages"]) {
        if (message["role"] == "user" && message["content"].is_string()) last = message["content"];
    }
    return json{{"choices",
                 {{{"message", {{"role", "assistant"}, {"content", "Answer to " + last}}}}}}}
        .dump();
}

// Both sends of a pair share a conversation, so the history of one may already contain the other's
// message. Since the fake model answers the last user message in the request, its reply reveals
// whether a turn's request ended with that turn's own message.
TEST(TurnPairs, EveryReplyOfTwoSimultaneousSendsAnswersItsOwnMessage) {
    testing::TempDir dir;
    testing::ScopedMemorySecretStore secrets;
    testing::ScopedEnv qa{"VELMORA_QA_MODE", nullptr};
    testing::FakeHttpServer server;
    testing::DispatchHarness harness;
    auto path = db::open_database(dir.path() / "data");
    ASSERT_TRUE(path.has_value()) << path.error();
    const db::Opener state = db::testing_hook::opener_at(*path);
    harness.states.manage(host::AppState{state.db_path()});
    testing::FakeReply reply;
    // The reply body is computed from each request instead of being fixed, which ties an answer to
    // the request that caused it.
    reply.answer = answer_naming_last_message;
    server.on("POST", "/v1/chat/completions", reply);
    model::SettingsPayload settings;
    settings.provider = "lmstudio";
    settings.base_url = server.base_url() + "/v1";
    settings.model = "local-model";
    settings.memory_enabled = false;
    ASSERT_TRUE(db::save_settings(state, settings).has_value());

    // 300 pairs: each pair's two sends go to one conversation at the same moment.
    constexpr int pair_conversations = 30;
    constexpr int pairs_per_conversation = 10;
    struct Send {
        std::string content;
        std::future<host::Answer> answer;
    };
    std::vector<Send> sends;
    // 10 rounds over 30 conversations with two sides make 600 sends. Sides a and b are dispatched
    // one right after the other, without waiting, so they compete within their conversation.
    for (int round = 0; round < pairs_per_conversation; ++round) {
        for (int c = 0; c < pair_conversations; ++c) {
            for (const char* side : {"a", "b"}) {
                const std::string conversation = "pair-" + std::to_string(c);
                const std::string content =
                    "[" + conversation + " #" + std::to_string(round) + side + "]";
                auto promise = std::make_shared<std::promise<host::Answer>>();
                sends.push_back({content, promise->get_future()});
                host::Call call{"send_message",
                                json{{"request",
                                      {{"conversationId", conversation},
                                       {"content", content},
                                       {"thinkingLevel", "off"},
                                       {"attachmentIds", json::array()}}}},
                                [promise](host::Answer a) { promise->set_value(std::move(a)); }};
                ASSERT_TRUE(dispatch::dispatch_command(call, harness.context()));
            }
        }
    }
    int wrong = 0;
    for (auto& send : sends) {
        const host::Answer answer = send.answer.get();
        ASSERT_TRUE(answer.ok) << send.content << ": " << answer.body;
        const std::string content = json::parse(answer.body)["message"]["content"];
        // The whole text must match here. If "[pair-4 #2a]" receives "Answer to [pair-4 #2b]", the
        // two turns were mixed up, although both calls succeeded.
        if (content != "Answer to " + send.content) {
            ++wrong;
            // Records a failure without leaving the loop, so one run lists all the mixed-up pairs.
            ADD_FAILURE() << send.content << " was answered with: " << content;
        }
    }
    EXPECT_EQ(wrong, 0);
    // Drains the runtime while the server, the database directory and the environment setting are
    // still in place.
    harness.runtime.wait_idle();
}

// The last argument turns the parameter into the test's suffix, such as "/qa_mode". gtest accepts
// letters, digits and underscores there, so a new LoadCase name must keep to those and be unique.
INSTANTIATE_TEST_SUITE_P(Providers, TurnLoad,
                         ::testing::Values(LoadCase{"fake_provider", false},
                                           LoadCase{"qa_mode", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::llm
