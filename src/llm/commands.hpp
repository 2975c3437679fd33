#pragma once

// The chat engine's slice of the command table.

#include <span>

#include "host/command.hpp"

namespace velmora::llm {

// The chat engine's commands: conversations, attachments, connection tests and turns.
std::span<const host::CommandEntry> commands();

}  // namespace velmora::llm
