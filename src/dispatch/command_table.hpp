#pragma once

#include <span>

#include "dispatch/command.hpp"

namespace velmora::dispatch {

// Every command the page may call, in one table.
std::span<const CommandEntry> command_table();

}  // namespace velmora::dispatch
