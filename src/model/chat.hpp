/*
 * Holds the plain records of chat history and the tables that map them to JSON. The records own
 * their data by value and have no behaviour; a json_fields specialization pairs JSON keys with
 * member pointers, and the to_json overloads produce the encoded form. HistoryPayload bundles the
 * other records but has neither a table nor an overload here. A new member of a mapped record
 * therefore needs a line in the matching table as well.
 */
#pragma once

// Records of stored conversations as the page and the export see them.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "model/settings.hpp"

namespace velmora::model {

struct MessageAttachment {
    std::string id;
    // An attachment can be held without a message, so test this before use; conversation_id has no
    // such unset state.
    std::optional<std::string> message_id;
    std::string conversation_id;
    std::string attachment_kind;
    std::string source;
    std::string status;
    std::string file_name;
    std::string mime_type;
    std::string local_path;
    // The initializer matters: without it a default-constructed record would hold an indeterminate
    // number.
    int64_t file_size_bytes = 0;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::string sha256;
    std::optional<std::string> alt_text;
    std::optional<std::string> prompt;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> remote_url;
    std::optional<std::string> provider_file_id;
    std::string created_at;
};

struct ChatMessage {
    std::string id;
    std::string conversation_id;
    std::string role;
    std::string content;
    std::string created_at;
    // Unset differs from 0 here: no count is known, as against a count of zero.
    std::optional<int64_t> token_count;
    std::vector<MessageAttachment> attachments;
};

struct ConversationSummary {
    std::string id;
    std::string title;
    std::string preview;
    std::string updated_at;
    int64_t message_count = 0;
    int64_t compaction_count = 0;
    std::optional<std::string> provider_thread_id;
    std::optional<std::string> provider_thread_provider;
    std::string mode;
};

// What the page loads at start: the saved settings (none when never saved), every conversation
// and every message.
struct HistoryPayload {
    std::optional<model::SettingsPayload> settings;
    std::vector<ConversationSummary> conversations;
    // One flat list, not nested under the conversations; a message names its conversation through
    // conversation_id.
    std::vector<ChatMessage> messages;
};

// Declared in the records' own namespace, so an unqualified to_json call finds the right overload
// by its argument type.
json::OrderedJson to_json(const MessageAttachment& attachment);
json::OrderedJson to_json(const ChatMessage& message);
json::OrderedJson to_json(const ConversationSummary& summary);

}  // namespace velmora::model

namespace velmora::json {

// Keys are string literals apart from the member names: renaming message_id in C++ leaves
// "messageId" as it is, while changing the literal changes the JSON. The std::optional members
// carry Missing::optional.
template <>
struct json_fields<model::MessageAttachment> {
    using R = model::MessageAttachment;
    static constexpr std::string_view name = "MessageAttachment";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("messageId", &R::message_id, Missing::optional),
        field("conversationId", &R::conversation_id),
        field("attachmentKind", &R::attachment_kind),
        field("source", &R::source),
        field("status", &R::status),
        field("fileName", &R::file_name),
        field("mimeType", &R::mime_type),
        field("localPath", &R::local_path),
        field("fileSizeBytes", &R::file_size_bytes),
        field("width", &R::width, Missing::optional),
        field("height", &R::height, Missing::optional),
        field("sha256", &R::sha256),
        field("altText", &R::alt_text, Missing::optional),
        field("prompt", &R::prompt, Missing::optional),
        field("provider", &R::provider, Missing::optional),
        field("model", &R::model, Missing::optional),
        field("remoteUrl", &R::remote_url, Missing::optional),
        field("providerFileId", &R::provider_file_id, Missing::optional),
        field("createdAt", &R::created_at),
    };
};

// The attachments are records with a table of their own, which stands above because a
// specialization must be declared before anything instantiates it.
template <>
struct json_fields<model::ChatMessage> {
    using R = model::ChatMessage;
    static constexpr std::string_view name = "ChatMessage";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("conversationId", &R::conversation_id),
        field("role", &R::role),
        field("content", &R::content),
        field("createdAt", &R::created_at),
        field("tokenCount", &R::token_count, Missing::optional),
        field("attachments", &R::attachments),
    };
};

template <>
struct json_fields<model::ConversationSummary> {
    using R = model::ConversationSummary;
    static constexpr std::string_view name = "ConversationSummary";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("title", &R::title),
        field("preview", &R::preview),
        field("updatedAt", &R::updated_at),
        field("messageCount", &R::message_count),
        field("compactionCount", &R::compaction_count),
        field("providerThreadId", &R::provider_thread_id, Missing::optional),
        field("providerThreadProvider", &R::provider_thread_provider, Missing::optional),
        field("mode", &R::mode),
    };
};

}  // namespace velmora::json
