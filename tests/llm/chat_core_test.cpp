/*
 * Runs whole chat turns against a local fake HTTP server and a temporary database, then checks the
 * requests sent, the reply returned and what was stored. The tests set `m_settings` and the
 * server's canned replies first, then call `run`, which passes them with the history to
 * `run_chat_completion`. The provider setting picks the request's shape, and a history too long
 * for the model's window is first summarised in a request of its own. Token thresholds and summary
 * storage are also tested by direct calls.
 */
#include "llm/chat_core.hpp"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "host/app_state.hpp"
#include "host/hosted_testing.hpp"
#include "llm/compaction.hpp"
#include "llm/provider.hpp"
#include "llm/system_prompt.hpp"
#include "support/fake_http_server.hpp"
#include "support/recording_app_handle.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::llm {
namespace {

using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeReply;

model::ChatMessage msg(std::string role, std::string content) {
    model::ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

// Wraps a reply in the body of a chat completion: a `choices` array of one entry that holds the
// assistant's message.
std::string completion(const std::string& text) {
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

class ChatCore : public ::testing::Test {
  protected:
    // The defaults describe a local provider served by the fake server. The base address ends in a
    // slash, yet requests must still arrive at `/v1/chat/completions` without a doubled one.
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        m_state = db::testing_hook::opener_at(*path);
        m_db = testing::connect(*path);
        m_settings.provider = "ollama";
        m_settings.base_url = m_server.base_url() + "/v1/";
        m_settings.model = "qa-model";
        m_settings.memory_enabled = false;
    }

    // Settings are read afresh on each call, so a test may change `m_settings` between two runs.
    // Pass `std::nullopt` for a turn that belongs to no conversation.
    Result<ChatTurnOutput> run(const std::vector<model::ChatMessage>& history,
                               std::optional<std::string> conversation = std::string("c1")) {
        const db::CallScope scope{m_db, m_settings, time::wall_clock(), m_state.db_path()};
        return run_chat_completion({m_app, scope, conversation, history});
    }

    // Declared first so that it is destroyed last, after the connection to the database inside it
    // has closed.
    testing::TempDir m_dir;
    db::Opener m_state = db::testing_hook::opener_at({});
    db::Connection m_db;
    testing::RecordingAppHandle m_app;
    model::SettingsPayload m_settings;
    FakeHttpServer m_server;
};

// Twelve messages far over 82 % of a 16,385-token window.
std::vector<model::ChatMessage> long_history() {
    // These four short messages are the ones older than the newest eight, so only they can be
    // compacted. The request to remember something and the reply right after it are kept word for
    // word; the other two go into the summary.
    std::vector<model::ChatMessage> history = {
        msg("assistant", "Welcome back!"),
        msg("user", "Please remember: I start my new job tomorrow."),
        msg("assistant", "That's exciting!"),
        msg("assistant", "Also, good luck."),
    };
    // Each message is 7,001 characters, or 1,751 tokens at four characters each, rounded up. Eight
    // of them make 14,008, already above the 13,436 at which compaction starts.
    for (int i = 0; i < 8; ++i) {
        history.push_back(
            msg(i % 2 == 0 ? "user" : "assistant", std::to_string(i) + std::string(7000, 'x')));
    }
    return history;
}

// The old summary appears here without the blanks it is stored with, so it must be trimmed before
// use. The assistant's turns are labelled "Companion".
const std::string expected_compaction_prompt =
    "Previous rolling summary:\n\u2022 Old note\n\n"
    "Summarize the older conversation context below into 4-7 bullets. Preserve enduring facts, "
    "emotional moments, boundaries, commitments, unresolved threads, and any changes in "
    "relationship tone. If earlier summaries and current turns overlap, merge them rather than "
    "repeating. Output only bullets starting with '\u2022'.\n\nOlder conversation to compress:\n"
    "Companion: Welcome back!\n\nCompanion: Also, good luck."
    "\n\nPreserved verbatim messages (do not repeat unless needed for continuity):\n"
    "User: Please remember: I start my new job tomorrow.\n\nCompanion: That's exciting!";

// The blanks around the summary let the tests see whether it is trimmed on reading and left alone
// in the table. The text 'x' for the times makes any later write to them visible.
void seed_session(db::Connection& db) {
    testing::exec_ok(db,
                     "INSERT INTO conversation_sessions (id, title, preview, created_at, "
                     "updated_at, summary_text) VALUES ('c1', 't', 'p', 'x', 'x', '  \u2022 Old "
                     "note \n')");
}

TEST_F(ChatCore, CompactionSendsTheExactRequestAndStoresTheSummary) {
    // This model name selects the 16,385-token window that the long history is sized for.
    m_settings.model = "gpt-3.5-turbo";
    // The blanks around the key must not reach the authorization header.
    m_settings.api_key = " sk-local ";
    seed_session(m_db);
    // One canned reply serves both requests, so "New summary" comes back first as the summary and
    // then as the turn's answer.
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("\u2022 New summary")));

