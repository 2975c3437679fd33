#pragma once

// Conversations and their messages: storage, the derived title and preview, provider threads
// and compaction bookkeeping. Every operation runs on its caller's connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "model/chat.hpp"

namespace velmora::db {

inline constexpr std::string_view default_session_title = "New conversation";
inline constexpr std::string_view empty_session_preview = "No messages yet";

// White space collapsed to single spaces, at most 48 characters, "New conversation" when blank.
std::string make_session_title(std::string_view text);
// Reasoning sections removed, white space collapsed, at most 120 characters, "No messages yet"
// when nothing is left.
std::string remove_think_sections(std::string_view text);
// Blank, or "New conversation" in any ASCII letter case once trimmed.
bool is_default_title(std::string_view title);

// Token estimates: a message counts at least 1; a summary rounds up.
int64_t message_token_count(std::string_view content);
int64_t summary_token_count(std::string_view summary);

Result<model::ChatMessage> insert_message(Connection& db, std::string_view conversation_id,
                                          std::string_view role, std::string_view content);
// At most `limit` newest messages, oldest first, with their attachments.
Result<std::vector<model::ChatMessage>> load_recent_messages(Connection& db,
                                                             std::string_view conversation_id,
                                                             int64_t limit);
// At most `limit` messages just before `before_id` (oldest first, with their attachments), or
// none when that message is not in the conversation.
Result<std::optional<std::vector<model::ChatMessage>>> load_messages_before(
    Connection& db, std::string_view conversation_id, std::string_view before_id, int64_t limit);
// Whether a reply of the conversation comes after the message `message_id`.
Result<bool> has_reply_after(Connection& db, std::string_view conversation_id,
                             std::string_view message_id);
// The same, but ending with `last_id` itself: a turn's history, whatever was stored after it.
Result<std::optional<std::vector<model::ChatMessage>>> load_messages_through(
    Connection& db, std::string_view conversation_id, std::string_view last_id, int64_t limit);
Result<int64_t> count_messages(Connection& db, std::string_view conversation_id);
// The same count, but counting no further than `cap`: for a question like "more than three?",
// which then costs the same in a conversation of any length.
Result<int64_t> count_messages_up_to(Connection& db, std::string_view conversation_id, int64_t cap);
Result<bool> conversation_exists(Connection& db, std::string_view conversation_id);
// Stores a turn's reply, unless its conversation was deleted while the turn ran: then nothing
// is stored and the answer is none. The check and the write share one immediate transaction.
Result<std::optional<model::ChatMessage>> insert_reply(Connection& db,
                                                       std::string_view conversation_id,
                                                       std::string_view content);
// Deletes the message (when it is still there) and stores its successor, all or nothing, so a
// failed write keeps the old one; its attachment files go once the rows are gone. None, with
// nothing changed, when the conversation is gone.
Result<std::optional<model::ChatMessage>> replace_message(Connection& db,
                                                          std::string_view message_id,
                                                          std::string_view conversation_id,
                                                          std::string_view role,
                                                          std::string_view content);
// The message's role, or none when the conversation has no such message.
Result<std::optional<std::string>> load_message_role(Connection& db,
                                                     std::string_view conversation_id,
                                                     std::string_view message_id);
Result<void> delete_conversation_data(Connection& db, std::string_view conversation_id);
Result<void> rename_session(Connection& db, std::string_view conversation_id,
                            std::string_view title);
// None when there is no such conversation.
Result<std::optional<std::string>> load_session_title(Connection& db,
                                                      std::string_view conversation_id);
// The title the first user message gives a conversation whose title is a default one.
std::string first_message_title(std::string_view first_user_message);
// Whether the conversation's title is still one nobody chose: a default title, or the one taken
// from its first user message. True when there is no such conversation.
Result<bool> session_title_is_provisional(Connection& db, std::string_view conversation_id);
// Renames the conversation unless it has a chosen title by now (the user's or another task's);
// the read and the write share one immediate transaction. Answers whether it wrote.
Result<bool> rename_session_if_provisional(Connection& db, std::string_view conversation_id,
                                           std::string_view title);
Result<void> refresh_session_preview(Connection& db, std::string_view conversation_id);

struct NewConversation {
    std::string id;
    std::string title;
    std::string preview;
    std::string created_at;
    std::optional<std::string> opening_message;  // stored as the companion's first message
};

// Stores the session, its opening message and the raised conversation count, all or nothing.
Result<void> insert_conversation(Connection& db, const NewConversation& conversation);

// Every conversation, most recently active first.
Result<std::vector<model::ConversationSummary>> load_conversation_list(Connection& db);
// Every message of every conversation, oldest first, with their attachments.
Result<std::vector<model::ChatMessage>> load_all_messages(Connection& db);

Result<std::optional<std::string>> load_provider_thread(Connection& db,
                                                        std::string_view conversation_id,
                                                        std::string_view provider);
Result<void> save_provider_thread(Connection& db, std::string_view conversation_id,
                                  std::string_view thread_id, std::string_view provider);
Result<void> clear_provider_thread(Connection& db, std::string_view conversation_id);

Result<std::optional<std::string>> load_compaction_summary(Connection& db,
                                                           std::string_view conversation_id);
// Stores the summary with its size and time and raises the compaction count.
Result<void> record_compaction(Connection& db, std::string_view conversation_id,
                               std::string_view summary);
Result<int64_t> load_compaction_count(Connection& db, std::string_view conversation_id);
// The stored summary's size plus the messages since the compaction, or every message when there
// is no summary; a message without a stored count counts a quarter of its characters.
Result<int64_t> estimate_conversation_tokens(Connection& db, std::string_view conversation_id);

struct ContextTotals {
    int64_t estimated_tokens = 0;  // as estimate_conversation_tokens
    int64_t message_count = 0;     // as count_messages
};
// Both figures, from the conversation's running totals where the sum covers every message.
Result<ContextTotals> measure_conversation(Connection& db, std::string_view conversation_id);

}  // namespace velmora::db
