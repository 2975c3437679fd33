#pragma once

// Pictures in a chat and the companion's avatar.

#include "core/result.hpp"
#include "db/opener.hpp"
#include "media/requests.hpp"

namespace velmora::media {

inline constexpr std::string_view generated_image_reply = "Here's what I'm imagining.";

// Draws the prompt and posts the picture as an assistant message of the conversation.
Result<ImageMessageResponse> generate_chat_image(const db::Opener& opener,
                                                 GenerateImageRequest request);

// Copies the picked picture into "avatars" and answers its path and data URL.
Result<ImportAvatarResponse> import_companion_avatar(const db::Opener& opener,
                                                     ImportAvatarRequest request);

}  // namespace velmora::media
