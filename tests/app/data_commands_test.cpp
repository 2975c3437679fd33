/*
 * Exercises the data export and the full wipe in two ways: the fixture tests call
 * `export_all_data` and `wipe_and_remove_database` in-process, and the headless tests send the
 * same work to a whole program as JSON command lines. In-process, a test prepares rows through
 * `conn()` and then hands the command an opener on the same path, so the command reads what SQLite
 * has stored rather than anything held by the test. The fixture also shares an in-memory
 * credential store, whose entries show whether a wipe reached the secrets. Order matters around
 * the wipe: seeding connections are closed before the command runs.
 */
#include "app/data_commands.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "db/conversations.hpp"
#include "db/memory_writes.hpp"
#include "db/opener_testing.hpp"
#include "llm/conversation_commands.hpp"
#include "memory/vector_file.hpp"
#include "support/full_disk_vfs.hpp"
#include "support/headless.hpp"
#include "support/memory_secret_store.hpp"
#include "support/storage_db.hpp"

namespace velmora::app {
namespace {

using nlohmann::json;

// Key order of every object in a parsed-with-order document, depth first.
bool keys_sorted_everywhere(const nlohmann::ordered_json& value, std::string& where) {
    // An `ordered_json` object iterates in the order of the text, so comparing neighbours checks
    // the written order. For {"b":1,"a":2} the second step finds "b" not less than "a" and sets
    // `where` to "b before a". The comparison is by bytes, so an upper-case letter sorts before a
    // lower-case one.
    if (value.is_object()) {
        std::string previous;
        // The flag is needed because an empty string is a valid first key and would not compare as
        // greater than the empty `previous`.
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first && !(previous < it.key())) {
                where = previous + " before " + it.key();
                return false;
            }
            previous = it.key();
            first = false;
            // Returning at once keeps the innermost failing pair in `where`; a caller further up
            // does not overwrite it.
            if (!keys_sorted_everywhere(it.value(), where)) return false;
        }
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (!keys_sorted_everywhere(item, where)) return false;
        }
    }
    // Numbers, strings, booleans and null have no keys, so they count as sorted.
    return true;
}

// Each test gets its own database and credential store. Commands are given `state()` and not
// `conn()`, so they open the database themselves.
class DataCommands : public testing::StorageDb {
  protected:
    void SetUp() override {
        StorageDb::SetUp();
        // Three entries under two service names; the wipe test counts on exactly three and expects
        // both services to be emptied.
        entries = {{{"com.quentrel.velmora", "provider:openai"}, "sk-secret-key"},
                   {{"com.quentrel.velmora", "provider:image-provider-openai"}, "sk-image"},
                   {{"velmora", "openai_oauth_token"}, "token"}};
    }
    db::Opener state() const { return db::testing_hook::opener_at(db_path()); }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed export is
    // recorded as a test failure and answers an empty string, so the caller still runs on.
    std::string export_text() {
        auto document = export_all_data(state());
        EXPECT_TRUE(document.has_value()) << document.error();
        return document ? document->text : std::string();
    }

    // Must stay declared before `entries`: members are initialised in declaration order, and the
    // reference below is bound through `store.state`.
    testing::ScopedMemorySecretStore store;
    std::map<testing::MemorySecretStore::Key, std::string>& entries = store.state->entries;
};

TEST_F(DataCommands, ExportNeverAsksTheCredentialStore) {
    // Both switches are set before the export starts, so the settings expected below have to come
    // without help from the store.
    store.state->get_error = keyring::StoreError::failed;  // a locked keyring
    store.state->refuse_open = true;
    const auto text = export_text();
    EXPECT_NE(text.find("\"settings\":{"), std::string::npos) << text;
    // Two of the seeded secrets, "sk-secret-key" and "sk-image", share this prefix, so one search
    // covers both.
    EXPECT_EQ(text.find("sk-"), std::string::npos);
}

