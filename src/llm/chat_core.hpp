#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "db/settings.hpp"
#include "llm/records.hpp"
#include "shell/app_handle.hpp"

namespace velmora::llm {

struct ChatTurnInput {
    shell::AppHandle& app;
    const app::AppState* state;  // null when the application manages none
    const db::SettingsPayload& settings;
    std::optional<std::string> conversation_id;
    const std::vector<ChatMessage>& history;  // oldest first
};

struct ChatTurnOutput {
    std::string reply;
    std::optional<std::string> memory_block;
};

// Produces one companion reply: memory context, summary, prompt, compaction, the model's route,
// then the reply filters. Stores no messages.
Result<ChatTurnOutput> run_chat_completion(const ChatTurnInput& input);

}  // namespace velmora::llm
