#pragma once

// The course's home view: the course card, every unit with its lessons' statuses, the
// learner's counts, the due and notebook words, and the lesson in progress.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/connection.hpp"
#include "db/opener.hpp"
#include "learning/clock.hpp"
#include "learning/course_opening.hpp"
#include "model/learning.hpp"
#include "model/modes.hpp"

namespace velmora::learning {

// The `units` array: units in byte order of their ids, lessons in course order.
json::Json learning_dashboard_json(std::span<const model::CurriculumLesson> lessons,
                                   std::span<const std::string> completed_lesson_ids,
                                   const std::optional<model::ModeSessionRecord>& active);

struct DashboardInputs {
    std::string_view companion_name;
    std::string_view mode_status;
    const std::optional<model::ModeSessionRecord>& active;
    std::span<const std::string> completed_lesson_ids;
    std::span<const model::ReviewQueueItem> due;
    std::span<const model::NotebookWord> notebook;
    const std::optional<std::string>& last_notes;
};

json::Json build_learning_dashboard(std::span<const model::CurriculumLesson> lessons,
                                    const DashboardInputs& inputs);

// The learner's records a dashboard shows, read on the caller's connection.
struct LearnerRecords {
    std::vector<std::string> completed_lesson_ids;
    std::vector<model::ReviewQueueItem> due;
    std::vector<model::NotebookWord> notebook;
    std::optional<std::string> last_notes;
};
Result<LearnerRecords> read_learner_records(db::Connection& db, const Clock& clock);

Result<model::ModeTurnResponse> get_learning_dashboard(const db::Opener& opener,
                                                       const Clock& clock);
// The dashboard on a course already opened, as a lesson left early shows it.
Result<model::ModeTurnResponse> learning_dashboard(CourseOpening& course, const Clock& clock);

}  // namespace velmora::learning
