/*
 * Copies eight members of a stored mode session into its summary by position, created_at landing
 * in started_at.
 */
#include "model/modes.hpp"

namespace velmora::model {

ModeSessionSummary mode_session_summary(const ModeSessionRecord& record) {
    return {record.id,     record.mode,       record.mode_key,   record.title,
            record.status, record.created_at, record.updated_at, record.last_interaction_at};
}

}  // namespace velmora::model