    ::testing::internal::CaptureStderr();
    auto out = run(long_history());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_NE(err.find("% of limit; approaching hard threshold.\nContext at "), std::string::npos)
        << err;
    EXPECT_NE(err.find("% of limit; compacting conversation.\n"), std::string::npos) << err;

    auto requests = m_server.requests();
    // The summary request goes out first, then the turn itself, which needs the summary in its
    // system prompt.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-local");
    EXPECT_EQ(json::parse(requests[0].body),
              json({{"model", "gpt-3.5-turbo"},
                    {"messages",
                     {{{"role", "system"}, {"content", std::string(compaction_instruction)}},
                      {{"role", "user"}, {"content", expected_compaction_prompt}}}},
                    {"temperature", 0.1},
                    {"max_tokens", 300}}));
    // Checks the number as it is written, since the parsed comparison above would also accept
    // 1e-1.
    EXPECT_NE(requests[0].body.find("\"temperature\":0.1"), std::string::npos);

    // The turn: the summary closes the system prompt; the kept pair and the newest 8 follow.
    auto turn = json::parse(requests[1].body);
    // Eleven is the system prompt, the kept pair and the newest eight messages.
    ASSERT_EQ(turn["messages"].size(), 11u);
    const std::string system = turn["messages"][0]["content"];
    EXPECT_EQ(system, build_system_prompt(m_settings, std::nullopt) +
                          "\n\n[Earlier conversation summary]\n\u2022 New summary");
    EXPECT_EQ(turn["messages"][1]["content"], "Please remember: I start my new job tomorrow.");
    EXPECT_EQ(turn["messages"][2]["content"], "That's exciting!");
    EXPECT_EQ(turn["temperature"], 0.85);

    // The summary has 13 characters, which at four to a token rounds up to 4. Both times come from
    // the same write, so they must be equal.
    EXPECT_EQ(testing::query_rows(m_db,
                                  "SELECT summary_text, summary_token_count, "
                                  "compaction_count, last_compacted_at IS NOT NULL, "
                                  "updated_at = last_compacted_at FROM conversation_sessions"),
              (std::vector<testing::Row>{{"\u2022 New summary", "4", "1", "1", "1"}}));
}

TEST_F(ChatCore, FailedSummaryFallsBackToTheDroppedTurnsAndStaysStored) {
    m_settings.model = "gpt-3.5-turbo";
    m_settings.api_key = "sk-local";
    seed_session(m_db);
    // Every request is refused, so the summary fails first and then the turn does too.
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(R"({"error":"bad key"})", 401));

    ::testing::internal::CaptureStderr();
    auto out = run(long_history());
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(m_server.request_count(), 2u);
    // Without a model's summary, the fallback is the old one followed by a bullet for each dropped
    // turn, labelled with its speaker.
    const std::string fallback =
        "\u2022 Old note\n\u2022 Companion: Welcome back!\n\u2022 Companion: Also, good luck.";
    // The fallback is still in the table although the turn failed, and it counts as a compaction.
    EXPECT_EQ(testing::query_rows(
                  m_db, "SELECT summary_text, compaction_count FROM conversation_sessions"),
              (std::vector<testing::Row>{{fallback, "1"}}));
    const std::string system = json::parse(m_server.requests()[1].body)["messages"][0]["content"];
    EXPECT_TRUE(system.ends_with("[Earlier conversation summary]\n" + fallback));
}

