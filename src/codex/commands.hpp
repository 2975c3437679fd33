#pragma once

// The Codex module's slice of the command table.

#include <span>

#include "command/row.hpp"

namespace velmora::codex {

// The ChatGPT sign-in commands: status, disconnect, token renewal and the device login.
std::span<const command::CommandEntry> commands();

}  // namespace velmora::codex
