#pragma once

// The structured arguments and results of the image commands; requests are accepted as objects
// or as arrays of the field values in field order.

#include <string>
#include <tuple>

#include "core/json.hpp"
#include "model/chat.hpp"

namespace velmora::media {

struct GenerateImageRequest {
    std::string conversation_id;
    std::string prompt;
};

// The assistant message that carries the picture, shaped as a chat turn's answer.
struct ImageMessageResponse {
    model::ChatMessage message;
};

struct ImportAvatarRequest {
    std::string file_path;
};

struct ImportAvatarResponse {
    std::string local_path;
    std::string data_url;
};

}  // namespace velmora::media

namespace velmora::json {

template <>
struct json_fields<media::GenerateImageRequest> {
    using R = media::GenerateImageRequest;
    static constexpr std::string_view name = "GenerateImageRequest";
    static constexpr auto fields = std::tuple{
        field("conversationId", &R::conversation_id),
        field("prompt", &R::prompt),
    };
};

template <>
struct json_fields<media::ImageMessageResponse> {
    using R = media::ImageMessageResponse;
    static constexpr std::string_view name = "SendMessageResponse";
    static constexpr auto fields = std::tuple{
        field("message", &R::message),
    };
};

template <>
struct json_fields<media::ImportAvatarRequest> {
    using R = media::ImportAvatarRequest;
    static constexpr std::string_view name = "ImportAvatarRequest";
    static constexpr auto fields = std::tuple{
        field("filePath", &R::file_path),
    };
};

template <>
struct json_fields<media::ImportAvatarResponse> {
    using R = media::ImportAvatarResponse;
    static constexpr std::string_view name = "ImportAvatarResponse";
    static constexpr auto fields = std::tuple{
        field("localPath", &R::local_path),
        field("dataUrl", &R::data_url),
    };
};

}  // namespace velmora::json