TEST_F(ChatCore, CustomProviderChatsAtItsOwnAddress) {
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("custom hello")));
    m_settings.provider = "custom";
    m_settings.model = "my-model";
    // A key is trimmed before use, and an empty one must not produce a bare "Bearer" header.
    const std::tuple<std::string, std::string> keys[] = {{" ck ", "Bearer ck"}, {"", ""}};
    for (const auto& [key, header] : keys) {
        m_settings.api_key = key;
        auto out = run({msg("user", "hi")});
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(out->reply, "custom hello");
        const auto request = m_server.requests().back();
        EXPECT_EQ(request.path, "/v1/chat/completions");
        // A missing header is mapped to an empty string, so that the table can state both cases in
        // one comparison.
        EXPECT_EQ(request.has_header("authorization") ? request.header("authorization") : "",
                  header);
        EXPECT_EQ(json::parse(request.body)["model"], "my-model");
    }
}

TEST(Compaction, ThresholdsAndShortHistories) {
    model::SettingsPayload s;
    s.model = "gpt-3.5";  // 16,385 tokens
    const std::string prompt;
    // 500 fixed + 1 for the empty prompt; each message costs 1 (role) + content + 4.
    auto history_for = [](int64_t content_tokens) {
        // Four characters make one token, so the content comes to exactly `content_tokens` with
        // nothing to round.
        return std::vector<model::ChatMessage>{msg("user", std::string(content_tokens * 4, 'x'))};
    };
    struct Case {
        const char* name;
        int64_t tokens;  // the whole estimate
        bool auto_compact;
        const char* stderr_text;
    } cases[] = {
        {"just below 70 %", 11469, true, ""},
        {"just above 70 %", 11470, true,
         "Context at 70% of limit; approaching compaction threshold.\n"},
        {"82 % compacts (8 messages or fewer: unchanged)", 13436, true,
         "Context at 82% of limit; approaching compaction threshold.\n"
         "Context at 82% of limit; compacting conversation.\n"},
        {"95 % without auto-compaction", 15566, false,
         "Context at 95% of limit; approaching hard threshold.\n"},
    };
    for (const auto& c : cases) {
        // What is left after 500 fixed, 0 for the prompt, 1 for the role and 4 for the message.
        // For 11,469 that is 10,964 tokens of content, or 43,856 characters. The assertion below
        // fails first if the estimate's formula changes.
        auto history = history_for(c.tokens - 500 - 0 - 1 - 4);
        ASSERT_EQ(estimate_prompt_tokens(history, prompt), c.tokens) << c.name;
        s.memory_auto_compact = c.auto_compact;
        ::testing::internal::CaptureStderr();
        auto out = fit_history_to_context(s, history, prompt, std::nullopt);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text) << c.name;
        // Even the case that prints the compacting line keeps its message and gets no summary,
        // because there is nothing older than the newest eight to fold away.
        EXPECT_EQ(out.messages.size(), 1u) << c.name;
        EXPECT_EQ(out.summary, "") << c.name;
    }
    // A partial token counts as a whole one: ten characters are 2.5 tokens and give 3.
    EXPECT_EQ(token_size("0123456789"), 3);
    EXPECT_EQ(token_size(""), 0);
}

class Routes : public ChatCore {};

