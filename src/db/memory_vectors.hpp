#pragma once

// Rows of `memory_vectors`: the stored embedding of one episode, fact or relationship event.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

// What identifies one stored version of a vector without reading its text: the stamp every
// insert or update of the row renews (kept beside the row by triggers, never reused).
struct VectorKey {
    std::string id;
    std::string source_id;
    int64_t stamp = 0;
};

// The number of stamped rows and their greatest stamp. Stamps only grow, so any insert, update
// or delete of a vector row changes the pair. Both come from the table's b-tree alone (a page
// count and its last key), without a pass over the rows.
struct VectorStampSummary {
    int64_t rows = 0;
    int64_t newest = 0;
    bool operator==(const VectorStampSummary&) const = default;
};

// None when the read fails.
std::optional<VectorStampSummary> summarize_memory_vector_stamps(Connection& db);

// A stamp row written after a given stamp, of any kind, usable or not.
struct ChangedVectorStamp {
    VectorKey key;
    std::string source_type;
    bool usable = false;
};

// What was written since a stamp: the stamp rows above it, and the number of usable rows of the
// kind still stamped at or below it (one read, so the two agree). None when the read fails.
struct VectorStampChanges {
    std::vector<ChangedVectorStamp> rows;
    int64_t usable_before = 0;
};
std::optional<VectorStampChanges> read_memory_vector_changes(Connection& db,
                                                             std::string_view source_type,
                                                             int64_t after_stamp);

// Keys of every usable row of the kind (text, and not "[]"), read from the stamps alone. A row
// whose id or source id is not text is left out. A failed step ends the list; the keys read so
// far are kept, and `complete`, when given, says whether the read ran to its end.
std::vector<VectorKey> load_memory_vector_keys(Connection& db, std::string_view source_type,
                                               bool* complete = nullptr);

// Calls `row` with the key and the vector text of every usable row of the kind, or only of the
// listed ids when `only_ids` is given. The text lives for the call. Stops at a failed step and
// then answers false.
bool read_memory_vector_texts(Connection& db, std::string_view source_type,
                              const std::vector<std::string>* only_ids,
                              const std::function<void(VectorKey, std::string_view)>& row);

// Calls `row` with the key and the vector text of every usable row of the kind, as
// `read_memory_vector_texts` does for all rows. The text is handed over as stored, unchecked,
// for a reader that accepts ASCII alone. Stops at a failed step and then answers false.
bool scan_memory_vector_texts(Connection& db, std::string_view source_type,
                              const std::function<void(VectorKey, std::string_view)>& row);

// The id of a row for the item, none when there is no row (an error of its own kind: the
// caller tells it from a database error).
Result<std::string> find_memory_vector_id(Connection& db, std::string_view source_type,
                                          std::string_view source_id, bool& no_row);

// Inserts the row, or rewrites it (and its time) when the id exists; nothing while the item it
// belongs to (an episode, semantic fact or relationship event) is not stored.
Result<void> upsert_memory_vector(Connection& db, std::string_view id, std::string_view source_type,
                                  std::string_view source_id, std::string_view embedding_json);

}  // namespace velmora::db
