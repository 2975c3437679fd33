/*
 * Turns a stored message into the role and content JSON of either chat protocol. Both protocols
 * share build_content, which decides between a plain string and a list of parts, and differ only
 * in the lambda that shapes an image part. A failed attachment read passes up through each layer,
 * so no message is built with an image missing.
 */
#include "llm/message_content.hpp"

#include "llm/wire.hpp"
#include "media/asset_store.hpp"

namespace velmora::llm {
namespace {

using json::Json;

bool is_image(const model::MessageAttachment& attachment) {
    return attachment.mime_type.starts_with("image/");
}

// The text part first, then one part per image attachment; other attachments are left out.
template <class ImagePart>
Result<Json> build_content(const model::ChatMessage& message, ImagePart image_part) {
    // Assistant text stays a plain string even with attachments, which are dropped; so does the
    // text of a message without them.
    if (message.role == "assistant" || message.attachments.empty()) return Json(message.content);
    // A message whose attachments are all non-images still takes this form, as a list with the
    // text part alone.
    Json parts = Json::array({Json{{"text", message.content}, {"type", "text"}}});
    for (const auto& attachment : message.attachments) {
        if (!is_image(attachment)) continue;
        auto data = media::read_attachment_base64(attachment);
        if (!data) return fail(std::move(data.error()));
        parts.push_back(image_part(attachment, *data));
    }
    return parts;
}

std::string_view wire_role(const model::ChatMessage& message) {
    return message.role == "assistant" ? "assistant" : "user";
}

}  // namespace

Result<Json> build_openai_message_content(const model::ChatMessage& message) {
    return build_content(message, [](const model::MessageAttachment& a, const std::string& data) {
        // The type and data form one data URL: "image/png" gives "data:image/png;base64," and then
        // the encoded bytes.
        return Json{{"image_url", {{"url", "data:" + a.mime_type + ";base64," + data}}},
                    {"type", "image_url"}};
    });
}

Result<Json> build_anthropic_message_content(const model::ChatMessage& message) {
    return build_content(message, [](const model::MessageAttachment& a, const std::string& data) {
        return Json{{"source", {{"data", data}, {"media_type", a.mime_type}, {"type", "base64"}}},
                    {"type", "image"}};
    });
}

Result<Json> to_openai_message(const model::ChatMessage& message) {
    auto content = build_openai_message_content(message);
    if (!content) return fail(std::move(content.error()));
    return wire_message(wire_role(message), std::move(*content));
}

Result<Json> to_anthropic_message(const model::ChatMessage& message) {
    auto content = build_anthropic_message_content(message);
    if (!content) return fail(std::move(content.error()));
    return wire_message(wire_role(message), std::move(*content));
}

}  // namespace velmora::llm
