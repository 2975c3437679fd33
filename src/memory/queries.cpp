/*
 * Prepares a fixed query over relationship_events and returns the statement unstepped, so the
 * caller reads the six columns in their SELECT order.
 */
#include "memory/queries.hpp"

namespace velmora::memory {

// datetime() brings the stored times to one format, so the last sort key compares moments, not
// spellings.
Result<db::Statement> load_relationship_events(db::Connection& db) {
    return db::Statement::prepare(
        db,
        "SELECT id, event_type, summary, emotional_intensity, permanence, created_at "
        "FROM relationship_events "
        "ORDER BY permanence DESC, emotional_intensity DESC, datetime(created_at) DESC LIMIT 50");
}

}  // namespace velmora::memory
