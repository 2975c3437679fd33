#pragma once

// Staging images for the next message: the copy in "chat-images" and a row that belongs to no
// message yet; and dropping a staged image before it is sent.

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/opener.hpp"
#include "model/chat.hpp"
#include "model/requests.hpp"

namespace velmora::llm {

struct StageAttachmentResponse {
    model::MessageAttachment attachment;
    std::string data_url;
};

Result<StageAttachmentResponse> stage_message_attachment(const db::Opener& opener,
                                                         model::StageAttachmentRequest request);
Result<void> delete_staged_attachment(const db::Opener& opener, std::string attachment_id);

}  // namespace velmora::llm

namespace velmora::json {

template <>
struct json_fields<llm::StageAttachmentResponse> {
    using R = llm::StageAttachmentResponse;
    static constexpr std::string_view name = "StageAttachmentResponse";
    static constexpr auto fields = std::tuple{
        field("attachment", &R::attachment),
        field("dataUrl", &R::data_url),
    };
};

}  // namespace velmora::json
