#pragma once

// Choosing the memories of a chat turn's prompt: the plain ranking of SQLite, or re-ranked by
// similarity to the user's message when its embedding is at hand.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "memory/vectors.hpp"
#include "model/memory.hpp"
#include "model/settings.hpp"

namespace velmora::memory {

struct MemoryBudgets {
    int64_t episodes = 0;
    int64_t facts = 0;
    int64_t preferences = 0;
    int64_t events = 0;
};

// From `memoryRetrievalCount` (below 1 counts as 1); a recall cue widens the episodes.
MemoryBudgets memory_budgets(int64_t retrieval_count, bool recall_cue);
bool has_recall_cue(std::string_view text);

struct EpisodeCandidate {
    model::RankedEpisode episode;
    float blended = 0.0f;
};

// base × 0.45 + similarity × 0.55, then best first (ties: base, then the later time).
std::vector<EpisodeCandidate> blend_memory_scores(std::vector<model::RankedEpisode> episodes,
                                                  const SimilarityMap& similarity);
// The best `n` by similarity × 0.6 plus a weight falling with the SQL position.
std::vector<model::SemanticFact> rank_memory_candidates(std::vector<model::SemanticFact> facts,
                                                        const SimilarityMap& similarity,
                                                        std::size_t n);
std::vector<model::RelationshipEvent> rank_event_candidates(
    std::vector<model::RelationshipEvent> events, const SimilarityMap& similarity, std::size_t n);

// The memory block text; errors are the database's message.
Result<std::string> build_memory_context(db::Connection& db, std::string_view display_name,
                                         const model::SettingsPayload& settings,
                                         const std::optional<std::string>& query_text);
Result<std::string> retrieve_memories(db::Connection& db, std::string_view display_name,
                                      const model::SettingsPayload& settings,
                                      const std::optional<std::string>& query_text,
                                      std::span<const float> query_vector);

}  // namespace velmora::memory
