#pragma once

// The storage module's slice of the command table.

#include <span>

#include "host/command.hpp"

namespace velmora::db {

// The storage commands: saving the settings and the per-provider key commands.
std::span<const host::CommandEntry> commands();

}  // namespace velmora::db
