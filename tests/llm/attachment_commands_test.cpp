/*
 * Stages image files as message attachments and deletes them again, checking the copy on disk, the
 * database row and the JSON answer together. Staging copies the file into `chat-images` and writes
 * a row with status `staged` and no message; deletion takes away both, unless the attachment
 * already belongs to a message. Some tests call the command's function directly, others go through
 * a dispatcher harness whose `AppState` is given the same database path. A failed staging must
 * leave no copy behind, so the tests look at the folder as well as the error.
 */
#include "llm/attachment_commands.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/crypto.hpp"
#include "db/conversations.hpp"
#include "db/opener_testing.hpp"
#include "llm/chat_fixture.hpp"
#include "support/dispatch_harness.hpp"

namespace velmora::llm {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;
using testing::query_text;

struct AttachmentCommands : testing::ChatFixture {
    // The folder may not exist yet, and a directory iterator throws on a missing path, so that
    // case is answered with 0.
    std::size_t stored_files() const {
        auto folder = data_dir() / "chat-images";
        if (!fs::exists(folder)) return 0;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
};

TEST_F(AttachmentCommands, StagesACopyAndARow) {
    // Six bytes in all: two written as hex escapes, then `jpeg`. The escape ends at `j`, which is
    // no hex digit. This is where the file size of 6 comes from.
    auto source = write_file("pics/Photo.JPG", "\xff\xd8jpeg");
    // Staging needs no conversation row; the id is stored as given.
    auto staged = stage_message_attachment(state, {"conv-without-row", source.string()});
    ASSERT_TRUE(staged.has_value()) << staged.error();
    const auto& a = staged->attachment;
    EXPECT_EQ(staged->data_url, "data:image/jpeg;base64," + crypto::base64_encode("\xff\xd8jpeg"));
    // The copy is named by a generated 36-character id with the extension in lower case, while
    // `fileName` keeps `Photo.JPG` as the user had it.
    EXPECT_TRUE(std::regex_match(fs::path(a.local_path).filename().string(),
                                 std::regex("[0-9a-f-]{36}\\.jpg")));
    EXPECT_EQ(fs::path(a.local_path).parent_path(), data_dir() / "chat-images");

    auto written = json::dump(json::encode(*staged));
    // Pins the key order and the fields that are still unknown, which are written as null and not
    // left out. Only the generated id, path and time are taken from the result itself.
    const std::string golden =
        R"({"attachment":{"id":")" + a.id +
        R"(","messageId":null,"conversationId":"conv-without-row","attachmentKind":"image",)"
        R"("source":"upload","status":"staged","fileName":"Photo.JPG","mimeType":"image/jpeg",)"
        R"("localPath":")" +
        a.local_path +
        R"(","fileSizeBytes":6,"width":null,"height":null,)"
        R"("sha256":")" +
        crypto::sha256_hex("\xff\xd8jpeg") +
        R"(","altText":null,"prompt":null,"provider":null,"model":null,"remoteUrl":null,)"
        R"("providerFileId":null,"createdAt":")" +
        a.created_at + R"("},"dataUrl":")" + staged->data_url + R"("})";
    EXPECT_EQ(written, golden);

    auto db = conn();
    auto rows = query_rows(db,
                           "SELECT message_id, status, created_at, updated_at, file_size_bytes, "
                           "width, alt_text FROM message_attachments WHERE id = '" +
                               a.id + "'");
    ASSERT_EQ(rows.size(), 1u);
    // The row belongs to no message until one is sent.
    EXPECT_FALSE(rows[0][0].has_value());
    EXPECT_EQ(rows[0][1], "staged");
    EXPECT_EQ(rows[0][2], a.created_at);
    EXPECT_EQ(rows[0][3], a.created_at);
    EXPECT_EQ(rows[0][4], "6");

    // Staging the same file twice is not merged: each call makes its own row and copy, and only
    // the hash is shared.
    auto again = stage_message_attachment(state, {"conv-without-row", source.string()});
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->attachment.id, a.id);
    EXPECT_NE(again->attachment.local_path, a.local_path);
    EXPECT_EQ(again->attachment.sha256, a.sha256);
}

