#pragma once

// The two text-to-speech requests. Each answers the audio bytes in the provider's default
// format, or the failure text the chain walk reports.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::media {

inline constexpr std::string_view openai_tts_model = "tts-1";
inline constexpr std::string_view elevenlabs_model = "eleven_multilingual_v2";
inline constexpr std::string_view elevenlabs_default_voice = "21m00Tcm4TlvDq8ikWAM";
// Speech of the longest text a provider accepts is a few megabytes.
inline constexpr std::size_t audio_reply_limit = std::size_t{32} << 20;
inline constexpr std::size_t quoted_error_bytes = 200;

Result<std::string> synthesize_openai_speech(std::string_view api_key, std::string_view text,
                                             std::string_view voice, double speed);
Result<std::string> synthesize_elevenlabs_speech(std::string_view api_key, std::string_view text,
                                                 std::string_view voice_id);

// The voice id as one path segment: every byte but letters, digits, "-", "_" and "~"
// percent-encoded, so no id can reach another path ("." included, which curl would fold).
std::string path_segment(std::string_view value);

}  // namespace velmora::media
