/*
 * Drives the headless app through whole chat turns: JSON request lines go in, answers and events
 * come out, and the tests then look into the app's database for what was stored. The QaChat tests
 * use the built-in deterministic replies, while the LocalProviderChat tests save settings that
 * point the app at a fake HTTP server and inspect what it was sent. Each run() is a process of its
 * own, and the data directory carries conversations from one run to the next.
 */
#include <gtest/gtest.h>

#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "llm/system_prompt.hpp"
#include "support/fake_http_server.hpp"
#include "support/headless.hpp"
#include "support/memory_secret_store.hpp"
#include "support/sqlite_helpers.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::HeadlessApp;
using testing::HeadlessRun;

// Answers share the output with events but have no "event" key; the "" default makes them fail the
// comparison. The payloads keep the order in which they were printed.
std::vector<json> events_named(const HeadlessRun& run, const std::string& name) {
    std::vector<json> out;
    for (const auto& line : run.lines) {
        if (line.value("event", "") == name) out.push_back(line["payload"]);
    }
    return out;
}

// dump() without an indent gives a single line and escapes line breaks inside the content, so a
// message such as "hello\nthere" still travels as one request line.
std::string send(int id, const std::string& conversation, const std::string& content) {
    return json{{"id", id},
                {"cmd", "send_message"},
                {"args",
                 {{"request",
                   {{"conversationId", conversation},
                    {"content", content},
                    {"thinkingLevel", "off"},
                    {"attachmentIds", json::array()}}}}}}
        .dump();
}

// One app serves the whole test, so a later run sees what earlier runs stored. database() is for
// use after a run, once the app has created the file.
class QaChat : public ::testing::Test {
  protected:
    void SetUp() override { m_app.env()["VELMORA_QA_MODE"] = "1"; }
    db::Connection database() { return testing::connect(m_app.data_dir() / "velmora.sqlite3"); }
    HeadlessApp m_app;
};

TEST_F(QaChat, SendAnswersTheQaReplyThenRegenerateReplacesIt) {
    // The padding and the line break are deliberate: the reply below quotes the message as 'hello
    // there', trimmed and with the break turned into a space.
    auto run = m_app.run({send(1, "c1", "  hello\nthere ")});
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
    const json answer = run.answer(1);
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    const json message = answer["result"]["message"];
    EXPECT_EQ(message["role"], "assistant");
    EXPECT_EQ(message["conversationId"], "c1");
    EXPECT_EQ(message["content"],
              "QA mode reply: I heard 'hello there'. This deterministic response confirms the "
              "local smoke-test assistant path is working.");
    EXPECT_EQ(message["attachments"], json::array());
    // The message is the only member of the result.
    EXPECT_EQ(answer["result"].size(), 1u);

    auto updates = events_named(run, "context-update");
    // One update for the whole turn, whose count of 2 is the user's message plus the reply.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]["conversationId"], "c1");
    EXPECT_EQ(updates[0]["messageCount"], 2);
    EXPECT_EQ(updates[0]["modelContextLimit"], 128000);
    EXPECT_EQ(updates[0]["compactionCount"], 0);
    EXPECT_TRUE(events_named(run, "compaction-event").empty());
    // The title the first message gave is a stand-in: the title task replaces it (here by its
    // fallback, as QA mode has no key) and says so.
    EXPECT_EQ(events_named(run, "conversation-renamed"),
              (std::vector<json>{{{"conversationId", "c1"}, {"title", "hello there"}}}));

    // The next run is a new process, so the id has to lead it to the reply through the database.
    const std::string reply_id = message["id"];
    auto regen = m_app.run(
        {json{{"id", 2},
              {"cmd", "regenerate_response"},
              {"args",
               {{"request",
                 {{"conversationId", "c1"}, {"assistantId", reply_id}, {"thinkingLevel", "low"}}}}}}
             .dump()});
    const json regenerated = regen.answer(2);
    ASSERT_TRUE(regenerated.value("ok", false)) << regenerated.dump() << regen.process.err;
    EXPECT_EQ(regenerated["result"]["message"]["content"],
              "QA mode regenerated response for: 'hello there'. This confirms the "
              "deterministic regenerate path is working.");
    // Regenerating makes a new message with its own id, yet the count below stays at 2: the new
    // reply takes the old one's place.
    EXPECT_NE(regenerated["result"]["message"]["id"], reply_id);
    ASSERT_EQ(events_named(regen, "context-update").size(), 1u);
    EXPECT_EQ(events_named(regen, "context-update")[0]["messageCount"], 2);

    auto db = database();
    // Ordering by rowid follows insertion and doesn't depend on timestamps.
    EXPECT_EQ(testing::query_column(
                  db, "SELECT role FROM conversations WHERE conversation_id = 'c1' ORDER BY rowid"),
              (std::vector<std::string>{"user", "assistant"}));
    // The assistant row left in the table is the one just answered, not the reply it replaced.
    EXPECT_EQ(testing::query_text(db,
                                  "SELECT id FROM conversations WHERE role = 'assistant' AND "
                                  "conversation_id = 'c1'"),
              regenerated["result"]["message"]["id"].get<std::string>());
}

