// get_history and export_all_data write their text straight from the rows; these cases hold
// them to the bytes the document path wrote (records, then a JSON tree, then dump), kept here
// as the reference.

#include <gtest/gtest.h>

#include "app/data_commands.hpp"
#include "db/conversations.hpp"
#include "db/database.hpp"
#include "db/memory_reads.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "keyring/key_mask.hpp"
#include "llm/conversation_commands.hpp"
#include "model/chat.hpp"
#include "model/memory.hpp"
#include "model/settings.hpp"
#include "support/memory_secret_store.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::app {
namespace {

// The reference for `get_history`. The load order is part of what is compared: with several bad
// rows, the first failing load decides the error message, here settings, then conversations, then
// messages.
Result<std::string> history_by_tree(const std::filesystem::path& db_path) {
    auto db = db::testing_hook::opener_at(db_path).open();
    if (!db) return fail(db.error());
    auto settings = db::load_settings(*db);
    if (!settings) return fail(settings.error());
    auto conversations = db::load_conversation_list(*db);
    if (!conversations) return fail(conversations.error());
    auto messages = db::load_all_messages(*db);
    if (!messages) return fail(messages.error());
    // Has to come before encoding, so that the text carries the masked form of the keys.
    if (*settings) keyring::mask_settings_keys(**settings);
    // The outer object is put together by hand because its members run settings, conversations,
    // messages, which is not sorted order.
    std::string out = "{\"settings\":";
    // A database without settings rows is not an error here; the member is written as null.
    out += *settings ? json::dump(json::encode(**settings)) : "null";
    out += ",\"conversations\":" + json::dump(json::encode(*conversations));
    out += ",\"messages\":" + json::dump(json::encode(*messages));
    return out + "}";
}

// The reference for `export_all_data`. The time is passed in because the real export stamps its
// own, and the two texts could not match byte for byte otherwise.
Result<std::string> export_by_tree(const std::filesystem::path& db_path,
                                   const std::string& exported_at) {
    auto db = db::testing_hook::opener_at(db_path).open();
    if (!db) return fail(db.error());
    // Only the failure matters, the value is dropped. Standing ahead of the transaction, it
    // reports a bad relationship row before any other bad row.
    if (auto row = db::load_relationship_state(*db); !row) return fail(row.error());
    // Keeps the loads below on one state of the database. It is never committed, as they are there
    // only to read.
    auto snapshot = db::Transaction::begin(*db);
    if (!snapshot) return fail(snapshot.error());
    // Conversations and messages are loaded before settings and memories, unlike in the history
    // reference. A database with both a bad message and a bad fact therefore reports the message.
    auto conversations = db::load_conversation_list(*db);
    if (!conversations) return fail(conversations.error());
    auto messages = db::load_all_messages(*db);
    if (!messages) return fail(messages.error());
    auto settings = db::load_settings_without_keys(*db);
    if (!settings) return fail(settings.error());
    auto memories = db::load_memory_browser(*db);
    if (!memories) return fail(memories.error());

    // Unlike the history, an export without settings rows writes the default settings instead of
    // null.
    json::Json settings_value =
        model::settings_to_json_value(settings->value_or(model::default_settings()));
    settings_value.erase("apiKey");
    settings_value.erase("imageApiKey");
    // The order of these assignments does not show in the text: the members come out sorted, with
    // "conversations" first.
    json::Json document = json::Json::object();
    document["export_version"] = 1;
    document["exported_at"] = exported_at;
    document["conversations"] = json::Json(json::encode(*conversations));
    document["messages"] = json::Json(json::encode(*messages));
    document["settings"] = std::move(settings_value);
    document["memories"] = json::Json(model::to_json(*memories));
    return json::dump(document);
}

// Takes what stands between the marker and the next quote. Stored text cannot be mistaken for the
// marker, because quotes inside a JSON string are escaped and a backslash would break the match.
// Without a marker the answer is empty.
std::string exported_at_of(const std::string& text) {
    const std::string marker = "\"exported_at\":\"";
    const auto start = text.find(marker);
    if (start == std::string::npos) return {};
    const auto from = start + marker.size();
    return text.substr(from, text.find('"', from) - from);
}

// A session, a message and so on, as rows; text cells may hold any bytes.
const char* const sessions_sql =
    "INSERT INTO conversation_sessions (id, title, preview, updated_at, compaction_count, "
    "provider_thread_id, provider_thread_provider, mode) VALUES ";
// Ends at VALUES, so a case appends its own tuples in exactly this column order.
const char* const messages_sql =
    "INSERT INTO conversations (id, conversation_id, role, content, created_at, tokens) VALUES ";
const char* const attachments_sql =
    "INSERT INTO message_attachments (id, message_id, conversation_id, attachment_kind, source, "
    "status, file_name, mime_type, local_path, file_size_bytes, width, height, sha256, alt_text, "
    "created_at) VALUES ";

// `answers` is checked against the export alone; the history only has to agree with its own
// reference.
struct Case {
    const char* name;
    std::vector<std::string> seed;  // statements run on the migrated database
    bool answers;                   // false: both paths fail, with the same message
};

// CAST(X'..' AS TEXT) puts bytes into a text cell that a plain literal could not carry, such as a
// NUL or broken UTF-8. The number case picks values that a detour would change: 9007199254740993
// is 2^53 + 1 and has no exact double, and 9e999 overflows to infinity. In the attachment case, a1
// and a2 carry the same moment in two spellings, so both paths must settle the tie alike. The
// cases with two faults fix which one is reported.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"a new database", {}, true},
        {"no settings rows", {"DELETE FROM profile"}, true},
        {"text that needs escaping",
         {std::string(sessions_sql) +
              "('c1', 'Quote \" and \\ back', CAST(X'0001081F7F0A0D09' AS TEXT), "
              "'2025-03-01T10:00:00+00:00', 2, 'thread-\u2028', 'openai', 'chat'), "
              "('c2', 'caf\u00e9 \u2615 \U0001F600', 'line\u2029break', "
              "'2025-03-02 09:00:00', 0, NULL, NULL, 'learn')",
          std::string(messages_sql) +
              "('m1', 'c1', 'user', CAST(X'61006200' AS TEXT), '2025-03-01T10:00:00+00:00', "
              "NULL), "
              "('m2', 'c1', 'assistant', '\U0001F469\u200D\U0001F469\u200D\U0001F467 \"hi\"\n', "
              "'2025-03-01T10:00:00+00:00', 12), "
              "('m3', 'c-gone', 'user', '\u2028\u2029\\u0041', '2025-02-28 23:59:59', 0)",
          "UPDATE profile SET value = 'Ana \"\u2028\" \U0001F600' WHERE key = 'user_name'",
          "UPDATE relationship_state SET unresolved_threads = '[\"a\\\"b\",\"\u2028\"]', "
          "current_arc = CAST(X'09' AS TEXT)"},
         true},
        {"numbers and nulls",
         {std::string(sessions_sql) +
              "('c1', 't', 'p', '2025-03-01T10:00:00+00:00', 9223372036854775807, NULL, NULL, "
              "'chat')",
          std::string(messages_sql) +
              "('m1', 'c1', 'user', 'x', '2025-03-01T10:00:00+00:00', 9223372036854775807), "
              "('m2', 'c1', 'user', 'y', '2025-03-01T10:00:01+00:00', -9223372036854775808)",
          std::string(attachments_sql) +
              "('a1', 'm1', 'c1', 'image', 'upload', 'attached', 'f.png', 'image/png', '/p', "
              "9007199254740993, NULL, 0, 'h', NULL, '2025-03-01 10:00:00')",
          "INSERT INTO semantic_facts (id, fact_key, fact_value, confidence) VALUES "
          "('f1', 'a', 'b', 0.1), ('f2', 'c', 'd', 1e-7), ('f3', 'e', 'f', 1), "
          "('f4', 'g', 'h', 1e300), ('f5', 'i', 'j', 5e-324), ('f6', 'k', 'l', "
          "0.30000000000000004)",
          "INSERT INTO procedural_preferences (id, preference_key, preference_value, strength, "
          "confidence) VALUES ('p1', 'tone', 'soft', -0.0, 123456789012345680)",
          "INSERT INTO relationship_events (id, event_type, summary, emotional_intensity, "
          "permanence) VALUES ('r1', 'joke', 's', 9e999, 1), ('r2', 'talk', 's', -9e999, 0)",
          "UPDATE relationship_state SET trust_level = 0.123456789, warmth_level = 1e21, "
          "total_messages = 9223372036854775807",
          "UPDATE profile SET value = '0.75' WHERE key = 'playback_speed'"},
         true},
        {"attachments in order, per message",
         {std::string(messages_sql) +
              "('m1', 'c1', 'user', 'one', '2025-03-01T10:00:00+00:00', NULL), "
              "('m2', 'c2', 'user', 'two', '2025-03-01 10:00:00', NULL), "
              "('m3', 'c1', 'user', 'three', '2025-03-01T10:00:00Z', NULL)",
          "PRAGMA foreign_keys = OFF",
          std::string(attachments_sql) +
              "('a3', 'm1', 'c1', 'image', 'upload', 'attached', 'c.png', 'image/png', '/c', 1, "
              "640, 480, 'h', 'alt \u2028', '2025-03-01 10:00:02'), "
              "('a2', 'm1', 'c1', 'image', 'upload', 'attached', 'b.png', 'image/png', '/b', 1, "
              "NULL, NULL, 'h', NULL, '2025-03-01T10:00:01+00:00'), "
              "('a1', 'm1', 'c1', 'image', 'upload', 'attached', 'a.png', 'image/png', '/a', 1, "
              "NULL, NULL, 'h', NULL, '2025-03-01 10:00:01'), "
              "('a4', 'm2', 'c2', 'image', 'generated', 'attached', 'd.png', 'image/png', '/d', "
              "1, NULL, NULL, 'h', NULL, '2025-03-01 10:00:00'), "
              "('a5', 'gone', 'c1', 'image', 'upload', 'attached', 'e.png', 'image/png', '/e', "
              "1, NULL, NULL, 'h', NULL, '2025-03-01 10:00:00'), "
              "('a6', NULL, 'c1', 'image', 'upload', 'staged', 'f.png', 'image/png', '/f', 1, "
              "NULL, NULL, 'h', NULL, '2025-03-01 10:00:00')",
          "INSERT INTO generated_assets (id, attachment_id, prompt, provider, model, remote_url, "
          "provider_file_id) VALUES ('g1', 'a4', 'a \"cat\"', 'openai', 'gpt-image-1', NULL, "
          "'file-1')"},
         true},
        {"invalid UTF-8 in a message",
         {std::string(messages_sql) +
          "('m1', 'c1', 'user', CAST(X'C328' AS TEXT), '2025-03-01 10:00:00', NULL)"},
         false},
        {"invalid UTF-8 in a session title",
         {std::string(sessions_sql) +
          "('c1', CAST(X'FF' AS TEXT), 'p', 't', 0, NULL, NULL, 'chat')"},
         false},
        {"a message column of another storage class",
         {std::string(messages_sql) + "('m1', 'c1', 'user', 'x', 't', 'many')"},
         false},
        {"two bad columns: the leftmost is reported",
         {std::string(messages_sql) + "('m1', 'c1', X'41', CAST(X'E282' AS TEXT), 't', NULL)"},
         false},
        {"a bad attachment",
         {std::string(messages_sql) + "('m1', 'c1', 'user', 'x', 't', NULL)",
          std::string(attachments_sql) +
              "('a1', 'm1', 'c1', 'image', 'upload', 'attached', CAST(X'80' AS TEXT), 'i', '/a', "
              "1, NULL, NULL, 'h', NULL, 't')"},
         false},
        {"a bad attachment and a bad message",
         {std::string(messages_sql) + "('m1', 'c1', 'user', 'x', 't', 'many')",
          std::string(attachments_sql) +
              "('a1', 'm1', 'c1', 'image', 'upload', 'attached', CAST(X'80' AS TEXT), 'i', '/a', "
              "1, NULL, NULL, 'h', NULL, 't')"},
         false},
        {"no messages: attachments are never read",
         {"PRAGMA foreign_keys = OFF",
          std::string(attachments_sql) +
              "('a1', 'gone', 'c1', 'image', 'upload', 'attached', CAST(X'80' AS TEXT), 'i', "
              "'/a', 1, NULL, NULL, 'h', NULL, 't')"},
         true},
        {"a bad memory row after a bad message",
         {std::string(messages_sql) + "('m1', 'c1', 'user', CAST(X'C0AF' AS TEXT), 't', NULL)",
          "INSERT INTO semantic_facts (id, fact_key, fact_value, confidence) VALUES "
          "('f1', 'a', 'b', 'high')"},
         false},
    };
    // The list is built on the first call and lives until the program ends, so the reference stays
    // valid for the loop.
    return all;
}

