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
Result<int64_t> count_messages(Connection& db, std::string_view conversation_id);
// The deleted message's conversation id, or none when there was no such message.
Result<std::optional<std::string>> delete_message(Connection& db, std::string_view message_id);
Result<void> delete_conversation_data(Connection& db, std::string_view conversation_id);
Result<void> rename_session(Connection& db, std::string_view conversation_id,
                            std::string_view title);
Result<void> refresh_session_preview(Connection& db, std::string_view conversation_id);

// The saved settings (none when never saved), every conversation and every message.
Result<model::HistoryPayload> load_history(Connection& db);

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
Result<void> save_compaction_summary(Connection& db, std::string_view conversation_id,
                                     std::string_view summary);
Result<void> increment_compaction_count(Connection& db, std::string_view conversation_id);
Result<int64_t> load_compaction_count(Connection& db, std::string_view conversation_id);

}  // namespace velmora::db
