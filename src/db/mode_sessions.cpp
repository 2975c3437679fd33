/*
 * Keeps mode sessions as SQLite rows, with their state as JSON text, and appends their events to a
 * second table. The reads share one column list and one row reader, so they build records alike.
 * Writes turn their JSON into text before any SQL runs, so a value that cannot be serialized
 * leaves the tables untouched. A new session is returned as read back from its row, while an
 * update changes the caller's record first and then writes from it.
 */
#include "db/mode_sessions.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/columns.hpp"
#include "db/sql.hpp"

namespace velmora::db {
namespace {

// The order must match the reads in read_session. Callers append their own clause, which has to
// begin with a space.
constexpr std::string_view session_columns =
    "SELECT id, mode, mode_key, title, status, mode_status, session_state_json, summary, "
    "handoff_title, handoff_opener, memory_json, created_at, updated_at, last_interaction_at "
    "FROM mode_sessions";

// Each read takes the next column, so the order of the lines matters. The optional fields may be
// NULL: insert_mode_session does not set them. Read errors are checked once, through status(),
// after the last column.
Result<model::ModeSessionRecord> read_session(const Statement& row) {
    RowReader r(row);
    model::ModeSessionRecord s;
    s.id = r.text();
    s.mode = r.text();
    s.mode_key = r.text();
    s.title = r.text();
    s.status = r.text();
    s.mode_status = r.text();
    s.session_state_json = r.text();
    s.summary = r.optional_text();
    s.handoff_title = r.optional_text();
    s.handoff_opener = r.optional_text();
    s.memory_json = r.optional_text();
    s.created_at = r.text();
    s.updated_at = r.text();
    s.last_interaction_at = r.text();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return s;
}

Result<std::string> compact(const json::Json& value) {
    try {
        // An indent of -1 gives one line without padding. The strict handler throws on invalid
        // UTF-8 instead of replacing it, and the catch turns that into a failed Result.
        return value.dump(-1, ' ', false, json::Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

Result<model::ModeSessionRecord> insert_mode_session(Connection& db, std::string_view mode,
                                                     std::string_view mode_key,
                                                     std::string_view title,
                                                     std::string_view mode_status,
                                                     const json::Json& state) {
    const std::string now = time::now_rfc3339();
    const std::string id = ids::new_uuid_v4();
    auto text = compact(state);
    if (!text) return fail(std::move(text.error()));
    // One timestamp is bound as ?7 for three columns, so a new session's creation, update and last
    // interaction times are equal.
    auto inserted = execute(db,
                            "INSERT INTO mode_sessions (id, mode, mode_key, title, status, "
                            "mode_status, session_state_json, created_at, updated_at, "
                            "last_interaction_at) VALUES (?1, ?2, ?3, ?4, 'in_progress', ?5, ?6, "
                            "?7, ?7, ?7)",
                            id, mode, mode_key, title, mode_status, *text, now);
    if (!inserted) return fail(std::move(inserted.error()));
    return load_mode_session(db, id);
}

Result<model::ModeSessionRecord> load_mode_session(Connection& db, std::string_view id) {
    auto row = query_row(db, std::string(session_columns) + " WHERE id = ?1", read_session, id);
    // The outer result tells of a failed query, the inner optional of a missing row; both end in
    // the same message.
    if (!row || !*row) return fail("Could not load mode session");
    return std::move(**row);
}

Result<void> record_mode_event(Connection& db, std::string_view session_id,
                               std::string_view event_type, const json::Json& payload) {
    const std::string id = ids::new_uuid_v4();
    auto text = compact(payload);
    if (!text) return fail(std::move(text.error()));
    return execute(db,
                   "INSERT INTO mode_events (id, session_id, event_type, payload_json, created_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   id, session_id, event_type, *text, time::now_rfc3339());
}

// Matches the literal status that insert_mode_session writes, so a session leaves this search once
// update_mode_session gives it another status.
Result<std::optional<model::ModeSessionRecord>> find_in_progress_mode_session(
    Connection& db, std::string_view mode) {
    return query_row(db,
                     std::string(session_columns) +
                         " WHERE mode = ?1 AND status = 'in_progress' ORDER BY "
                         "datetime(updated_at) DESC LIMIT 1",
                     read_session, mode);
}

Result<std::vector<model::ModeSessionRecord>> list_recent_mode_sessions(Connection& db) {
    return query_records(db,
                         std::string(session_columns) +
                             " WHERE mode = ?1 ORDER BY datetime(updated_at) DESC "
                             "LIMIT ?2",
                         read_session, std::string_view("games"), int64_t{8});
}

// Needs a record that is current: columns the change leaves out are written again from it, over
// whatever the row holds. The id, mode, key, title and creation time are not written.
Result<void> update_mode_session(Connection& db, model::ModeSessionRecord& record,
                                 const json::Json& state, const ModeSessionChange& change,
                                 std::string_view mode_status) {
    const std::string now = time::now_rfc3339();
    auto text = compact(state);
    // Returning here leaves the record as it was, since nothing has been assigned yet.
    if (!text) return fail(std::move(text.error()));
    record.session_state_json = std::move(*text);
    if (change.status) record.status = *change.status;
    record.mode_status = std::string(mode_status);
    record.updated_at = now;
    record.last_interaction_at = now;
    // These can set a value but not clear one: with "a" in the record and no summary in the
    // change, "a" is written back. An empty string counts as a value and replaces it.
    if (change.summary) record.summary = change.summary;
    if (change.handoff_title) record.handoff_title = change.handoff_title;
    if (change.handoff_opener) record.handoff_opener = change.handoff_opener;
    if (change.memory_json) record.memory_json = change.memory_json;
    return execute(db,
                   "UPDATE mode_sessions SET status = ?2, mode_status = ?3, "
                   "session_state_json = ?4, summary = ?5, handoff_title = ?6, "
                   "handoff_opener = ?7, memory_json = ?8, updated_at = ?9, "
                   "last_interaction_at = ?10 WHERE id = ?1",
                   record.id, record.status, record.mode_status, record.session_state_json,
                   record.summary, record.handoff_title, record.handoff_opener, record.memory_json,
                   record.updated_at, record.last_interaction_at);
}

}  // namespace velmora::db
