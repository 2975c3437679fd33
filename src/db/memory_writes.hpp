#pragma once

// Writes to the long-term memory tables.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

// The new episode's id, or none when the summary is blank or an equal one was stored in the last
// three days.
Result<std::optional<std::string>> insert_episode_deduplicated(Connection& db,
                                                               std::string_view summary,
                                                               std::string_view emotion,
                                                               int32_t importance);
Result<std::string> upsert_semantic_fact(Connection& db, std::string_view fact_key,
                                         std::string_view fact_value, std::string_view category,
                                         double confidence);
Result<void> upsert_procedural_preference(Connection& db, std::string_view preference_key,
                                          std::string_view preference_value, double strength,
                                          double confidence);
Result<std::string> insert_relationship_event(Connection& db, std::string_view event_type,
                                              std::string_view summary, double emotional_intensity,
                                              bool permanence);
Result<void> adjust_relationship_state(Connection& db, double trust_delta, double warmth_delta);
// Relationship events of the type with the same summary (trimmed, ASCII case folded) stored in
// the chat domain in the last three days.
Result<int64_t> count_recent_relationship_events(Connection& db, std::string_view event_type,
                                                 std::string_view summary);
// Deletes chat-memory episodes stored before the cut-off (CURRENT_TIMESTAMP form) whose
// importance is below 80, with their vectors.
Result<void> prune_old_episodes(Connection& db, std::string_view cutoff);
// Raises the conversation count and marks the interaction time.
Result<void> count_new_conversation(Connection& db);

Result<void> delete_episode(Connection& db, std::string_view episode_id);
Result<void> delete_semantic_fact(Connection& db, std::string_view fact_id);
Result<void> delete_relationship_event(Connection& db, std::string_view event_id);
Result<void> delete_procedural_preference(Connection& db, std::string_view preference_id);
// Deletes one item of the kind the memory screen names ("episode", "fact", "preference",
// "relationship_event"); any other kind is "Unknown memory table type". The kind only picks one
// of the fixed statements above.
Result<void> delete_memory_item(Connection& db, std::string_view kind, std::string_view id);

// Empties every memory table and resets the relationship row, all or nothing.
Result<void> wipe_memory_tables(Connection& db);

}  // namespace velmora::db
