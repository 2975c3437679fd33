#pragma once

#include <string>
#include <string_view>

#include "host/command.hpp"

namespace velmora::dispatch {

// Routes one call. Answers false, leaving the call untouched, when no command has that exact
// name; otherwise takes the call over, answers it once (now for sync commands, later from a
// runtime task for async ones) and answers true.
bool dispatch_command(host::Call& call, const host::Context& context);

// The shell's answer for a name no command matched.
std::string not_found_message(std::string_view name);

}  // namespace velmora::dispatch
