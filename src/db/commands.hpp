#pragma once

// The storage module's slice of the command table.

#include <span>

#include "command/row.hpp"

namespace velmora::db {

// The storage commands: saving the settings and the per-provider key commands.
std::span<const command::CommandEntry> commands();

}  // namespace velmora::db
