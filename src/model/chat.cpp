/*
 * Turns each of three chat records into ordered JSON by handing it to json::encode, leaving the
 * record unchanged.
 */
#include "model/chat.hpp"

namespace velmora::model {

json::OrderedJson to_json(const MessageAttachment& attachment) {
    return json::encode(attachment);
}
json::OrderedJson to_json(const ChatMessage& message) {
    return json::encode(message);
}
json::OrderedJson to_json(const ConversationSummary& summary) {
    return json::encode(summary);
}

}  // namespace velmora::model
