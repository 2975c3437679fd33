#pragma once

// The stored vectors of one kind scored against a query, through a process-wide cache of parsed
// vectors. A cached vector is used while its row keeps the same stamp, which every insert or
// update renews (whichever process writes), so the result always equals parsing every row
// afresh. A turn first reads the stamps' row count and greatest stamp; while they are unchanged
// it scores the rows it kept and reads nothing else. Otherwise it reads the stamps, never the
// vector texts, and parses only new or changed rows. Where two rows share a source id, the
// greater row id counts. With nothing of the kind cached yet, one pass reads keys and texts
// together and parses them on worker threads as they arrive.

#include <span>
#include <string_view>

#include "db/connection.hpp"
#include "memory/vectors.hpp"

namespace velmora::memory {

// Every usable stored vector of the source type, scored. Never fails: a database failure gives
// a smaller map.
SimilarityMap load_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type);

// Safe from any thread. For the commands that empty the memory tables.
void clear_vector_cache();
// Safe from any thread. Called by every write of a vector row.
void forget_cached_vector(std::string_view row_id);

}  // namespace velmora::memory
