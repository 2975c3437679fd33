#pragma once

// The Whisper transcription upload.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::media {

inline constexpr std::string_view whisper_model = "whisper-1";
inline constexpr std::size_t transcript_reply_limit = std::size_t{4} << 20;

struct UploadName {
    std::string_view file_name;
    std::string_view content_type;
};

// Named by the recording's own bytes: a WAV, MP4 or Ogg container by its signature, anything
// else as the WebM the service was first given.
UploadName upload_name(std::string_view audio);

// The transcript, trimmed of white space at both ends.
Result<std::string> transcribe_whisper(std::string_view api_key, std::string_view audio);

}  // namespace velmora::media
