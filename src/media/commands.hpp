#pragma once

// The media module's slice of the command table.

#include <span>

#include "command/row.hpp"

namespace velmora::media {

// The speech and image commands: spoken replies, transcription, the Whisper key, pictures in a
// chat and the avatar import.
std::span<const command::CommandEntry> commands();

}  // namespace velmora::media
