#pragma once

// The conversation list commands of the page: history, creation, renaming and deletion. They
// move data only: no model is asked and no event is emitted.

#include <string>

#include "core/result.hpp"
#include "host/app_state.hpp"
#include "host/command.hpp"
#include "model/chat.hpp"
#include "model/requests.hpp"

namespace velmora::llm {

// {"settings", "conversations", "messages"}; stored keys are masked.
Result<json::RawJson> get_history(const host::AppState& state);
Result<model::ConversationSummary> create_conversation(const host::AppState& state,
                                                       model::CreateConversationRequest request);
Result<void> rename_conversation(const host::AppState& state, std::string conversation_id,
                                 std::string new_title);
Result<void> delete_conversation(const host::AppState& state, std::string conversation_id);

}  // namespace velmora::llm
