#pragma once

// The conversation list commands of the page: history, creation, renaming and deletion. They
// move data only: no model is asked and no event is emitted.

#include <string>
#include <vector>

#include "core/result.hpp"
#include "host/app_state.hpp"
#include "host/command.hpp"
#include "model/chat.hpp"
#include "model/requests.hpp"

namespace velmora::llm {

// {"settings", "conversations", "messages"}; stored keys are masked.
Result<json::RawJson> get_history(const host::AppState& state);
// What the window's first screen shows, and no more:
// the saved settings, alone (null when never saved; keys masked).
Result<json::RawJson> get_saved_settings(const host::AppState& state);
// {"settings", "conversations", "activeConversationId", "messages"}: the active conversation is
// the first of `wanted_ids` that exists, else the newest (null when there is none), and the
// messages are that conversation's alone.
Result<json::RawJson> get_start_history(const host::AppState& state,
                                        std::vector<std::string> wanted_ids);
// Every message of one conversation in its order, with attachments; none for an unknown id.
Result<json::RawJson> get_conversation_messages(const host::AppState& state,
                                                std::string conversation_id);
Result<model::ConversationSummary> create_conversation(const host::AppState& state,
                                                       model::CreateConversationRequest request);
Result<void> rename_conversation(const host::AppState& state, std::string conversation_id,
                                 std::string new_title);
Result<void> delete_conversation(const host::AppState& state, std::string conversation_id);

}  // namespace velmora::llm
