#pragma once

// The learning module's slice of the command table.

#include <span>

#include "host/command.hpp"

namespace velmora::learning {

// The Spanish course's commands: lessons, review and the dashboard.
std::span<const host::CommandEntry> commands();

}  // namespace velmora::learning