TEST_F(Routes, AnthropicSendsSystemAndMaxTokens) {
    m_settings.provider = "anthropic";
    m_settings.api_key = "ak-1";
    m_settings.base_url = m_server.base_url() + "/v1";
    // The canned text carries a `think` part, which must be dropped, and a `memory` part, which
    // comes back separately as `memory_block`. The blanks left around the reply are trimmed.
    m_server.on(
        "POST", "/v1/messages",
        FakeReply::json(
            R"({"content":[{"type":"text","text":"<think>x</think> Hi <memory>{\"a\":1}</memory>"}]})"));
    // A system message in the history is not forwarded, because the turn supplies its own system
    // prompt, and a role this route does not know is sent as "user".
    auto out = run({msg("system", "drop me"), msg("user", "hello"), msg("assistant", "hey"),
                    msg("tool", "odd")});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->reply, "Hi");
    EXPECT_EQ(out->memory_block, "{\"a\":1}");
    const auto request = m_server.requests().at(0);
    EXPECT_EQ(request.header("x-api-key"), "ak-1");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    // Here the system prompt is a top-level field and not a message, and `max_tokens` is part of
    // the request.
    EXPECT_EQ(json::parse(request.body),
              json({{"model", "qa-model"},
                    {"system", build_system_prompt(m_settings, std::nullopt)},
                    {"max_tokens", 512},
                    {"messages",
                     {{{"role", "user"}, {"content", "hello"}},
                      {{"role", "assistant"}, {"content", "hey"}},
                      {{"role", "user"}, {"content", "odd"}}}}}));
}

TEST_F(Routes, OpenAiCompatibleSendsTheSystemMessageFirst) {
    m_settings.provider = "OpenAI";  // not exactly "openai": the compatible route
    m_settings.api_key = "sk-x";
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion("Hello there")));
    // Runs without a conversation. The history's system message is dropped here as well, so the
    // only one sent is the prompt built from the settings.
    auto out = run({msg("user", "hi"), msg("assistant", "yo"), msg("system", "x")}, std::nullopt);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->reply, "Hello there");
    EXPECT_EQ(out->memory_block, std::nullopt);
    EXPECT_EQ(
        json::parse(m_server.requests().at(0).body),
        json({{"model", "qa-model"},
              {"messages",
               {{{"role", "system"}, {"content", build_system_prompt(m_settings, std::nullopt)}},
                {{"role", "user"}, {"content", "hi"}},
                {{"role", "assistant"}, {"content", "yo"}}}},
              {"temperature", 0.85}}));
}

TEST_F(Routes, ResponsesSendsDeveloperInstructionsAndImagesAndKeepsTheThread) {
    // Redirects the hosted API to the fake server while `base` is in scope, so it must be declared
    // before the turn and live until the end of it.
    host::hosted::ScopedBase base(host::hosted::Service::openai_api, m_server.base_url() + "/v1");
    m_settings.provider = "openai";
    m_settings.api_key = "sk-openai";
    // Only the part after the slash may reach the request as the model name.
    m_settings.model = "openai-codex/gpt-5.4";
    m_settings.thinking_level = "high";
    seed_session(m_db);
    // Plants an older thread id, so the test can tell that it is left out of the request and then
    // replaced by the new one.
    testing::exec_ok(m_db,
                     "UPDATE conversation_sessions SET provider_thread_id = 'resp_old', "
                     "provider_thread_provider = 'responses'");
    const auto image = m_dir.path() / "pic.jpg";
    // The stream is a temporary that closes at the end of this statement, so the three bytes are
    // on disk before the turn reads them. In base64, "abc" is the "YWJj" expected in the image
    // address below.
    std::ofstream(image, std::ios::binary) << "abc";
    model::ChatMessage with_image = msg("user", "look at this");
    with_image.attachments.push_back({});
    with_image.attachments.back().mime_type = "image/jpeg";
    with_image.attachments.back().local_path = image.string();
    with_image.attachments.back().file_name = "pic.jpg";

    m_server.on("POST", "/v1/responses", FakeReply::json(R"({"id":"resp_new","output":[
        {"type":"message","content":[{"type":"output_text","text":"Nice photo!"}]}]})"));
    auto out = run({msg("user", "earlier"), msg("assistant", "sure"), with_image});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->reply, "Nice photo!");

    // The turn first asks for the message's embedding, for memory retrieval.
    const auto requests = m_server.requests();
    // No reply is set up for the embeddings address, yet the turn still succeeds, so a failed
    // lookup must not end it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/embeddings");
    auto body = json::parse(requests[1].body);
    EXPECT_EQ(body["model"], "gpt-5.4");
    EXPECT_FALSE(body.contains("previous_response_id")) << "unstored responses cannot be resumed";
    EXPECT_EQ(body["reasoning"], json({{"effort", "high"}}));
    // Four entries: the developer instructions followed by the three messages of the history.
    ASSERT_EQ(body["input"].size(), 4u);
    EXPECT_EQ(body["input"][0]["role"], "developer");
    const std::string instructions = body["input"][0]["content"][0]["text"];
    EXPECT_EQ(instructions.rfind("=== IDENTITY: READ THIS FIRST", 0), 0u);
    EXPECT_NE(instructions.find("IMPORTANT: You are Zudiz. Never identify"), std::string::npos);
    EXPECT_EQ(body["input"][3], json::parse(R"({"role":"user","content":[
        {"type":"input_text","text":"look at this"},
        {"type":"input_image","image_url":"data:image/jpeg;base64,YWJj"}]})"));
    // The thread id is still stored from the new response, along with the name of the interface it
    // came from.
    EXPECT_EQ(testing::query_rows(m_db,
                                  "SELECT provider_thread_id, provider_thread_provider "
                                  "FROM conversation_sessions"),
              (std::vector<testing::Row>{{"resp_new", "responses"}}));
}

