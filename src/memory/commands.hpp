#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "host/app_state.hpp"
#include "host/command.hpp"
#include "model/memory.hpp"

namespace velmora::memory {

Result<model::MemoryStats> get_memory_stats(const host::AppState& state);
Result<std::vector<model::MemoryEpisode>> get_recent_memories(const host::AppState& state);
Result<model::MemoryBrowserData> get_memory_browser(const host::AppState& state);
// Also empties the vector cache.
Result<void> clear_memories(const host::AppState& state);
Result<void> delete_memory(const host::AppState& state, std::string table, std::string id);
Result<std::vector<model::MemoryEpisode>> search_memories(const host::AppState& state,
                                                          std::string query);
Result<model::RelationshipState> get_relationship_state(const host::AppState& state);

// The memory screens' commands and `record_session_memory`.
std::span<const host::CommandEntry> commands();

}  // namespace velmora::memory
