#pragma once

// The media module's slice of the command table.

#include <span>

#include "host/command.hpp"

namespace velmora::media {

// The speech and image commands: spoken replies, transcription, the Whisper key, pictures in a
// chat and the avatar import.
std::span<const host::CommandEntry> commands();

}  // namespace velmora::media
