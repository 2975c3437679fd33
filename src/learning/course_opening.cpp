/*
 * Opens a connection, seeds the course on it, then loads the settings and derives the mode status
 * from them. The order matters, as each step needs the one before.
 */
#include "learning/course_opening.hpp"

#include "learning/seeding.hpp"
#include "modes/mode_provider.hpp"

namespace velmora::learning {

Result<CourseOpening> open_course(const db::Opener& opener, const Clock& clock) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    if (auto seeded = ensure_spanish_course(*db, clock); !seeded) {
        return fail(std::move(seeded.error()));
    }
    auto settings = modes::load_mode_provider(*db);
    if (!settings) return fail(std::move(settings.error()));
    // Worked out while the settings are still in place; the return below moves them away.
    std::string status = modes::mode_provider_status(*settings);
    return CourseOpening{std::move(*db), std::move(*settings), std::move(status), opener.db_path()};
}

}  // namespace velmora::learning
