/*
 * Exercises the commands that create, rename, delete and read conversations. Tests make
 * conversations through create_conversation, then use SQL on a second connection to set what the
 * command takes no argument for, such as times, attachments and failing triggers. The full history
 * from get_history serves as the reference: the start history and the single pages must hold the
 * same messages in the same order. Two fixtures of state matter throughout, the database behind
 * the opener and the in-memory secrets, and the order in which a test changes them affects what
 * the settings answers contain.
 */
#include "llm/conversation_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/conversations.hpp"
#include "db/settings_store.hpp"
#include "keyring/key_mask.hpp"
#include "llm/chat_fixture.hpp"
#include "llm/context_usage.hpp"
#include "support/dispatch_harness.hpp"

namespace velmora::llm {
namespace {

using testing::query_column;
using testing::query_text;

struct ConversationCommands : testing::ChatFixture {
    // After a failed read the failure is recorded here and a null value is returned, so parse is
    // never handed a missing result.
    nlohmann::json history() {
        auto raw = get_history(state);
        EXPECT_TRUE(raw.has_value()) << raw.error();
        return raw ? nlohmann::json::parse(raw->text) : nlohmann::json();
    }
};

TEST_F(ConversationCommands, HistorySettings) {
    // A new database holds the settings rows its migrations wrote: the default record.
    auto fresh = history();
    EXPECT_EQ(fresh["settings"]["provider"], "openai");
    EXPECT_EQ(fresh["conversations"], nlohmann::json::array());
    EXPECT_EQ(fresh["messages"], nlohmann::json::array());
    // A stored key never reaches the page.
    secrets[{"com.quentrel.velmora", "provider:openai"}] = "sk-secret";
    auto masked = get_history(state);
    ASSERT_TRUE(masked.has_value());
    // The whole text is searched, not just apiKey, so the key would be found in whatever field it
    // turned up.
    EXPECT_EQ(masked->text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(masked->text)["settings"]["apiKey"], keyring::stored_key_mask);

    auto db = conn();
    // With the profile row gone there is no settings record, and the answer says null. The same
    // database then gives a full record in QA mode, so that record does not come from the table.
    testing::exec_ok(db, "DELETE FROM profile");
    auto raw = get_history(state);
    ASSERT_TRUE(raw.has_value()) << raw.error();
    EXPECT_EQ(raw->text, R"({"settings":null,"conversations":[],"messages":[]})");
    ::setenv("VELMORA_QA_MODE", "1", 1);
    auto qa = history();
    ASSERT_TRUE(qa["settings"].is_object());
    EXPECT_EQ(qa["settings"]["provider"], "ollama");
    EXPECT_EQ(qa["settings"]["model"], "qa-smoke");
}

// Every answer that feeds the context meter gives the limit "context-update" gives, by one rule:
// the model the turns run with.
TEST_F(ConversationCommands, HistoryAnswersCarryTheContextLimitOfTheTurnsModel) {
    auto summary = create_conversation(state, {std::nullopt, std::string("hello")});
    ASSERT_TRUE(summary.has_value()) << summary.error();
    for (const char* model : {"gpt-5.4", "claude-sonnet", "local-model"}) {
        auto db = conn();
        auto settings = db::load_settings(db);
        // Loading can succeed and still find no record, so the result and the optional inside it
        // are both checked before the double dereference below.
        ASSERT_TRUE(settings.has_value() && settings->has_value());
        (*settings)->model = model;
        // Saving a new model for the same conversation shows that the limit follows the current
        // settings and was not fixed when the conversation was created.
        ASSERT_TRUE(db::save_settings(state, **settings).has_value());
        auto usage = measure_context_usage(db, summary->id, **settings);
        ASSERT_TRUE(usage.has_value()) << usage.error();
        auto start = get_start_history(state, {summary->id});
        auto page = get_conversation_messages(state, summary->id);
        ASSERT_TRUE(start.has_value() && page.has_value());
        EXPECT_EQ(nlohmann::json::parse(start->text)["modelContextLimit"],
                  usage->model_context_limit)
            << model;
        EXPECT_EQ(nlohmann::json::parse(page->text)["modelContextLimit"],
                  usage->model_context_limit)
            << model;
    }
}

// The start's answer holds what the full history holds for the active conversation only, and
// names which conversation that is.
TEST_F(ConversationCommands, StartHistoryReadsOnlyTheActiveConversation) {
    // With no conversation in the database there is nothing to make active, which is a success
    // with a null id and not an error.
    auto empty = get_start_history(state, {});
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(nlohmann::json::parse(empty->text)["activeConversationId"], nullptr);
    EXPECT_EQ(nlohmann::json::parse(empty->text)["messages"], nlohmann::json::array());

    std::vector<std::string> ids;
    for (const char* opening : {"first hello", "second hello", "third hello"}) {
        auto summary = create_conversation(state, {std::nullopt, std::string(opening)});
        ASSERT_TRUE(summary.has_value()) << summary.error();
        ids.push_back(summary->id);
    }
    {
        auto db = conn();
        // The second conversation gets a reply and an attachment, so it differs from the other two
        // in both message count and content.
        ASSERT_TRUE(db::insert_message(db, ids[1], "assistant", "a reply").has_value());
        testing::exec_ok(db,
                         "INSERT INTO message_attachments (id, message_id, conversation_id, "
                         "file_name, mime_type, local_path, sha256) SELECT 'a1', id, "
                         "conversation_id, 'x.png', 'image/png', '/x.png', 'h' FROM conversations "
                         "WHERE content = 'a reply'");
        // The newest conversation is the one touched last.
        testing::exec_ok(db, "UPDATE conversation_sessions SET updated_at = "
                             "'2030-01-01T00:00:00Z' WHERE id = '" + ids[2] + "'");
    }
    // Read once the rows are final, since the cases below compare against this copy.
    const auto full = history();
    // Picks one conversation's messages out of the full history and keeps their order, which the
    // comparisons depend on.
    auto messages_of = [&](const std::string& id) {
        nlohmann::json only = nlohmann::json::array();
        for (const auto& m : full["messages"]) {
            if (m["conversationId"] == id) only.push_back(m);
        }
        return only;
    };
    // The wanted ids are tried in order and the first that exists becomes active: "gone" is
    // skipped and ids[0] wins over ids[1]. If none exists, or none is given, the most recently
    // updated conversation is taken, which is ids[2] after the UPDATE above.
    const struct {
        std::vector<std::string> wanted;
        std::string active;
    } cases[] = {
        {{}, ids[2]},
        {{ids[1]}, ids[1]},
        {{"gone", ids[0], ids[1]}, ids[0]},
        {{"gone", ""}, ids[2]},
    };
    for (const auto& c : cases) {
        auto raw = get_start_history(state, c.wanted);
        ASSERT_TRUE(raw.has_value()) << raw.error();
        const auto start = nlohmann::json::parse(raw->text);
        EXPECT_EQ(start["settings"], full["settings"]);
        EXPECT_EQ(start["conversations"], full["conversations"]);
        EXPECT_EQ(start["activeConversationId"], c.active);
        EXPECT_EQ(start["messages"], messages_of(c.active));
    }
    // Guards the comparisons above: if the reply or its attachment were missing from the full
    // history too, equal answers would prove nothing. The two messages are the opening one and the
    // inserted reply.
    EXPECT_EQ(messages_of(ids[1]).size(), 2u);
    EXPECT_EQ(messages_of(ids[1])[1]["attachments"][0]["id"], "a1");

    // One conversation when it is opened; nothing for an unknown one.
    for (const auto& id : {ids[0], ids[1], std::string("gone")}) {
        auto raw = get_conversation_messages(state, id);
        ASSERT_TRUE(raw.has_value()) << raw.error();
        auto db = conn();
        // An unknown conversation is expected to report 0 tokens, so it is not measured. Its limit
        // still comes from the saved model, as for the others.
        const int64_t tokens =
            id == "gone" ? 0 : db::measure_conversation(db, id)->estimated_tokens;
        const int64_t limit = model_context_limit(full["settings"]["model"].get<std::string>());
        // Comparing whole objects also catches a field too many or too few.
        EXPECT_EQ(nlohmann::json::parse(raw->text), nlohmann::json({{"messages", messages_of(id)},
                                                                    {"olderMessages", false},
                                                                    {"estimatedTokens", tokens},
                                                                    {"modelContextLimit", limit}}))
            << id;
    }
    // The settings alone, as the history has them; null when never saved.
    auto settings = get_saved_settings(state);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(nlohmann::json::parse(settings->text), full["settings"]);
    // The key is stored only after the comparison with full["settings"], because that copy was
    // read without a key and a stored key would change apiKey to the mask.
    secrets[{"com.quentrel.velmora", "provider:openai"}] = "sk-secret";
    auto masked = get_saved_settings(state);
    ASSERT_TRUE(masked.has_value());
    EXPECT_EQ(masked->text.find("sk-secret"), std::string::npos);
    auto db = conn();
    testing::exec_ok(db, "DELETE FROM profile");
    // The fallback "?" cannot be mistaken for the expected "null", so a failed read does not pass.
    // The key still in the store does not bring the settings back.
    EXPECT_EQ(get_saved_settings(state).value_or(json::RawJson{"?"}).text, "null");
}

// A long conversation starts with its newest page; older pages follow one another back to the
// first message in the order of the full history, each message once, while the conversation's
// message count stays the whole conversation's.
TEST_F(ConversationCommands, LongConversationIsReadAPageAtATime) {
    const int64_t page = message_page_size;
    // The counts sit on the page boundaries. An empty conversation still gives one page, of size
    // 0. A count of exactly one page must not announce older messages, while one message more
    // needs a second page of size 1. The last case has a full page in the middle, which is reached
    // from one older page and leads to another.
    const struct {
        int64_t count;
        std::vector<size_t> pages;  // sizes, newest page first
    } cases[] = {
        {0, {0}},
        {page, {static_cast<size_t>(page)}},
        {page + 1, {static_cast<size_t>(page), 1}},
        {2 * page + 10, {static_cast<size_t>(page), static_cast<size_t>(page), 10}},
    };
    for (const auto& c : cases) {
        auto summary = create_conversation(state, {});
        ASSERT_TRUE(summary.has_value()) << summary.error();
        const std::string id = summary->id;
        {
            auto db = conn();
            for (int64_t i = 0; i < c.count; ++i) {
                ASSERT_TRUE(
                    db::insert_message(db, id, i % 2 ? "assistant" : "user", fmt::format("m{}", i))
                        .has_value());
            }
            // Times out of step with the insertion order, some equal: the order is the time,
            // then the row.
            testing::exec_ok(db, "UPDATE conversations SET created_at = '2020-01-01T00:' || "
                                 "printf('%02d:%02d', (rowid * 7) % 60, rowid % 3) || 'Z' "
                                 "WHERE conversation_id = '" + id + "'");
            // Attaches a file to message m3 so that the page comparison covers attachments too.
            // The attachment id is built from the message id, which keeps it distinct between the
            // cases, as they share one database. In the empty conversation the SELECT finds no row
            // and nothing is inserted.
            testing::exec_ok(db,
                             "INSERT INTO message_attachments (id, message_id, conversation_id, "
                             "file_name, mime_type, local_path, sha256) SELECT 'att-' || id, id, "
                             "conversation_id, 'x.png', 'image/png', '/x.png', 'h' FROM "
                             "conversations WHERE conversation_id = '" + id + "' AND content = 'm3'");
        }
        // The times set above repeat every 60 rows: rowid 1 and rowid 61 both get 00:07:01. An
        // order by time alone would leave such ties open, and a page break between them could lose
        // or repeat a message.
        const auto full = history();
        nlohmann::json expected = nlohmann::json::array();
        for (const auto& m : full["messages"]) {
            if (m["conversationId"] == id) expected.push_back(m);
        }
        // Makes sure the reference itself is complete before the pages are measured against it.
        ASSERT_EQ(static_cast<int64_t>(expected.size()), c.count);

        auto raw = get_start_history(state, {id});
        ASSERT_TRUE(raw.has_value()) << raw.error();
        const auto start = nlohmann::json::parse(raw->text);
        ASSERT_EQ(start["activeConversationId"], id);
        for (const auto& listed : start["conversations"]) {
            if (listed["id"] == id) {
                EXPECT_EQ(listed["messageCount"], c.count) << c.count;
            }
        }
        // Opened from the list later, it shows the same newest page.
        auto opened = get_conversation_messages(state, id);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        const auto first_page = nlohmann::json::parse(opened->text);
        EXPECT_EQ(first_page["messages"], start["messages"]) << c.count;
        EXPECT_EQ(first_page["olderMessages"], start["olderMessages"]) << c.count;
        // The whole conversation's estimate (one token a message here), not the page's.
        EXPECT_EQ(start["estimatedTokens"], c.count) << c.count;
        EXPECT_EQ(first_page["estimatedTokens"], c.count) << c.count;
        std::vector<nlohmann::json> pages{start["messages"]};
        bool older = start["olderMessages"];
        // The loop may fetch one page more than expected and then stops, so an answer that keeps
        // announcing older messages fails the check below instead of running on.
        while (older && pages.size() <= c.pages.size()) {
            // The first message of the oldest page fetched so far marks where the next page ends,
            // because messages within a page run from oldest to newest.
            auto next = get_older_messages(state, id, pages.back()[0]["id"].get<std::string>());
            ASSERT_TRUE(next.has_value()) << next.error();
            const auto body = nlohmann::json::parse(next->text);
            pages.push_back(body["messages"]);
            older = body["olderMessages"];
        }
        EXPECT_FALSE(older) << c.count;
        nlohmann::json joined = nlohmann::json::array();
        std::vector<size_t> sizes;
        // Pages were collected newest first, so walking them backwards restores the order of the
        // full history. Equality with expected then shows that no message is missing, repeated or
        // out of place.
        for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
            for (const auto& m : *it) joined.push_back(m);
        }
        for (const auto& p : pages) sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.pages) << c.count;
        EXPECT_EQ(joined, expected) << c.count;
    }

