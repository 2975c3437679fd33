#pragma once

// The conversation list commands of the page: history, creation, renaming and deletion. They
// move data only: no model is asked and no event is emitted.

#include <string>
#include <vector>

#include "command/row.hpp"
#include "core/result.hpp"
#include "db/opener.hpp"
#include "model/chat.hpp"
#include "model/requests.hpp"

namespace velmora::llm {

// {"settings", "conversations", "messages"}; stored keys are masked.
Result<json::RawJson> get_history(const db::Opener& opener);
// What the window's first screen shows, and no more:
// the saved settings, alone (null when never saved; keys masked).
Result<json::RawJson> get_saved_settings(const db::Opener& opener);
// How many messages of a conversation the start and each older page carry.
inline constexpr int64_t message_page_size = 60;
// {"settings", "conversations", "activeConversationId", "messages", "olderMessages"}: the active
// conversation is the first of `wanted_ids` that exists, else the newest (null when there is
// none); the messages are that conversation's newest page alone, and "olderMessages" says whether
// more are stored before them. The summaries' message counts are the whole conversations'.
Result<json::RawJson> get_start_history(const db::Opener& opener,
                                        std::vector<std::string> wanted_ids);
// {"messages", "olderMessages"}: the page of messages just before `before_message_id`, oldest
// first; fails when that message is not in the conversation.
Result<json::RawJson> get_older_messages(const db::Opener& opener, std::string conversation_id,
                                         std::string before_message_id);
// {"messages", "olderMessages"}: the newest page of one conversation, oldest first, with
// attachments; an empty page for an unknown id.
Result<json::RawJson> get_conversation_messages(const db::Opener& opener,
                                                std::string conversation_id);
Result<model::ConversationSummary> create_conversation(const db::Opener& opener,
                                                       model::CreateConversationRequest request);
Result<void> rename_conversation(const db::Opener& opener, std::string conversation_id,
                                 std::string new_title);
Result<void> delete_conversation(const db::Opener& opener, std::string conversation_id);

}  // namespace velmora::llm
