#pragma once

// The opening every learning command shares: its own connection, the course seeded into it,
// the settings and the live or limited status. The first failing step's message ends it. The
// steps after it work on this opening and open nothing themselves.

#include <string>

#include "core/result.hpp"
#include "db/call_scope.hpp"
#include "db/connection.hpp"
#include "db/opener.hpp"
#include "learning/clock.hpp"
#include "model/settings.hpp"

namespace velmora::learning {

struct CourseOpening {
    db::Connection db;
    model::SettingsPayload settings;
    std::string mode_status;
    std::filesystem::path db_path;

    // The call's scope over this opening; it lives no longer than the opening.
    db::CallScope scope(const Clock& clock) { return {db, settings, clock, db_path}; }
};

Result<CourseOpening> open_course(const db::Opener& opener, const Clock& clock);

}  // namespace velmora::learning
