#pragma once

// The memory commands: statistics, the browser and clearing.

#include <span>
#include <string>
#include <vector>

#include "command/row.hpp"
#include "core/result.hpp"
#include "db/opener.hpp"
#include "model/memory.hpp"

namespace velmora::memory {

Result<model::MemoryStats> get_memory_stats(const db::Opener& opener);
Result<std::vector<model::MemoryEpisode>> get_recent_memories(const db::Opener& opener);
Result<model::MemoryBrowserData> get_memory_browser(const db::Opener& opener);
// Also empties the vector cache.
Result<void> clear_memories(const db::Opener& opener);
Result<void> delete_memory(const db::Opener& opener, std::string table, std::string id);
Result<std::vector<model::MemoryEpisode>> search_memories(const db::Opener& opener,
                                                          std::string query);
Result<model::RelationshipState> get_relationship_state(const db::Opener& opener);

// The memory screens' commands and `record_session_memory`.
std::span<const command::CommandEntry> commands();

}  // namespace velmora::memory
