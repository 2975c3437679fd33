#pragma once

// Rows of `memory_vectors`: the stored embedding of one episode, fact or relationship event.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

// What identifies one stored version of a vector without reading its text.
struct VectorKey {
    std::string id;
    std::string source_id;
    std::string created_at;
    int64_t text_length = 0;  // length(embedding_json), in characters
};

// Keys of every usable row of the kind (text not null and not "[]"). A row whose columns are
// not text is left out. A failed step ends the list; the keys read so far are kept.
std::vector<VectorKey> load_memory_vector_keys(Connection& db, std::string_view source_type);

// Calls `row` with the key and the vector text of every usable row of the kind, or only of the
// listed ids when `only_ids` is given. The text lives for the call. Stops at a failed step.
void read_memory_vector_texts(Connection& db, std::string_view source_type,
                              const std::vector<std::string>* only_ids,
                              const std::function<void(VectorKey, std::string_view)>& row);

// Calls `row` with the key and the vector text of every usable row of the kind whose text is
// stored as text, in the order `read_memory_vector_texts` gives them. The text is handed over
// as stored, unchecked and uncounted, for a reader that accepts ASCII alone: the key's length
// is the text's size in bytes, which equals SQLite's character count for ASCII text only.
// Stops at a failed step.
void scan_memory_vector_texts(Connection& db, std::string_view source_type,
                              const std::function<void(VectorKey, std::string_view)>& row);

// length(embedding_json) of the row, as the keys have it.
Result<int64_t> load_memory_vector_length(Connection& db, std::string_view id);

// The id of a row for the item, none when there is no row (an error of its own kind: the
// caller tells it from a database error).
Result<std::string> find_memory_vector_id(Connection& db, std::string_view source_type,
                                          std::string_view source_id, bool& no_row);

// Inserts the row, or rewrites it (and its time) when the id exists.
Result<void> upsert_memory_vector(Connection& db, std::string_view id, std::string_view source_type,
                                  std::string_view source_id, std::string_view embedding_json);

}  // namespace velmora::db
