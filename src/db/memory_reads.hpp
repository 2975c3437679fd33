#pragma once

// Queries over the long-term memory tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "memory/records.hpp"

namespace velmora::db {

struct EpisodeStats {
    int64_t episode_count = 0;
    std::optional<std::string> last_updated;
};

// Episodes, then facts, then preferences whose text matches the trimmed query as a LIKE
// pattern ("%" and "_" in it stay wildcards); at most 20.
Result<std::vector<memory::MemoryEpisode>> search_memory_rows(Connection& db,
                                                              std::string_view query);
Result<EpisodeStats> load_episode_stats(Connection& db);
Result<std::vector<memory::MemoryEpisode>> load_recent_episodes(Connection& db, int64_t limit);
Result<std::vector<memory::ProceduralPreference>> load_top_preferences(Connection& db,
                                                                       int64_t limit);
Result<std::vector<memory::SemanticFact>> load_active_facts(Connection& db, int64_t limit);
// Row 1, created with its defaults when missing.
Result<memory::RelationshipState> load_relationship_state(Connection& db);
Result<memory::FullMemoryStats> count_memory_rows(Connection& db);
Result<memory::MemoryBrowserData> load_memory_browser(Connection& db);

// The trimmed query between two "%".
std::string like_contains_pattern(std::string_view query);
// A JSON array of strings, or an empty list for anything else.
std::vector<std::string> parse_unresolved_threads(std::string_view text);

}  // namespace velmora::db
