#pragma once

// The application module's slice of the command table.

#include <span>

#include "command/row.hpp"

namespace velmora::app {

// The application's own commands: housekeeping, export and deletion of all data.
std::span<const command::CommandEntry> commands();

}  // namespace velmora::app
