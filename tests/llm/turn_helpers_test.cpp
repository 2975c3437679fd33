/*
 * Pins the exact text and results of stateless helpers for canned QA replies, user-turn counting
 * and image path collection, using in-memory inputs only.
 */
#include <gtest/gtest.h>

#include "llm/routes.hpp"
#include "llm/turn_commands.hpp"

namespace velmora::llm {
namespace {

TEST(TurnHelpers, QaRepliesAndCounts) {
    EXPECT_EQ(qa_smoke_reply("a\nb"),
              "QA mode reply: I heard 'a b'. This deterministic response confirms the local "
              "smoke-test assistant path is working.");
    // Outer spaces are trimmed and only the newline becomes a space, so the carriage return must
    // survive inside the quotes.
    EXPECT_EQ(qa_smoke_reply(" x\r\ny "),
              "QA mode reply: I heard 'x\r y'. This deterministic response confirms the local "
              "smoke-test assistant path is working.");
    EXPECT_EQ(qa_regenerate_reply("  hi\nthere "),
              "QA mode regenerated response for: 'hi there'. This confirms the deterministic "
              "regenerate path is working.");

    std::vector<model::ChatMessage> messages(4);
    messages[0].role = "user";
    messages[1].role = "User";
    messages[2].role = "assistant";
    messages[3].role = "user";
    // Role matching is case-sensitive: indexes 0 and 3 count, while "User" at index 1 does not,
    // giving 2.
    EXPECT_EQ(count_user_turns(messages), 2);
    EXPECT_EQ(count_user_turns({}), 0);
}

TEST(TurnHelpers, ImageAttachmentPaths) {
    std::vector<model::MessageAttachment> attachments(3);
    attachments[0].mime_type = "image/png";
    attachments[0].local_path = "/a.png";
    attachments[1].mime_type = "Image/PNG";
    attachments[1].local_path = "/b.png";
    attachments[2].mime_type = "image/jpeg";
    attachments[2].local_path = "/c.jpg";
    // The MIME check is case-sensitive too, so "Image/PNG" drops out and the remaining paths keep
    // their input order.
    EXPECT_EQ(collect_image_attachments(attachments),
              (std::vector<std::string>{"/a.png", "/c.jpg"}));
    EXPECT_TRUE(collect_image_attachments({}).empty());
}

}  // namespace
}  // namespace velmora::llm