TEST_F(AttachmentCommands, FailuresLeaveNoCopy) {
    EXPECT_EQ(stage_message_attachment(state, {"c", write_file("n.txt", "x").string()}).error().message(),
              "Only image files are supported right now.");
    // The database cannot be opened: the copy made before is removed again.
    fs::remove(state.db_path());
    fs::create_directory(state.db_path());
    auto staged = stage_message_attachment(state, {"c", write_file("a.png", "png").string()});
    ASSERT_FALSE(staged.has_value());
    EXPECT_TRUE(staged.error().message().starts_with("failed to open sqlite database: ")) << staged.error();
    // Covers both attempts above, the refused text file and the image whose row could not be
    // written.
    EXPECT_EQ(stored_files(), 0u);
}

TEST_F(AttachmentCommands, DeletingStagedAndAttached) {
    // Three attachments for three outcomes: one plainly staged, one tied to a message, and one
    // whose file disappears before it is deleted.
    auto staged = stage_message_attachment(state, {"c1", write_file("a.png", "png").string()});
    auto sent = stage_message_attachment(state, {"c1", write_file("b.png", "png").string()});
    auto gone = stage_message_attachment(state, {"c1", write_file("c.png", "png").string()});
    ASSERT_TRUE(staged && sent && gone);
    {
        auto db = conn();
        auto message = db::insert_message(db, "c1", "user", "hi");
        ASSERT_TRUE(message.has_value());
        testing::exec_ok(db, "UPDATE message_attachments SET message_id = '" + message->id +
                                 "', status = 'attached' WHERE id = '" + sent->attachment.id + "'");
    }
    fs::remove(gone->attachment.local_path);

    testing::DispatchHarness harness;
    harness.states.manage(host::AppState{state.db_path()});
    // Deletion answers `null` with success whatever it finds, so the outcome has to be read from
    // the disk and the table afterwards.
    auto remove = [&](const std::string& id) {
        auto answer =
            harness.call("delete_staged_attachment", nlohmann::json{{"attachmentId", id}});
        EXPECT_TRUE(answer && answer->ok) << id << (answer ? answer->body : "");
        if (answer) {
            EXPECT_EQ(answer->body, "null");
        }
    };
    remove(staged->attachment.id);
    // Deleting the same id twice, or an unknown one, is not an error.
    remove(staged->attachment.id);
    remove("unknown");
    remove(sent->attachment.id);
    remove(gone->attachment.id);

    EXPECT_FALSE(fs::exists(staged->attachment.local_path));
    EXPECT_TRUE(fs::exists(sent->attachment.local_path));
    auto db = conn();
    // Only the attached row is left. The row whose file was already missing is gone too, so a
    // missing file does not stop the deletion.
    EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM message_attachments"),
              sent->attachment.id);
}

TEST_F(AttachmentCommands, StagingThroughTheDispatcherRunsAtOnce) {
    testing::DispatchHarness harness;
    harness.states.manage(host::AppState{state.db_path()});
    // The inner braces hold two plain strings, so they build a JSON array and its values are taken
    // by position: the path lands in the conversation id and "c" becomes the file path.
    auto answer =
        harness.call("stage_message_attachment",
                     nlohmann::json{{"request", {write_file("x.webp", "RIFF").string(), "c"}}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, "\"File not found: c\"");  // array form: conversationId first
    // The extra braces make this an object, so fields are matched by name and the missing one is
    // reported.
    auto bad = harness.call("stage_message_attachment",
                            nlohmann::json{{"request", {{"conversationId", "c"}}}});
    EXPECT_EQ(
        bad->body,
        R"("invalid args `request` for command `stage_message_attachment`: missing field `filePath`")");
}

}  // namespace
}  // namespace velmora::llm