    // An older page is asked for before a message of that conversation, or not at all.
    auto other = create_conversation(state, {std::nullopt, std::string("elsewhere")});
    ASSERT_TRUE(other.has_value()) << other.error();
    const auto full = history();
    std::string foreign;
    for (const auto& m : full["messages"]) {
        // Takes a real message id left by the cases above, from a conversation other than the new
        // one. The refusal below then comes from the mismatch and not from an unknown id.
        if (m["conversationId"] != other->id) foreign = m["id"].get<std::string>();
    }
    ASSERT_FALSE(foreign.empty());
    EXPECT_FALSE(get_older_messages(state, other->id, "gone").has_value());
    EXPECT_FALSE(get_older_messages(state, other->id, foreign).has_value());
}

TEST_F(ConversationCommands, CreateWithEmptyRequest) {
    auto db = conn();
    auto summary = create_conversation(state, {});
    ASSERT_TRUE(summary.has_value()) << summary.error();
    auto text = json::dump(json::encode(*summary));
    // The literal pins the field order, the default texts and the nulls for the absent provider
    // thread. The id and the time differ from run to run, so they are taken from the summary.
    EXPECT_EQ(
        text,
        R"({"id":")" + summary->id +
            R"(","title":"New conversation","preview":"No messages yet","updatedAt":")" +
            summary->updated_at +
            R"(","messageCount":0,"compactionCount":0,"providerThreadId":null,"providerThreadProvider":null,"mode":"chat"})");
    EXPECT_EQ(summary->id.size(), 36u);
    EXPECT_EQ(summary->updated_at.find('Z'), std::string::npos);
    EXPECT_EQ(query_text(db, "SELECT total_conversations FROM relationship_state WHERE id = 1"),
              "1");
    // An empty request creates the conversation but stores no message.
    EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM conversations"), "0");
    // A second conversation brings the counter to 2, which shows that it is raised and not just
    // set to 1.
    ASSERT_TRUE(create_conversation(state, {}).has_value());
    EXPECT_EQ(query_text(db, "SELECT total_conversations FROM relationship_state WHERE id = 1"),
              "2");
}

