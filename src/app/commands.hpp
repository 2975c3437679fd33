#pragma once

#include <span>

#include "host/command.hpp"

namespace velmora::app {

// The application's own commands: housekeeping, export and deletion of all data.
std::span<const host::CommandEntry> commands();

}  // namespace velmora::app
