/*
 * Exercises attachment rows against a test database: loading them for messages, linking staged
 * rows to a message, and recording generated images. The fixture inserts two messages, and the
 * tests hang rows on them or leave rows staged. Triggers and altered data force failures in the
 * middle of an operation to show what is left behind.
 */
#include "db/attachments.hpp"

#include <gtest/gtest.h>

#include "db/conversations.hpp"
#include "support/storage_db.hpp"

namespace velmora::db {
namespace {

using testing::query_column;

// Gives each test a user message and an assistant message in conversation c1. Their ids come from
// the insert, so tests refer to them through first and second.
class Attachments : public testing::StorageDb {
  protected:
    void SetUp() override {
        StorageDb::SetUp();
        auto m1 = insert_message(conn(), "c1", "user", "one");
        auto m2 = insert_message(conn(), "c1", "assistant", "two");
        // A fatal failure here also keeps the test body from running, so the ids below are read
        // only from inserts that succeeded.
        ASSERT_TRUE(m1 && m2);
        first = m1->id;
        second = m2->id;
    }
    std::vector<std::string> ids_of(const std::vector<model::MessageAttachment>& list) {
        std::vector<std::string> ids;
        for (const auto& a : list) ids.push_back(a.id);
        return ids;
    }
    std::string first, second;
};

// Expected order is c, a, b: c has the earlier date, while a and b share a second and fall back to
// their ids, although b was inserted before a.
TEST_F(Attachments, HungOnTheirMessagesInOrder) {
    const auto file = data_dir() / "chat-images" / "x.png";
    // Same second: ordered by id, not by insertion.
    add_attachment("b", "c1", first, file, "2025-01-01T10:00:00.900+00:00");
    add_attachment("a", "c1", first, file, "2025-01-01 10:00:00");
    add_attachment("c", "c1", first, file, "2024-12-31 23:59:59");
    // An empty message id is stored as NULL with status "staged", so this row must show up under
    // neither message.
    add_attachment("staged", "c1", "", file);

    std::vector<model::ChatMessage> messages(2);
    messages[0].id = first;
    messages[1].id = second;
    // The second message has no rows, so these three stale entries have to be cleared rather than
    // left alone.
    messages[1].attachments.resize(3);  // replaced, never appended to
    ASSERT_TRUE(attach_message_attachments(conn(), messages));
    EXPECT_EQ(ids_of(messages[0].attachments), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(messages[1].attachments.empty());

    // Loading for a single message must give the same order as filling a list of messages.
    auto loaded = load_attachments(conn(), first);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(ids_of(*loaded), (std::vector<std::string>{"c", "a", "b"}));
    // Pins the key names, their order and null for unset values. The creation time comes out as it
    // was stored, with no change of format.
    EXPECT_EQ(json::dump(model::to_json(loaded->front())),
              R"({"id":"c","messageId":")" + first +
                  R"(","conversationId":"c1","attachmentKind":"image","source":"upload",)"
                  R"("status":"attached","fileName":"a.png","mimeType":"image/png","localPath":")" +
                  file.string() +
                  R"(","fileSizeBytes":3,"width":null,"height":null,"sha256":"abc",)"
                  R"("altText":null,"prompt":null,"provider":null,"model":null,"remoteUrl":null,)"
                  R"("providerFileId":null,"createdAt":"2024-12-31 23:59:59"})");
}

TEST_F(Attachments, EmptyListRunsNoQuery) {
    // With the table gone any query would fail.
    testing::exec_ok(conn(), "DROP TABLE generated_assets");
    std::vector<model::ChatMessage> none;
    EXPECT_TRUE(attach_message_attachments(conn(), none));
    EXPECT_TRUE(link_staged_attachments(conn(), "c1", first, {}).value().empty());
}

// SQLite keeps 'big' as text because it cannot be turned into a number, and the strict integer
// read then refuses it. One such row fails the whole load, with the column named in the error,
// instead of being skipped.
TEST_F(Attachments, UnreadableRowFailsTheRead) {
    add_attachment("a", "c1", first, "/x.png");
    testing::exec_ok(conn(), "UPDATE message_attachments SET file_size_bytes = 'big'");
    std::vector<model::ChatMessage> messages(1);
    messages[0].id = first;
    auto loaded = attach_message_attachments(conn(), messages);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().message().find("file_size_bytes"), std::string::npos) << loaded.error();
    EXPECT_FALSE(load_attachments(conn(), first).has_value());
}

