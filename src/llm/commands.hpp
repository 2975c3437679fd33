#pragma once

// The chat engine's slice of the command table.

#include <span>

#include "command/row.hpp"

namespace velmora::llm {

// The chat engine's commands: conversations, attachments, connection tests and turns.
std::span<const command::CommandEntry> commands();

}  // namespace velmora::llm
