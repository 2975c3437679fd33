#pragma once

// What the speech and image requests share: the hosted addresses, the one rule for lending the
// chat key to OpenAI, origins of addresses, and the texts quoted from refused replies.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "host/hosted.hpp"
#include "model/settings.hpp"

namespace velmora::media {

inline constexpr std::string_view openai_host_name = "api.openai.com";

// The address of a path on the OpenAI API ("/audio/speech") or on ElevenLabs
// ("/v1/text-to-speech/...").
std::string openai_url(std::string_view path);
std::string elevenlabs_url(std::string_view path);

// Whether the chat key is one OpenAI issued: the chat is sent to OpenAI's own API address (or,
// with no address, the provider is "openai"). Anthropic's key never is.
bool chat_provider_is_openai(const model::SettingsPayload& settings);

// The chat key, trimmed, when `chat_provider_is_openai` holds; "" otherwise, so a key issued by
// another provider (or a local server's) never goes to OpenAI.
std::string openai_chat_key(const model::SettingsPayload& settings);

using host::hosted::Origin;
using host::hosted::parse_origin;

// At most `max_bytes` of a reply body, ended at a character boundary, as valid text.
std::string quoted_body(std::string_view body, std::size_t max_bytes);

// Bytes as a JSON array of numbers 0 to 255.
json::RawJson byte_array_json(std::string_view bytes);

}  // namespace velmora::media