TEST_F(QaChat, ValidationAndRegenerateGuards) {
    // Starts from a valid request and overwrites only the given fields, so each refusal can be
    // traced to the one field that was changed.
    auto request = [](int id, json fields) {
        json base = {{"conversationId", "c2"},
                     {"content", "hi"},
                     {"thinkingLevel", "off"},
                     {"attachmentIds", json::array()}};
        base.update(fields);
        return json{{"id", id}, {"cmd", "send_message"}, {"args", {{"request", base}}}}.dump();
    };
    // All three requests go through one run; answers are looked up by id, so their order in the
    // output doesn't matter.
    auto run = m_app.run({
        request(1, {{"content", "   "}}),
        request(2, {{"attachmentIds", {"a", "b", "c", "d"}}}),
        json{{"id", 3},
             {"cmd", "regenerate_response"},
             {"args",
              {{"request",
                {{"conversationId", "c2"}, {"assistantId", "nope"}, {"thinkingLevel", "off"}}}}}}
            .dump(),
    });
    // Three spaces count as empty, so the content is judged after trimming.
    EXPECT_EQ(run.answer(1)["error"], "Message cannot be empty.");
    // Four ids were sent, one over the limit, and the limit is what gets reported although no such
    // attachments were ever stored.
    EXPECT_EQ(run.answer(2)["error"], "You can attach up to 3 images per message.");
    EXPECT_EQ(run.answer(3)["error"], "No assistant reply to regenerate.");
    auto db = database();
    // The refusals leave nothing behind, not even the user's message.
    EXPECT_EQ(
        testing::query_text(db, "SELECT COUNT(*) FROM conversations WHERE conversation_id = 'c2'"),
        "0");
}

TEST_F(QaChat, RenamedTitleSurvivesTheNextMessage) {
    ASSERT_TRUE(m_app.run({send(1, "c3", "first words")}).answer(1).value("ok", false));
    {
        // The inner block closes this connection before the app opens the same database again.
        auto db = database();
        // Writes the title straight into the table, so that it differs from the one the first
        // message gave.
        testing::exec_ok(db,
                         "UPDATE conversation_sessions SET title = 'My own title' WHERE id = 'c3'");
    }
    auto run = m_app.run({send(2, "c3", "second")});
    ASSERT_TRUE(run.answer(2).value("ok", false)) << run.answer(2).dump();
    // Both signs are checked: no rename is announced, and the stored title is still the user's.
    EXPECT_TRUE(events_named(run, "conversation-renamed").empty());
    auto db = database();
    EXPECT_EQ(testing::query_text(db, "SELECT title FROM conversation_sessions WHERE id = 'c3'"),
              "My own title");
}

