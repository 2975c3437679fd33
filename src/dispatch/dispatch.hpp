#pragma once

// Routing a page call to its command row on the row's lane.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "command/row.hpp"
#include "dispatch/command_table.hpp"

namespace velmora::dispatch {

// The start-up check, before any call is served: false, with "error while running Velmora: " and
// the reason written to `err`, when the slices do not join into one table (a name listed twice).
bool command_table_ready(std::span<const CommandSlice> slices, std::ostream& err);

// Routes one call. Answers false, leaving the call untouched, when no command has that exact
// name; otherwise takes the call over, answers it once (now, on this thread, for sync commands;
// later from a runtime task for the others) and answers true. Ordered commands run one after
// another in the order of their calls; while one is queued or running, a later async or held
// command that is not stateless waits behind it (the lane only starts it on its own pool), so it
// sees what the ordered ones before it wrote. A sync command never waits: only stateless rows
// are sync.
bool dispatch_command(host::Call& call, const command::Context& context);

// The shell's answer for a name no command matched.
std::string not_found_message(std::string_view name);

}  // namespace velmora::dispatch
