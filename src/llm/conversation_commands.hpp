#pragma once

// The conversation list commands of the page: history, creation, renaming and deletion. They
// move data only: no model is asked and no event is emitted.

#include <string>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "dispatch/command.hpp"
#include "llm/records.hpp"
#include "llm/requests.hpp"

namespace velmora::llm {

// {"settings", "conversations", "messages"}; stored keys are masked.
Result<dispatch::RawJson> get_history(const app::AppState& state);
Result<ConversationSummary> create_conversation(const app::AppState& state,
                                                CreateConversationRequest request);
Result<void> rename_conversation(const app::AppState& state, std::string conversation_id,
                                 std::string new_title);
Result<void> delete_conversation(const app::AppState& state, std::string conversation_id);

}  // namespace velmora::llm
