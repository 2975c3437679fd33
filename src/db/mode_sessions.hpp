#pragma once

// Mode sessions (games and lessons) and their append-only event log. Every operation works on
// the caller's connection and opens no transaction of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/connection.hpp"
#include "model/modes.hpp"

namespace velmora::db {

// Creates an in-progress session and reads it back.
Result<model::ModeSessionRecord> insert_mode_session(Connection& db, std::string_view mode,
                                                     std::string_view mode_key,
                                                     std::string_view title,
                                                     std::string_view mode_status,
                                                     const json::Json& state);

// Fails with exactly "Could not load mode session" for a missing row or any read failure.
Result<model::ModeSessionRecord> load_mode_session(Connection& db, std::string_view id);

Result<void> record_mode_event(Connection& db, std::string_view session_id,
                               std::string_view event_type, const json::Json& payload);

// The newest session of the mode still in progress, or none.
Result<std::optional<model::ModeSessionRecord>> find_in_progress_mode_session(
    Connection& db, std::string_view mode);

// Up to eight game sessions of any status, newest first.
Result<std::vector<model::ModeSessionRecord>> list_recent_mode_sessions(Connection& db);

// What a write changes besides the state; an absent value keeps the record's own.
struct ModeSessionChange {
    std::optional<std::string> status;
    std::optional<std::string> summary;
    std::optional<std::string> handoff_title;
    std::optional<std::string> handoff_opener;
    std::optional<std::string> memory_json;
};

// Writes the state and the change into the record, then the whole record into its row. When the
// UPDATE fails the record already holds the new values.
Result<void> update_mode_session(Connection& db, model::ModeSessionRecord& record,
                                 const json::Json& state, const ModeSessionChange& change,
                                 std::string_view mode_status);

}  // namespace velmora::db
