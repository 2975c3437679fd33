#pragma once

// The Codex module's slice of the command table.

#include <span>

#include "host/command.hpp"

namespace velmora::codex {

// The ChatGPT sign-in commands: status, disconnect, token renewal and the device login.
std::span<const host::CommandEntry> commands();

}  // namespace velmora::codex