// Follows three kinds of request to the server: a turn, its regeneration and the opening of a new
// conversation.
TEST(LocalProviderChat, TurnRegenerateAndOpeningReachTheServer) {
    testing::FakeHttpServer server;
    server.on("POST", "/v1/chat/completions",
              testing::FakeReply::json(
                  R"({"choices":[{"message":{"role":"assistant","content":"From the server"}}]})"));
    HeadlessApp app;
    ASSERT_EQ(app.run({}).process.exit_code, 0);  // creates the database
    model::SettingsPayload settings;
    settings.provider = "lmstudio";
    // The app adds "/chat/completions" to this base, which together gives the path the fake server
    // answers.
    settings.base_url = server.base_url() + "/v1";
    settings.model = "local-model";
    settings.user_name = "Sam";
    {
        // save_settings runs in the test process, so secrets are kept in memory for as long as it
        // does.
        testing::ScopedMemorySecretStore secrets;
        auto saved = db::save_settings(
            db::testing_hook::opener_at(app.data_dir() / "velmora.sqlite3"), settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    auto run = app.run({send(1, "c1", "hello")});
    const json answer = run.answer(1);
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump() << run.process.err;
    EXPECT_EQ(answer["result"]["message"]["content"], "From the server");
    // Exactly one request, so the body read below is certain to be the turn's.
    ASSERT_EQ(server.request_count(), 1u);
    model::SettingsPayload turn = settings;
    // The whole body is compared, so an added or missing field fails the test; key order plays no
    // part in this JSON type.
    EXPECT_EQ(
        json::parse(server.requests()[0].body),
        json({{"model", "local-model"},
              {"messages",
               {{{"role", "system"}, {"content", llm::build_system_prompt(turn, std::nullopt)}},
                {{"role", "user"}, {"content", "hello"}}}},
              {"temperature", 0.85}}));

    const std::string reply_id = answer["result"]["message"]["id"];
    auto second = app.run({
        json{{"id", 2},
             {"cmd", "regenerate_response"},
             {"args",
              {{"request",
                {{"conversationId", "c1"}, {"assistantId", reply_id}, {"thinkingLevel", "low"}}}}}}
            .dump(),
    });
    ASSERT_TRUE(second.answer(2).value("ok", false)) << second.answer(2).dump();
    // "c2" has no messages yet. The result of this command is the text itself, not an object
    // holding a message.
    auto third = app.run(
        {R"({"id":3,"cmd":"generate_conversation_opening","args":{"conversationId":"c2"}})"});
    EXPECT_EQ(third.answer(3)["result"], "From the server");
    ASSERT_EQ(server.request_count(), 3u);
    // The regeneration asked for "low", so its expected system prompt is built with that level.
    // The first turn's request also ends with "hello", which is why the last message alone
    // wouldn't identify it.
    turn.thinking_level = "low";
    bool saw_regenerate = false, saw_opening = false;
    for (const auto& request : server.requests()) {
        const json body = json::parse(request.body);
        if (body["messages"].back()["content"] == "hello" &&
            body["messages"][0]["content"] == llm::build_system_prompt(turn, std::nullopt)) {
            // Two messages mean the system prompt and the user's text; the reply being replaced is
            // not sent along.
            saw_regenerate = body["messages"].size() == 2;
        }
        if (body["messages"].back()["content"] ==
            "Start the conversation naturally with Sam in 1-2 warm sentences. Sound like an "
            "ongoing companion, not a setup screen.") {
            // The opening's instruction goes out as the last message and names Sam, the user_name
            // saved above.
            saw_opening = body["messages"].size() == 2;
        }
    }
    EXPECT_TRUE(saw_regenerate);
    EXPECT_TRUE(saw_opening);
    auto db = testing::connect(app.data_dir() / "velmora.sqlite3");
    // "c1" still has a single reply after the regeneration, and "c2" holds only the opening: the
    // instruction that asked for it is not stored as a user message.
    EXPECT_EQ(testing::query_column(
                  db, "SELECT conversation_id || ':' || role FROM conversations ORDER BY rowid"),
              (std::vector<std::string>{"c1:user", "c1:assistant", "c2:assistant"}));
}

// The model's answer names the last message it was sent.
testing::FakeReply naming_the_last_message() {
    testing::FakeReply reply;
    // The reply is worked out from each request body, so the answer text reveals which message the
    // app put last.
    reply.answer = [](const std::string& body) {
        const json request = json::parse(body);
        const std::string last = request["messages"].back()["content"];
        return json{{"choices",
                     {{{"message", {{"role", "assistant"}, {"content", "Answer to " + last}}}}}}}
            .dump();
    };
    return reply;
}

// Holds the app to picking the message a turn answers by its place in the conversation. Dates in
// 2999 are planted in the rows, so a choice by newest timestamp would give a different answer
// text.
TEST(LocalProviderChat, TheTurnsOwnMessageIsAnsweredWhateverTheClockOrALaterSendStored) {
    testing::FakeHttpServer server;
    server.on("POST", "/v1/chat/completions", naming_the_last_message());
    HeadlessApp app;
    ASSERT_EQ(app.run({}).process.exit_code, 0);  // creates the database
    model::SettingsPayload settings;
    settings.provider = "lmstudio";
    settings.base_url = server.base_url() + "/v1";
    settings.model = "local-model";
    settings.memory_enabled = false;
    {
        testing::ScopedMemorySecretStore secrets;
        ASSERT_TRUE(db::save_settings(
                        db::testing_hook::opener_at(app.data_dir() / "velmora.sqlite3"), settings)
                        .has_value());
    }
    // Looks up answer 1, so each request passed in has to use id 1. It records a failure with
    // EXPECT because it returns the message.
    const auto answer_of = [&](const std::string& request) {
        auto run = app.run({request});
        const json answer = run.answer(1);
        EXPECT_TRUE(answer.value("ok", false)) << answer.dump() << run.process.err;
        return answer["result"]["message"];
    };

    // A turn stored while the clock was years ahead.
    answer_of(send(1, "c1", "written with the clock ahead"));
    {
        auto db = testing::connect(app.data_dir() / "velmora.sqlite3");
        // There is no WHERE clause, so the first message and its reply both move to 2999.
        testing::exec_ok(db, "UPDATE conversations SET created_at = '2999-01-01T00:00:00+00:00'");
    }
    // This message is stored with a date long before the planted ones. Sorted by time it would
    // come before them, and the model would be asked about the old text.
    const json later = answer_of(send(1, "c1", "said just now"));
    EXPECT_EQ(later["content"], "Answer to said just now");
    // The history too shows the turns in the order they were stored, with the rows dated 2999
    // first.
    auto history = app.run({R"({"id":1,"cmd":"get_history","args":{}})"}).answer(1);
    std::vector<std::string> shown;
    for (const auto& m : history["result"]["messages"]) shown.push_back(m["content"]);
    EXPECT_EQ(shown, (std::vector<std::string>{"written with the clock ahead",
                                               "Answer to written with the clock ahead",
                                               "said just now", "Answer to said just now"}));

    // A regeneration answers the message before its reply, not one a send stored after it.
    {
        auto db = testing::connect(app.data_dir() / "velmora.sqlite3");
        // This user message comes after the reply about to be regenerated, both in insertion order
        // and by its date, one second past the others.
        testing::exec_ok(db,
                         "INSERT INTO conversations (id, conversation_id, role, content, "
                         "created_at) VALUES ('sent-meanwhile', 'c1', 'user', 'sent meanwhile', "
                         "'2999-01-01T00:00:01+00:00')");
    }
    // Names the reply to "said just now". Taking the conversation's last user message instead
    // would give "Answer to sent meanwhile".
    const json regenerated = answer_of(
        json{{"id", 1},
             {"cmd", "regenerate_response"},
             {"args",
              {{"request",
                {{"conversationId", "c1"}, {"assistantId", later["id"]}, {"thinkingLevel", "off"}}}}}}
            .dump());
    EXPECT_EQ(regenerated["content"], "Answer to said just now");
}

TEST(LocalProviderChat, EndingTheInputDoesNotWaitForAProviderThatHoldsItsReply) {
    testing::FakeHttpServer server;
    auto reply = testing::FakeReply::json(
        R"({"choices":[{"message":{"role":"assistant","content":"Too late"}}]})");
    // The gate is held by a shared pointer, so the copy of the reply given to the server and the
    // test refer to the same one.
    reply.gate = std::make_shared<testing::ReplyGate>();
    server.on("POST", "/v1/chat/completions", reply);
    HeadlessApp app;
    ASSERT_EQ(app.run({}).process.exit_code, 0);  // creates the database
    model::SettingsPayload settings;
    settings.provider = "lmstudio";
    settings.base_url = server.base_url() + "/v1";
    settings.model = "local-model";
    {
        testing::ScopedMemorySecretStore secrets;
        auto saved = db::save_settings(
            db::testing_hook::opener_at(app.data_dir() / "velmora.sqlite3"), settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    // Input ends while the turn waits for its reply; the gate stays shut throughout.
    testing::RunOptions options;
    options.in_flight = {1};
    // Tells whether the app's request has got as far as the held reply; before that, ending the
    // input wouldn't test a turn that is waiting on the provider.
    options.also = [gate = reply.gate] { return gate->reached(); };
    // The gate never opens, so the run can only finish in order if the app gives up the request by
    // itself.
    auto run = app.run({send(1, "c1", "hello")}, options);
    EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
    // The pending request still gets its answer, an error naming the address and the reason, so
    // the caller isn't left waiting.
    EXPECT_EQ(run.answer(1),
              json({{"id", 1},
                    {"ok", false},
                    {"error", "Network error reaching " + server.base_url() +
                                  "/v1/chat/completions: request cancelled: the app is closing"}}));
    // The cancelled request is not tried again.
    EXPECT_EQ(server.request_count(), 1u);
    auto db = testing::connect(app.data_dir() / "velmora.sqlite3");
    // The user's message was stored before the provider was asked and stays there, with no
    // assistant row beside it.
    EXPECT_EQ(testing::query_column(db, "SELECT role FROM conversations ORDER BY rowid"),
              (std::vector<std::string>{"user"}));
}

}  // namespace
}  // namespace velmora