TEST_F(Attachments, LinkingTakesOnlyStagedRows) {
    add_attachment("s1", "c1", "", "/s1.png");
    add_attachment("s2", "other", "", "/s2.png");
    add_attachment("taken", "c1", second, "/t.png");
    // Unknown and already linked ids are passed over without an error, and the repeated s1 yields
    // one entry. s2 was staged under another conversation and moves to c1 with the link.
    auto linked =
        link_staged_attachments(conn(), "c1", first, {"s1", "missing", "taken", "s2", "s1"});
    ASSERT_TRUE(linked.has_value()) << linked.error();
    EXPECT_EQ(ids_of(*linked), (std::vector<std::string>{"s1", "s2"}));
    for (const auto& a : *linked) {
        EXPECT_EQ(a.status, "attached");
        EXPECT_EQ(a.conversation_id, "c1");
        EXPECT_EQ(a.message_id, first);
    }
    // The passed-over row must still belong to its earlier message.
    EXPECT_EQ(query_column(conn(), "SELECT message_id FROM message_attachments WHERE id = 'taken'"),
              std::vector<std::string>{second});
}

TEST_F(Attachments, FailedLinkLinksNothing) {
    add_attachment("s1", "c1", "", "/s1.png");
    add_attachment("s2", "c1", "", "/s2.png");
    // The trigger refuses only the update of s2. RAISE(ABORT) undoes just the failing statement,
    // so a link of s1 made by an earlier statement needs a surrounding transaction to be undone.
    testing::exec_ok(conn(),
                     "CREATE TRIGGER no_s2 BEFORE UPDATE ON message_attachments "
                     "WHEN OLD.id = 's2' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    auto linked = link_staged_attachments(conn(), "c1", first, {"s1", "s2"});
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().message(), "injected failure");
    // Both rows have to be staged still, s1 included.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM message_attachments WHERE message_id IS NULL "
                     "AND status = 'staged'"),
              "2");
}

// One insert fills both message_attachments and generated_assets, and the returned attachment
// carries the values that were set. Fields left unset, such as the width and the alt text, come
// back as nullopt.
TEST_F(Attachments, GeneratedImageRecord) {
    GeneratedImageInsert image;
    image.conversation_id = "c1";
    image.file_name = "gen.png";
    image.mime_type = "image/png";
    image.local_path = "/data/generated-images/gen.png";
    image.sha256 = "ff";
    image.prompt = "a cat";
    image.provider = "openai";
    image.model = "img-1";
    image.aspect_ratio = "1:1";
    image.quality = "high";
    image.file_size_bytes = 1234;
    image.remote_url = "https://example.test/x.png";
    auto inserted = insert_generated_image(conn(), second, image);
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    EXPECT_EQ(inserted->message_id, second);
    EXPECT_EQ(inserted->attachment_kind, "image");
    EXPECT_EQ(inserted->source, "generated");
    EXPECT_EQ(inserted->status, "attached");
    EXPECT_EQ(inserted->width, std::nullopt);
    EXPECT_EQ(inserted->alt_text, std::nullopt);
    EXPECT_EQ(inserted->prompt, "a cat");
    EXPECT_EQ(inserted->provider, "openai");
    EXPECT_EQ(inserted->model, "img-1");
    EXPECT_EQ(inserted->remote_url, "https://example.test/x.png");
    EXPECT_EQ(inserted->provider_file_id, std::nullopt);
    EXPECT_EQ(inserted->file_size_bytes, 1234);
    // SQL equality yields 1 or 0, and the row is the only one in the table.
    EXPECT_EQ(scalar("SELECT created_at = updated_at FROM message_attachments"), "1");
    // Both tables must hold the same creation time, so one timestamp has to serve for the two
    // rows.
    EXPECT_EQ(inserted->created_at, scalar("SELECT created_at FROM generated_assets"));
}

TEST_F(Attachments, GeneratedImageWithoutAMessageRowCannotBeReadBack) {
    // The attachment names a message that does not exist: the foreign key refuses the row.
    GeneratedImageInsert image;
    image.conversation_id = "c1";
    auto inserted = insert_generated_image(conn(), "no-such-message", image);
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(inserted.error().message(), "FOREIGN KEY constraint failed");
}

TEST_F(Attachments, GeneratedImageNotFoundAfterWriting) {
    // The trigger clears the message id once the asset row is in, so the writes succeed but
    // reading the attachment back by its message finds nothing. This relies on the attachment row
    // being written before the asset row, as the update reaches only rows already there.
    testing::exec_ok(conn(),
                     "CREATE TRIGGER detach AFTER INSERT ON generated_assets BEGIN "
                     "UPDATE message_attachments SET message_id = NULL; END");
    GeneratedImageInsert image;
    image.conversation_id = "c1";
    auto inserted = insert_generated_image(conn(), second, image);
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(inserted.error().message(), "failed to load generated image attachment");
}

}  // namespace
}  // namespace velmora::db
