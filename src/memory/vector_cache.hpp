#pragma once

// The stored vectors of one kind scored against a query, through a process-wide cache of the
// vectors in a compact form (a byte per value and a scale). A kept vector is used while its row
// keeps the same stamp, which every insert or update renews (whichever process writes). A turn
// first reads the stamps' row count and greatest stamp; while they are unchanged it scores the
// rows it kept and reads nothing else. After a write it reads the stamps written since (and a
// count that shows a deletion), patches what it kept and parses only the new or changed rows; a
// deletion sends it to the kind's keys. Where two rows share a source id, the greater row id
// counts. With nothing of the kind cached yet, one pass reads keys and texts together and parses
// them on worker threads as they arrive. What is kept is also written beside the database
// (vector_file.hpp), so a new process reads it back and brings it up to the stamps instead of
// parsing every text.
//
// A compact vector gives each score as bounds the exact score (cosine_similarity over the parsed
// text) lies within; `exact` reads the texts of the few rows a choice needs again, so a choice
// made from bounds and exact scores equals exact scoring over every row.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/thread_contract.hpp"
#include "db/connection.hpp"
#include "memory/vectors.hpp"

namespace velmora::memory {

struct VectorSnapshot;  // the kept vectors of one kind, indexed by source id

// The exact cosine of a stored vector lies within [low, high]; both are equal when it is known.
struct SimilarityBounds {
    float low = 0.0f;
    float high = 0.0f;
};

// Every usable stored vector of a kind scored against a query: bounds per vector beside the
// kept index, so a turn builds no map.
class VectorScores {
  public:
    VectorScores(std::shared_ptr<const VectorSnapshot> snapshot, std::string source_type,
                 std::vector<float> query, std::vector<SimilarityBounds> bounds, float highest,
                 bool any);

    // None when the source id has no usable vector.
    std::optional<SimilarityBounds> find(std::string_view source_id) const;
    bool empty() const { return !m_any; }
    // No exact score is above it (-1 when there are none).
    float highest() const { return m_highest; }
    // The exact scores of those listed source ids that have a usable vector, from their rows'
    // texts read again (a row rewritten since counts as it reads now). A failed read gives
    // fewer.
    SimilarityMap exact(db::Connection& db, std::span<const std::string> source_ids) const;
    // The same for every source id with a vector: reads every text.
    SimilarityMap exact_all(db::Connection& db) const;

  private:
    std::shared_ptr<const VectorSnapshot> m_snapshot;
    std::string m_source_type;
    std::vector<float> m_query;
    std::vector<SimilarityBounds> m_bounds;  // NaN where the group has no vector
    float m_highest = -1.0f;
    bool m_any = false;
};

// Never fails: a database failure gives fewer scores.
VectorScores score_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type);
// The exact scores as a map (reads every text of the kind).
SimilarityMap load_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type);

// For the commands that empty the memory tables: forgets what is kept and removes the files
// beside the databases this process read or wrote, and beside `database`.
VELMORA_ANY_THREAD void clear_vector_cache(std::string_view database = {});
// The bytes of the compact vectors kept now.
VELMORA_ANY_THREAD std::size_t kept_vector_bytes();

}  // namespace velmora::memory
