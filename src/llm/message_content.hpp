#pragma once

// Stored messages as messages of the two chat protocols, with their image attachments read from
// disk and encoded on every request (nothing is cached).

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "model/chat.hpp"

namespace velmora::llm {

Result<json::Json> build_openai_message_content(const model::ChatMessage& message);
Result<json::Json> build_anthropic_message_content(const model::ChatMessage& message);

// {"content", "role"}: "assistant" for the companion's messages, "user" for every other role.
Result<json::Json> to_openai_message(const model::ChatMessage& message);
Result<json::Json> to_anthropic_message(const model::ChatMessage& message);

}  // namespace velmora::llm
