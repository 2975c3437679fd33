#pragma once

// The provider routes a turn can take and how one is chosen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/call_scope.hpp"
#include "model/chat.hpp"
#include "model/settings.hpp"

namespace velmora::llm {

struct RouteInput {
    const model::SettingsPayload& settings;
    const std::optional<std::string>& conversation_id;
    const db::CallScope& scope;  // its connection keeps the provider thread
    std::string_view system_prompt;
    const std::vector<model::ChatMessage>& messages;  // no "system" message
    const std::optional<std::string>& memory_context;
};

// Sends the prepared turn to the provider's model and answers its raw reply text.
Result<std::string> call_model_route(const RouteInput& input);

// Local paths of the image attachments, in order.
std::vector<std::string> collect_image_attachments(
    const std::vector<model::MessageAttachment>& attachments);

}  // namespace velmora::llm
