/*
 * Defines the argument records of the chat commands and the tables that map their JSON keys to
 * members. As arguments may also come as arrays, the order of a table's fields is part of the
 * input format: moving a field changes what an array call means, even though object calls still
 * work.
 */
#pragma once

// The structured arguments of the chat commands, accepted as objects or as arrays of the field
// values in field order.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"

namespace velmora::model {

struct SendMessageRequest {
    std::string conversation_id;
    std::string content;
    std::string thinking_level;
    std::vector<std::string> attachment_ids;
};

struct RegenerateResponseRequest {
    std::string conversation_id;
    std::string assistant_id;
    std::string thinking_level;
};

// Both members are optional, so a conversation can be requested with neither a title nor a first
// message.
struct CreateConversationRequest {
    std::optional<std::string> title;
    std::optional<std::string> initial_message;
};

struct StageAttachmentRequest {
    std::string conversation_id;
    std::string file_path;
};

}  // namespace velmora::model

namespace velmora::json {

template <>
struct json_fields<model::SendMessageRequest> {
    using R = model::SendMessageRequest;
    static constexpr std::string_view name = "SendMessageRequest";
    // In array form the conversation id comes first, then the content, the thinking level and the
    // attachment ids. Only the attachment ids may be missing.
    static constexpr auto fields = std::tuple{
        field("conversationId", &R::conversation_id),
        field("content", &R::content),
        field("thinkingLevel", &R::thinking_level),
        field("attachmentIds", &R::attachment_ids, Missing::defaulted),
    };
};

template <>
struct json_fields<model::RegenerateResponseRequest> {
    using R = model::RegenerateResponseRequest;
    static constexpr std::string_view name = "RegenerateResponseRequest";
    // No field is marked as one that may be missing, so a caller gives all three.
    static constexpr auto fields = std::tuple{
        field("conversationId", &R::conversation_id),
        field("assistantId", &R::assistant_id),
        field("thinkingLevel", &R::thinking_level),
    };
};

template <>
struct json_fields<model::CreateConversationRequest> {
    using R = model::CreateConversationRequest;
    static constexpr std::string_view name = "CreateConversationRequest";
    // Unset stays distinct from an empty string for both.
    static constexpr auto fields = std::tuple{
        field("title", &R::title, Missing::optional),
        field("initialMessage", &R::initial_message, Missing::optional),
    };
};

template <>
struct json_fields<model::StageAttachmentRequest> {
    using R = model::StageAttachmentRequest;
    static constexpr std::string_view name = "StageAttachmentRequest";
    static constexpr auto fields = std::tuple{
        field("conversationId", &R::conversation_id),
        field("filePath", &R::file_path),
    };
};

}  // namespace velmora::json
