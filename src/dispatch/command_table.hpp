#pragma once

// The joined command table and its index by name.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command/row.hpp"
#include "core/result.hpp"

namespace velmora::dispatch {

using CommandSlice = std::span<const command::CommandEntry>;

// The modules' slices of the command table, in the order they are joined.
std::span<const CommandSlice> command_slices();

// The joined table: every row of every slice, in slice order.
std::span<const command::CommandEntry> command_table();

using CommandIndex = std::unordered_map<std::string_view, const command::CommandEntry*>;

// The name index of the joined slices; a name given by two rows fails, naming the name, so no
// row ever hides another.
Result<CommandIndex> index_commands(std::span<const CommandSlice> slices);

}  // namespace velmora::dispatch
