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

void write_history_json(const HistoryPayload& history, std::string& out) {
    out += "{\"settings\":";
    if (history.settings) {
        model::write_settings_json(*history.settings, out);
    } else {
        out += "null";
    }
    out += ",\"conversations\":";
    out += json::dump(json::encode(history.conversations));
    out += ",\"messages\":";
    out += json::dump(json::encode(history.messages));
    out += '}';
}

}  // namespace velmora::model
