#pragma once

// Spoken replies and voice input: the text-to-speech and speech-to-text chains of the settings,
// and the Whisper key of its own.

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/opener.hpp"

namespace velmora::media {

inline constexpr std::string_view browser_tts_marker = "__browser_tts__";

// The audio as a JSON array of byte values; the browser marker arrives as the failure text.
Result<json::RawJson> generate_tts(const db::Opener& opener, std::string text,
                                   std::optional<std::string> voice);

Result<std::string> transcribe_audio(const db::Opener& opener, std::string audio_base64);

Result<void> save_whisper_key(std::string key);

// The speech-to-text key: its chain entry, then the older "whisper" entry, then the chat key
// when the chat provider is OpenAI itself.
Result<std::string> resolve_whisper_api_key(const db::Opener& opener);

}  // namespace velmora::media