TEST_F(DataCommands, ExportOfANewDatabase) {
    const auto text = export_text();
    auto document = nlohmann::ordered_json::parse(text);
    // Collected in text order, so this comparison pins the order of the top-level keys as well as
    // their names.
    std::vector<std::string> keys;
    for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"conversations", "export_version", "exported_at",
                                              "memories", "messages", "settings"}));
    EXPECT_EQ(document["export_version"], 1);
    EXPECT_EQ(document["conversations"], nlohmann::ordered_json::array());
    EXPECT_EQ(document["messages"], nlohmann::ordered_json::array());
    // `regex_match` has to cover the whole string. The fraction may have no digits or three, six
    // or nine, and the offset must be spelled +00:00: 2025-03-01T10:00:00.123+00:00 passes, while
    // the same time ending in Z does not.
    EXPECT_TRUE(std::regex_match(
        document["exported_at"].get<std::string>(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << document["exported_at"];
    // Compared as text, so key order and number spelling count too. The relationship state is
    // present with its starting values even though nothing has been stored by the test.
    EXPECT_EQ(velmora::json::dump(document["memories"]),
              R"({"episodes":[],"preferences":[],"relationshipEvents":[],)"
              R"("relationshipState":{"attachmentLevel":0.5,"currentArc":null,)"
              R"("lastMeaningfulInteractionAt":null,"totalConversations":0,"totalMessages":0,)"
              R"("trustLevel":0.5,"unresolvedThreads":[],"warmthLevel":0.5},)"
              R"("semanticFacts":[],"stats":{"episodeCount":0,"lastUpdated":null,)"
              R"("preferenceCount":0,"relationshipEventCount":0,"semanticFactCount":0}})");
    // The expectation is built from the model's own defaults, so a newly added setting needs no
    // edit here. Only the two key fields are taken out.
    auto defaults = model::settings_to_json_value(model::default_settings());
    defaults.erase("apiKey");
    defaults.erase("imageApiKey");
    // Dumping and parsing again turns the ordered value into the plain JSON type, where member
    // order plays no part in equality.
    EXPECT_EQ(json::parse(document["settings"].dump()), defaults);
    EXPECT_EQ(text.find("apiKey"), std::string::npos);
    // Needs its own search: matching is case-sensitive, and "imageApiKey" contains "ApiKey" but
    // not "apiKey".
    EXPECT_EQ(text.find("imageApiKey"), std::string::npos);
}

TEST_F(DataCommands, ExportOfAStoredConversation) {
    testing::exec_ok(conn(),
                     "INSERT INTO profile (key, value, category) VALUES "
                     "('companion_name', 'Ada', 'settings')");
    // No session row is inserted by hand, yet the export must list one conversation with two
    // messages, titled with the text of the first one.
    auto question = db::insert_message(conn(), "c1", "user", "What is in this picture?");
    auto reply = db::insert_message(conn(), "c1", "assistant", "A cat.");
    // Stops the test before `question->id` is read from a failed insert.
    ASSERT_TRUE(question && reply);
    add_attachment("a1", "c1", question->id, data_dir() / "chat-images" / "cat.png");
    ASSERT_TRUE(db::upsert_semantic_fact(conn(), "pet", "cat", "life", 0.8));

    const auto text = export_text();
    auto document = nlohmann::ordered_json::parse(text);
    std::string where;
    // Checks the nested objects too, down to attachments and memory rows; `where` names the first
    // pair out of order.
    EXPECT_TRUE(keys_sorted_everywhere(document, where)) << where;
    ASSERT_EQ(document["messages"].size(), 2u);
    const auto& first = document["messages"][0];
    // With sorted keys, "attachments" has to be the first member of a message and "tokenCount" the
    // last.
    EXPECT_EQ(first.begin().key(), "attachments");
    EXPECT_EQ((--first.end()).key(), "tokenCount");
    EXPECT_EQ(first["attachments"][0]["id"], "a1");
    EXPECT_EQ(first["attachments"][0]["prompt"], nullptr);
    EXPECT_EQ(document["messages"][1]["content"], "A cat.");
    EXPECT_EQ(document["conversations"][0]["messageCount"], 2);
    EXPECT_EQ(document["conversations"][0]["title"], "What is in this picture?");
    EXPECT_EQ(document["settings"]["companionName"], "Ada");
    EXPECT_EQ(document["memories"]["semanticFacts"][0]["factKey"], "pet");
    EXPECT_EQ(document["memories"]["stats"]["semanticFactCount"], 1);
    EXPECT_EQ(text.find("sk-"), std::string::npos);
    EXPECT_EQ(text.find("apiKey"), std::string::npos);
}

TEST_F(DataCommands, ExportFailsWithTheFirstFailingStep) {
    // SQLite keeps text that does not convert to a number as text, even in an integer column, so
    // the update succeeds and the fault shows only when the export reads the row. The error has to
    // name the column.
    testing::exec_ok(conn(), "UPDATE relationship_state SET total_messages = 'many'");
    auto document = export_all_data(state());
    ASSERT_FALSE(document.has_value());
    EXPECT_NE(document.error().message().find("total_messages"), std::string::npos) << document.error();

    // SQLite can create a missing file but not its missing parent folder, so this export fails at
    // the open, before any query.
    auto missing =
        export_all_data(db::testing_hook::opener_at(data_dir() / "missing" / "velmora.sqlite3"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message().starts_with("failed to open sqlite database: ")) << missing.error();
}

TEST_F(DataCommands, ExportRecreatesTheRelationshipRowWhileAnotherConnectionWrites) {
    // Without this row the export has something to write, which is what brings it into contention
    // with the other writer.
    testing::exec_ok(conn(), "DELETE FROM relationship_state");
    {
        testing::BriefWriter other(db_path());
        auto document = export_all_data(state());
        ASSERT_TRUE(document.has_value()) << document.error();
        EXPECT_EQ(json::parse(document->text)["memories"]["relationshipState"]["trustLevel"], 0.5);
    }
    // Counting after the writer is gone shows that the row was really stored, and once only,
    // rather than just filled in with defaults in the exported text.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM relationship_state"), "1");
}

// The user can still read the history and export it on a full disk, even where the export
// would first have created a missing row.
TEST_F(DataCommands, HistoryAndExportReadOnAFullDisk) {
    // Stored before the full disk is simulated, since this insert needs room to write.
    auto question = db::insert_message(conn(), "c1", "user", "Still here?");
    ASSERT_TRUE(question);
    // The order of the rounds matters: the second deletes the relationship row, and nothing puts
    // it back for a later round.
    for (const bool relationship_row : {true, false}) {
        SCOPED_TRACE(relationship_row ? "with the relationship row" : "without it");
        if (!relationship_row) testing::exec_ok(conn(), "DELETE FROM relationship_state");
        // Created after the DELETE and destroyed at the end of each round, so the test's own write
        // is not made while the disk is full.
        testing::FullDiskVfs full;
        auto history = llm::get_history(state());
        ASSERT_TRUE(history.has_value()) << history.error();
        EXPECT_EQ(json::parse(history->text)["messages"][0]["content"], "Still here?");
        auto document = export_all_data(state());
        ASSERT_TRUE(document.has_value()) << document.error();
        const auto exported = json::parse(document->text);
        EXPECT_EQ(exported["messages"][0]["content"], "Still here?");
        // In the second round there is no row to read and no room to create one, so 0.5 has to
        // come from the defaults.
        EXPECT_EQ(exported["memories"]["relationshipState"]["trustLevel"], 0.5);
    }
}

TEST_F(DataCommands, WipeThenRemoveTheDatabaseFiles) {
    auto message = db::insert_message(conn(), "c1", "user", "hi");
    ASSERT_TRUE(message);
    // One file in each image folder, one of them a level deeper, plus a plain file beside the
    // folders that has to survive.
    const auto attached = write_file("chat-images/a.png");
    const auto avatar = write_file("avatars/imported.png");
    const auto nested = write_file("generated-images/2025/g.png");
    const auto elsewhere = write_file("notes.txt");
    add_attachment("a1", "c1", message->id, attached);
    testing::TempDir outside;
    std::ofstream(outside / "keep.png") << "x";
    // A link out of the data folder: the wipe has to remove the link itself without following it,
    // so `keep.png` must still exist at the end.
    std::filesystem::create_symlink(outside.path(), data_dir() / "chat-images" / "linked");
    conn() = db::Connection();  // the command's own connection is the only one left

    // A failing wipe keeps every file.
    {
        auto blocker = testing::connect(db_path());
        // A trigger is part of the stored schema, so it also fires on the command's own
        // connection. RAISE(ABORT) makes the delete fail with this text, which is the message
        // expected below.
        testing::exec_ok(blocker,
                         "CREATE TRIGGER stop BEFORE DELETE ON profile BEGIN "
                         "SELECT RAISE(ABORT, 'injected failure'); END");
    }
    auto failed = wipe_and_remove_database(state());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "injected failure");
    EXPECT_TRUE(std::filesystem::exists(db_path()));
    EXPECT_TRUE(std::filesystem::exists(attached));
    EXPECT_TRUE(std::filesystem::exists(avatar));
    // Secrets count as well: a failed wipe must leave the credential store as it was.
    EXPECT_EQ(entries.size(), 3u);
    {
        auto fixer = testing::connect(db_path());
        // The trigger would stop the second wipe in the same way, so it has to go first.
        testing::exec_ok(fixer, "DROP TRIGGER stop");
    }

    // The vectors kept beside the database are memories too.
    const std::vector<std::filesystem::path> vector_files = {
        memory::vector_file_path(db_path().string(), "episode"),
        memory::vector_file_path(db_path().string(), "semantic_fact")};
    // The content is arbitrary; the files only have to exist at the paths the vector code derives
    // from the database path.
    for (const auto& file : vector_files) std::ofstream(file) << "kept vectors";
    auto wiped = wipe_and_remove_database(state());
    ASSERT_TRUE(wiped.has_value()) << wiped.error();
    for (const auto& file : vector_files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    // The empty suffix is the database file itself; the other two are the write-ahead log and
    // shared-memory files SQLite keeps beside it.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(std::filesystem::exists(db_path().string() + suffix)) << suffix;
    }
    for (auto folder : {"chat-images", "avatars", "generated-images"}) {
        // The folders themselves stay, since `is_empty` throws on a missing path. Empty here also
        // means that the nested "2025" folder and the link are gone.
        EXPECT_TRUE(std::filesystem::is_empty(data_dir() / folder)) << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(outside / "keep.png"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    EXPECT_TRUE(entries.empty()) << "every entry of both services, the image key included";

    // Again on the missing file: SQLite makes an empty one, whose wipe fails on the missing
    // tables; nothing else is touched.
    auto again = wipe_and_remove_database(state());
    EXPECT_FALSE(again.has_value());
}

TEST(DataCommandsHeadless, ExportAnswersTheDocumentWithoutKeys) {
    testing::HeadlessApp app;
    // A run without commands is enough to create the database that is seeded next.
    ASSERT_EQ(app.run({}).process.exit_code, 0);
    {
        // The block closes this connection before the program is started again.
        auto db = testing::connect(app.data_dir() / "velmora.sqlite3");
        testing::exec_ok(db,
                         "INSERT INTO profile (key, value, category) VALUES "
                         "('companion_name', 'Ada', 'settings');"
                         "INSERT INTO conversation_sessions (id, title) VALUES ('c1', 'Trip');"
                         "INSERT INTO conversations (id, conversation_id, role, content) "
                         "VALUES ('m1', 'c1', 'user', 'Where to?')");
    }
    auto run = app.run({R"({"id":1,"cmd":"export_all_data","args":{}})"});
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
    const auto answer = run.answer(1);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const auto& document = answer["result"];
    EXPECT_EQ(document["export_version"], 1);
    EXPECT_EQ(document["conversations"][0]["title"], "Trip");
    EXPECT_EQ(document["messages"][0]["content"], "Where to?");
    EXPECT_EQ(document["settings"]["companionName"], "Ada");
    EXPECT_FALSE(document["settings"].contains("apiKey"));
    EXPECT_FALSE(document["settings"].contains("imageApiKey"));
}

TEST(DataCommandsHeadless, DeleteAllDataRemovesEverythingThenRestarts) {
    testing::HeadlessApp app;
    ASSERT_EQ(app.run({}).process.exit_code, 0);
    const auto data = app.data_dir();
    // Filled in folder order, so `images[0]` is the one in chat-images, which the attachment row
    // below points to.
    std::vector<std::filesystem::path> images;
    for (auto folder : {"chat-images", "avatars", "generated-images"}) {
        std::filesystem::create_directories(data / folder);
        images.push_back(data / folder / "image.png");
        std::ofstream(images.back()) << "png";
    }
    {
        auto db = testing::connect(data / "velmora.sqlite3");
        testing::exec_ok(db,
                         "INSERT INTO conversations (id, conversation_id, role, content) "
                         "VALUES ('m1', 'c1', 'user', 'hi')");
        auto statement = db::Statement::prepare(
            db,
            "INSERT INTO message_attachments (id, message_id, conversation_id, file_name, "
            "mime_type, local_path, sha256) VALUES ('a1', 'm1', 'c1', 'f', 'image/png', ?1, "
            "'x')");
        // Bind and run stay in one expression: the temporary string behind the view lives until
        // that expression ends.
        ASSERT_TRUE(statement && statement->bind(1, std::string_view(images[0].string())) &&
                    statement->run());
    }
    // Input ends right after the call: the shell still waits for the restart that follows.
    auto run = app.run({R"({"id":1,"cmd":"delete_all_data","args":{}})"});
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
    EXPECT_EQ(run.answer(1), json::parse(R"({"id":1,"ok":true,"result":null})"));
    ASSERT_FALSE(run.lines.empty());
    // The restart notice has to be the last line, after the answer to the call.
    EXPECT_EQ(run.lines.back(), json::parse(R"({"shell":"restart"})"));
    // The restarted process set up a new, empty database in place of the removed one.
    {
        auto db = testing::connect(data / "velmora.sqlite3");
        for (const char* table : {"conversations", "message_attachments"}) {
            // A count can only be read if the table exists, so "0" shows both that the schema was
            // rebuilt and that the old rows are gone.
            EXPECT_EQ(testing::query_column(db, std::string("SELECT count(*) FROM ") + table),
                      std::vector<std::string>{"0"})
                << table;
        }
    }
    for (const auto& image : images) EXPECT_FALSE(std::filesystem::exists(image)) << image;

    // The next start builds a new database; deleting again works the same way.
    auto second = app.run({R"({"id":2,"cmd":"delete_all_data","args":{}})"});
    ASSERT_EQ(second.process.exit_code, 0) << second.process.err;
    EXPECT_EQ(second.answer(2)["ok"], true);
    EXPECT_EQ(second.lines.back(), json::parse(R"({"shell":"restart"})"));
}

}  // namespace
}  // namespace velmora::app
