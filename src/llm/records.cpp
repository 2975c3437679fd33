/*
 * Hands three chat record types to json::encode, so their JSON form is decided there and not here.
 */
#include "llm/records.hpp"

namespace velmora::llm {

json::OrderedJson to_json(const MessageAttachment& attachment) { return json::encode(attachment); }
json::OrderedJson to_json(const ChatMessage& message) { return json::encode(message); }
json::OrderedJson to_json(const ConversationSummary& summary) { return json::encode(summary); }

}  // namespace velmora::llm