TEST_F(ConversationCommands, FailedCreateLeavesNothing) {
    auto db = conn();
    struct Case {
        const char* label;
        const char* table;
        const char* event;
    };
    // The failure strikes at two different writes. What was written before it must be undone as
    // well, so the sessions, the messages and the counter all have to read 0 afterwards. That
    // holds only if the whole creation is one transaction.
    const Case failures[] = {
        {"the opening message", "conversations", "INSERT"},
        {"the counter", "relationship_state", "UPDATE"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.label);
        // The trigger is part of the database schema, so it also fires for the connection that
        // create_conversation uses. RAISE(ABORT) makes the chosen statement fail with the given
        // text, which the command must pass on unchanged.
        testing::exec_ok(db, std::string("CREATE TRIGGER fail BEFORE ") + c.event + " ON " +
                                 c.table + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
        auto created = create_conversation(state, {"Trip", "Hello there"});
        // Dropped before the assertions, and needed in any case because the next round creates a
        // trigger of the same name.
        testing::exec_ok(db, "DROP TRIGGER fail");
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().message(), "injected failure");
        EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM conversation_sessions"), "0");
        EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM conversations"), "0");
        // SUM over no rows is NULL, so COALESCE makes the check read 0 whether or not the
        // counter's row exists.
        EXPECT_EQ(query_text(db,
                             "SELECT COALESCE(SUM(total_conversations), 0) "
                             "FROM relationship_state"),
                  "0");
    }
}

