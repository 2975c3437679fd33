#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "model/chat.hpp"
#include "model/settings.hpp"

namespace velmora::llm {

struct ChatTurnInput {
    host::AppHandle& app;
    const host::AppState* state;  // null when the application manages none
    const model::SettingsPayload& settings;
    std::optional<std::string> conversation_id;
    const std::vector<model::ChatMessage>& history;  // oldest first
};

struct ChatTurnOutput {
    std::string reply;
    std::optional<std::string> memory_block;
};

// Produces one companion reply: memory context, summary, prompt, compaction, the model's route,
// then the reply filters. Stores no messages.
Result<ChatTurnOutput> run_chat_completion(const ChatTurnInput& input);

}  // namespace velmora::llm
