#pragma once

// How much of the model's context window a conversation uses.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "host/app_handle.hpp"
#include "model/settings.hpp"

namespace velmora::llm {

// The model's context window in tokens, from its id.
int64_t model_context_limit(std::string_view model);

struct ContextUsage {
    int64_t estimated_tokens = 0;
    int64_t model_context_limit = 0;
    int64_t message_count = 0;
    int64_t compaction_count = 0;
};

// The usage figures over what is stored for the conversation.
Result<ContextUsage> measure_context_usage(db::Connection& db, std::string_view conversation_id,
                                           const model::SettingsPayload& settings);

// Measures and emits "context-update".
Result<void> estimate_context_usage(host::AppHandle& app, db::Connection& db,
                                    std::string_view conversation_id,
                                    const model::SettingsPayload& settings);

// Emits "compaction-event" when the conversation was compacted since `compaction_count_before`.
Result<void> emit_compaction_event(host::AppHandle& app, db::Connection& db,
                                   std::string_view conversation_id,
                                   int64_t compaction_count_before);

}  // namespace velmora::llm
