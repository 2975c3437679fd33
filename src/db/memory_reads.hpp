#pragma once

// Queries over the long-term memory tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "model/memory.hpp"

namespace velmora::db {

struct EpisodeStats {
    int64_t episode_count = 0;
    std::optional<std::string> last_updated;
};

// Episodes, then facts, then preferences whose text matches the trimmed query as a LIKE
// pattern ("%" and "_" in it stay wildcards); at most 20.
Result<std::vector<model::MemoryEpisode>> search_memory_rows(Connection& db,
                                                             std::string_view query);
Result<EpisodeStats> load_episode_stats(Connection& db);
Result<std::vector<model::MemoryEpisode>> load_recent_episodes(Connection& db, int64_t limit);
Result<std::vector<model::ProceduralPreference>> load_top_preferences(Connection& db,
                                                                      int64_t limit);
Result<std::vector<model::SemanticFact>> load_active_facts(Connection& db, int64_t limit);
// Row 1, created with its defaults when missing.
Result<model::RelationshipState> load_relationship_state(Connection& db);
Result<model::FullMemoryStats> count_memory_rows(Connection& db);
Result<model::MemoryBrowserData> load_memory_browser(Connection& db);
// The 50 strongest relationship events, most permanent first.
Result<std::vector<model::RelationshipEvent>> load_relationship_events(Connection& db);

// The trimmed query between two "%".
std::string like_contains_pattern(std::string_view query);
// A JSON array of strings, or an empty list for anything else.
std::vector<std::string> parse_unresolved_threads(std::string_view text);

}  // namespace velmora::db