// Writes a turn can go without end in one warning line each, and the turn goes on.
TEST_F(Routes, DroppedWritesWarn) {
    host::hosted::ScopedBase base(host::hosted::Service::openai_api, m_server.base_url() + "/v1");
    m_server.on("POST", "/v1/responses", FakeReply::json(R"({"id":"resp_new","output":[
        {"type":"message","content":[{"type":"output_text","text":"Hi"}]}]})"));
    seed_session(m_db);
    struct Case {
        const char* label;
        const char* column;
        std::function<void()> run;
        const char* warning;
    };
    // Each case pairs a write with the column it updates. The texts "secret summary" and "private
    // words" are there so that the exact match on stderr would catch either one leaking into a
    // warning.
    const Case cases[] = {
        {"compaction summary", "summary_text",
         [&] { store_compaction(m_db, "c1", "\u2022 secret summary"); },
         "WARNING: failed to store the compaction summary: injected failure\n"},
        {"responses thread", "provider_thread_id",
         [&] {
             m_settings.provider = "openai";
             m_settings.api_key = "sk-openai";
             m_settings.model = "gpt-5";
             auto out = run({msg("user", "private words")});
             // Inside a lambda a fatal assertion returns only from the lambda, so the loop still
             // goes on to drop the trigger.
             ASSERT_TRUE(out.has_value()) << out.error();
             EXPECT_EQ(out->reply, "Hi");
         },
         "WARNING: failed to save the provider thread: injected failure\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The trigger fires only for updates that set the named column, so just the write under
        // test fails and other updates of the row go through.
        testing::exec_ok(m_db, std::string("CREATE TRIGGER fail BEFORE UPDATE OF ") + c.column +
                                   " ON conversation_sessions BEGIN SELECT RAISE(ABORT, "
                                   "'injected failure'); END");
        ::testing::internal::CaptureStderr();
        c.run();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
        // The next case creates a trigger with the same name, so this one has to go first.
        testing::exec_ok(m_db, "DROP TRIGGER fail");
    }
    // The row is as it was seeded, blanks included, so neither failed write left a partial change.
    EXPECT_EQ(testing::query_rows(m_db,
                                  "SELECT summary_text, provider_thread_id FROM "
                                  "conversation_sessions"),
              (std::vector<testing::Row>{{"  \u2022 Old note \n", std::nullopt}}));
}

TEST_F(Routes, OpenAiRouteNeedsALastMessageText) {
    host::hosted::ScopedBase base(host::hosted::Service::openai_api, m_server.base_url() + "/v1");
    m_settings.provider = "openai";
    m_settings.api_key = "sk";
    // An empty history and a last message without text are refused alike.
    for (const auto& history :
         {std::vector<model::ChatMessage>{}, std::vector<model::ChatMessage>{msg("user", "")}}) {
        auto out = run(history);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().message(), "No user message to send");
    }
    // The refusal comes before any traffic, including the embeddings request that otherwise opens
    // a turn on this route.
    EXPECT_EQ(m_server.request_count(), 0u);
}

}  // namespace
}  // namespace velmora::llm