TEST(LargeAnswers, WrittenFromTheRowsAsTheDocumentPathWroteThem) {
    // Outlives the loop; no case adds an entry to it.
    testing::ScopedMemorySecretStore store;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // A separate folder for each case, so the rows of one case never reach the next.
        testing::TempDir dir;
        auto path = db::open_database(dir.path());
        ASSERT_TRUE(path.has_value()) << path.error();
        {
            // Closed at the end of the block, before either path opens a connection of its own.
            auto db = testing::connect(*path);
            for (const auto& sql : c.seed) testing::exec_ok(db, sql);
        }

        auto history = llm::get_history(db::testing_hook::opener_at(*path));
        auto history_expected = history_by_tree(*path);
        // The streamed text is evaluated only on a mismatch, when exactly one side holds an error,
        // and it prints that one.
        ASSERT_EQ(history.has_value(), history_expected.has_value())
            << (history ? history_expected.error() : history.error());
        if (history) {
            // Compared as raw text, not as parsed JSON, so escapes, number spelling and member
            // order all have to match.
            EXPECT_EQ(history->text, *history_expected);
        } else {
            // Equal messages show that both paths stopped at the same fault, for example at the
            // leftmost of two bad columns.
            EXPECT_EQ(history.error().message(), history_expected.error().message());
        }

        // Runs before its reference, because the reference needs the time this export wrote.
        auto exported = export_all_data(db::testing_hook::opener_at(*path));
        ASSERT_EQ(exported.has_value(), c.answers) << (exported ? "" : exported.error());
        if (exported) {
            auto expected = export_by_tree(*path, exported_at_of(exported->text));
            ASSERT_TRUE(expected.has_value()) << expected.error();
            EXPECT_EQ(exported->text, *expected);
        } else {
            // A failing reference returns before the time is used, so its value has no effect
            // here.
            auto expected = export_by_tree(*path, "");
            ASSERT_FALSE(expected.has_value());
            EXPECT_EQ(exported.error().message(), expected.error().message());
        }
    }
}

}  // namespace
}  // namespace velmora::app
