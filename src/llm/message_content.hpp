#pragma once

// Stored messages as messages of the two chat protocols, with their image attachments read from
// disk and encoded on every request (nothing is cached).

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "llm/records.hpp"

namespace velmora::llm {

// The attachment's file in standard Base64, or "Failed to read attachment <name>: <reason>".
Result<std::string> read_attachment_base64(const MessageAttachment& attachment);

Result<json::Json> build_openai_message_content(const ChatMessage& message);
Result<json::Json> build_anthropic_message_content(const ChatMessage& message);

// {"content", "role"}: "assistant" for the companion's messages, "user" for every other role.
Result<json::Json> to_openai_message(const ChatMessage& message);
Result<json::Json> to_anthropic_message(const ChatMessage& message);

}  // namespace velmora::llm
