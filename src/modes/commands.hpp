#pragma once

// The modes module's slice of the command table.

#include <span>

#include "command/row.hpp"

namespace velmora::modes {

// The mode runtime's commands: the three games and their dashboard.
std::span<const command::CommandEntry> commands();

}  // namespace velmora::modes