TEST_F(ConversationCommands, TitlesAndPreviews) {
    struct Case {
        std::optional<std::string> title;
        std::optional<std::string> initial;
        std::string stored_title;
        std::string preview;
        int messages;
    };
    // Runs of white space in a title shrink to one blank, the ends are trimmed and the result is
    // cut to 48 characters; a blank title gets the default. A blank opening message is not stored.
    // One holding only a think block is stored, but its preview falls back to the default text
    // because reasoning is left out there, whatever the case of the tag.
    const Case cases[] = {
        {"  Hello   big \t world  ", std::nullopt, "Hello big world", "No messages yet", 0},
        {std::string(60, 't'), std::nullopt, std::string(48, 't'), "No messages yet", 0},
        {" \n ", std::nullopt, "New conversation", "No messages yet", 0},
        {std::nullopt, "<think>plan</think>  Hi   there!", "New conversation", "Hi there!", 1},
        {std::nullopt, "   ", "New conversation", "No messages yet", 0},
        {std::nullopt, "<THINK>only reasoning</think>", "New conversation", "No messages yet", 1},
    };
    for (const auto& c : cases) {
        auto summary = create_conversation(state, {c.title, c.initial});
        ASSERT_TRUE(summary.has_value()) << summary.error();
        EXPECT_EQ(summary->title, c.stored_title);
        EXPECT_EQ(summary->preview, c.preview);
        // The returned summary reports 0 even where an opening message was stored. The history
        // read after the loop does count it.
        EXPECT_EQ(summary->message_count, 0);
        auto db = conn();
        auto stored = query_column(
            db, "SELECT content FROM conversations WHERE conversation_id = '" + summary->id + "'");
        ASSERT_EQ(static_cast<int>(stored.size()), c.messages);
        if (c.messages == 1) {
            EXPECT_EQ(stored[0], *c.initial);  // kept whole
        }
        EXPECT_EQ(query_text(db, "SELECT title FROM conversation_sessions WHERE id = '" +
                                     summary->id + "'"),
                  c.stored_title);
    }
    // The stored opening message shows up in the history's count.
    auto listed = history();
    int with_message = 0;
    for (const auto& c : listed["conversations"]) with_message += c["messageCount"].get<int>();
    // Two rows of the table store an opening message, one apiece.
    EXPECT_EQ(with_message, 2);
}

