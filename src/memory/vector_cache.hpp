#pragma once

// The stored vectors of one kind scored against a query, through a process-wide cache of parsed
// vectors. A cached vector is used while its row keeps the same stamp, which every insert or
// update renews (whichever process writes), so the result always equals parsing every row
// afresh. A turn first reads the stamps' row count and greatest stamp; while they are unchanged
// it scores the rows it kept and reads nothing else. After a write it reads the stamps written
// since (and a count that shows a deletion), patches what it kept and parses only the new or
// changed rows; a deletion sends it to the kind's keys. Where two rows share a source id, the
// greater row id counts. With nothing of the kind cached yet, one pass reads keys and texts
// together and parses them on worker threads as they arrive. The kept vectors stay within a byte
// limit: past it, the least recently scored kinds' vectors go first, to be read again when next
// scored.

#include <cstddef>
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
                 float highest, bool any)
        : m_snapshot(std::move(snapshot)),
          m_scores(std::move(scores)),
          m_highest(highest),
          m_any(any) {}

    // None when the source id has no usable vector.
    std::optional<float> find(std::string_view source_id) const;
    bool empty() const { return !m_any; }
    // No score is above it (-1 when there are none).
    float highest() const { return m_highest; }
    SimilarityMap to_map() const;

  private:
    std::shared_ptr<const VectorSnapshot> m_snapshot;
    std::vector<float> m_scores;
    float m_highest = -1.0f;
    bool m_any = false;
};

// Parsed vectors kept across turns, at most: about 80,000 of 1,536 dimensions.
inline constexpr std::size_t kept_vector_byte_limit = std::size_t{512} << 20;

// Never fails: a database failure gives fewer scores.
VectorScores score_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type);
// The same as a map.
SimilarityMap load_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type);

// Safe from any thread. For the commands that empty the memory tables.
void clear_vector_cache();
// Safe from any thread. For tests and benchmarks: another limit than kept_vector_byte_limit.
void set_kept_vector_byte_limit(std::size_t bytes);
// Safe from any thread. The bytes of the vectors kept now.
std::size_t kept_vector_bytes();

}  // namespace velmora::memory
