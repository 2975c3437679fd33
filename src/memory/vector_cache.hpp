#pragma once

// The stored vectors of one kind scored against a query, through a process-wide cache of parsed
// vectors. A cached vector is used while its row keeps the same stamp, which every insert or
// update renews (whichever process writes), so the result always equals parsing every row
// afresh. A turn first reads the stamps' row count and greatest stamp; while they are unchanged
// it scores the rows it kept and reads nothing else. Otherwise it reads the stamps, never the
// vector texts, and parses only new or changed rows. Where two rows share a source id, the
// greater row id counts. With nothing of the kind cached yet, one pass reads keys and texts
// together and parses them on worker threads as they arrive.

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "memory/vectors.hpp"

namespace velmora::memory {

struct VectorSnapshot;  // the kept vectors of one kind, indexed by source id

// Every usable stored vector of a kind scored against a query: one score per vector beside the
// kept index, so a turn builds no map.
class VectorScores {
  public:
    VectorScores(std::shared_ptr<const VectorSnapshot> snapshot, std::vector<float> scores,
                 float highest)
        : m_snapshot(std::move(snapshot)), m_scores(std::move(scores)), m_highest(highest) {}

    // None when the source id has no usable vector.
    std::optional<float> find(std::string_view source_id) const;
    bool empty() const { return m_scores.empty(); }
    // No score is above it (-1 when there are none).
    float highest() const { return m_highest; }
    SimilarityMap to_map() const;

  private:
    std::shared_ptr<const VectorSnapshot> m_snapshot;
    std::vector<float> m_scores;
    float m_highest = -1.0f;
};

// Never fails: a database failure gives fewer scores.
VectorScores score_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type);
// The same as a map.
SimilarityMap load_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type);

// Safe from any thread. For the commands that empty the memory tables.
void clear_vector_cache();
// Safe from any thread. Called by every write of a vector row.
void forget_cached_vector(std::string_view row_id);

}  // namespace velmora::memory
