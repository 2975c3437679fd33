#pragma once

#include <span>

#include "host/command.hpp"

namespace velmora::dispatch {

// Every command the page may call, in one table.
std::span<const host::CommandEntry> command_table();

}  // namespace velmora::dispatch
