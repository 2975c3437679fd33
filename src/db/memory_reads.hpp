#pragma once

// Queries over the long-term memory tables.

#include <cstdint>
#include <functional>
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

// Ranked loads of the chat domain for the prompt's memory block, best first; scores and order
// are computed by SQLite in the statement.
Result<std::vector<model::ProceduralPreference>> load_ranked_preferences(Connection& db,
                                                                         int64_t limit);
Result<std::vector<model::SemanticFact>> load_ranked_facts(Connection& db, int64_t limit);
Result<std::vector<model::RelationshipEvent>> load_ranked_relationship_events(Connection& db,
                                                                              int64_t limit);
// Every chat episode with its score.
Result<std::vector<model::RankedEpisode>> load_ranked_episodes(Connection& db);

// One chat episode with the score `load_ranked_episodes` gives it, before rounding to float.
// The views live for the call.
struct EpisodeScoreView {
    std::string_view id;
    std::string_view content;
    std::string_view created_at;
    double score = 0.0;
};
// Calls `row` for every chat episode in the order `load_ranked_episodes` meets them before it
// sorts (rowid order), unsorted and with no copy: a turn keeps only a few. False when
// something fails or a row cannot be read as `load_ranked_episodes` reads it; the rows given
// so far then count for nothing, and that function tells the error.
bool scan_episode_scores(Connection& db, const std::function<void(const EpisodeScoreView&)>& row);

// Counts recalled episodes when the table has `recall_count` and `last_recalled_at`; a schema
// without them, and every failure, changes nothing.
void bump_episode_recall(Connection& db, const std::vector<std::string>& episode_ids);

struct LearningCounts {
    int64_t lessons = 0;
    int64_t words = 0;
    int64_t strong = 0;
    int64_t due = 0;
};
// The Spanish course's counts, or none when no lesson is stored (or the lesson count fails); a
// later failing count reads as 0.
std::optional<LearningCounts> load_learning_counts(Connection& db);

// The trimmed query between two "%".
std::string like_contains_pattern(std::string_view query);
// A JSON array of strings, or an empty list for anything else.
std::vector<std::string> parse_unresolved_threads(std::string_view text);

}  // namespace velmora::db
