#pragma once

// The opening every learning command shares: its own connection, the course seeded into it,
// the settings and the live or limited status. The first failing step's message ends it.

#include <string>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "host/app_state.hpp"
#include "learning/clock.hpp"
#include "model/settings.hpp"

namespace velmora::learning {

struct CourseOpening {
    db::Connection db;
    model::SettingsPayload settings;
    std::string mode_status;
};

Result<CourseOpening> open_course(const host::AppState& state, const Clock& clock);

}  // namespace velmora::learning