TEST_F(ConversationCommands, RenameAndDeleteThroughTheDispatcher) {
    auto summary = create_conversation(state, {std::string("Old"), std::string("Hello")});
    ASSERT_TRUE(summary.has_value());
    auto image = write_file("img.png", "png");
    std::filesystem::create_directories(data_dir() / "chat-images");
    auto stored_image = data_dir() / "chat-images" / "x.png";
    std::filesystem::copy_file(image, stored_image);
    {
        auto db = conn();
        // With message_id NULL the attachment belongs to the conversation but to no message, so
        // its file can only be found for deletion through the conversation id.
        testing::exec_ok(db,
                         "INSERT INTO message_attachments (id, message_id, conversation_id, "
                         "file_name, mime_type, local_path, sha256) VALUES ('s1', NULL, '" +
                             summary->id + "', 'x.png', 'image/png', '" + stored_image.string() +
                             "', 'h')");
    }
    testing::DispatchHarness harness;
    // The commands get the same database path as state, so history() sees what the dispatched
    // calls changed.
    harness.states.manage(host::AppState{state.db_path()});
    auto rename = [&](const std::string& id, const std::string& title) {
        return harness.call("rename_conversation",
                            nlohmann::json{{"conversationId", id}, {"newTitle", title}});
    };
    // An empty title is accepted and replaced by the default one, the same text that creation
    // uses.
    auto renamed = rename(summary->id, "");
    ASSERT_TRUE(renamed && renamed->ok) << (renamed ? renamed->body : "no command");
    EXPECT_EQ(renamed->body, "null");
    EXPECT_EQ(history()["conversations"][0]["title"], "New conversation");
    // Renaming an unknown conversation succeeds without changing anything the caller has to
    // handle.
    EXPECT_TRUE(rename("no-such-id", "x")->ok);

    // The second round finds the conversation already gone and must succeed all the same, so a
    // repeated delete is harmless to the caller.
    for (int round = 0; round < 2; ++round) {
        auto deleted =
            harness.call("delete_conversation", nlohmann::json{{"conversationId", summary->id}});
        ASSERT_TRUE(deleted && deleted->ok) << deleted->body;
        EXPECT_EQ(deleted->body, "null");
    }
    EXPECT_FALSE(std::filesystem::exists(stored_image));
    auto after = history();
    EXPECT_TRUE(after["conversations"].empty());
    EXPECT_TRUE(after["messages"].empty());

    // Without newTitle the call is refused while its arguments are read, so the unknown id "x"
    // plays no part. The error body is itself a JSON string, hence the quotes inside the literal.
    auto missing = harness.call("rename_conversation", nlohmann::json{{"conversationId", "x"}});
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(
        missing->body,
        R"("invalid args `newTitle` for command `rename_conversation`: command rename_conversation missing required key newTitle")");
}

}  // namespace
}  // namespace velmora::llm
