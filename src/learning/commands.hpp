#pragma once

// The learning module's slice of the command table.

#include <span>

#include "command/row.hpp"

namespace velmora::learning {

// The Spanish course's commands: lessons, review and the dashboard.
std::span<const command::CommandEntry> commands();

}  // namespace velmora::learning
