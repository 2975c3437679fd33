/*
 * Starts a lesson, or returns to the one already running. After the course is opened and the
 * requested id is found, a lookup of the running session picks one of three answers: the same
 * lesson is shown again from its stored state, a different one gives the dashboard with a request
 * to resume or leave it, and none leads to a new session. The lock taken before that lookup is
 * held until the function returns, so the decision and the insert belong together.
 */
#include "learning/lesson_start.hpp"

#include "db/learning_course.hpp"
#include "db/mode_sessions.hpp"
#include "learning/course_opening.hpp"
#include "learning/curriculum.hpp"
#include "learning/dashboard.hpp"
#include "learning/session_state.hpp"
#include "modes/session_locks.hpp"

namespace velmora::learning {
namespace {

// Shared by the resumed and the new lesson, so both are shown from the stored session record and
// not from a state kept in memory.
Result<model::ModeTurnResponse> lesson_response(const model::ModeSessionRecord& record,
                                                const model::CurriculumLesson& lesson,
                                                const std::string& mode_status) {
    // State that cannot be read back is returned as an error; the lesson is not restarted over it.
    auto stored = learning_state_from_json(record.session_state_json);
    if (!stored) return fail(std::move(stored.error()));
    model::ModeTurnResponse out;
    out.session = model::mode_session_summary(record);
    out.ui_state = build_learning_session_view(*stored, lesson);
    out.next_actions = build_learning_actions(record.status, stored->step);
    out.mode_status = mode_status;
    return out;
}

}  // namespace

Result<model::ModeTurnResponse> start_learning_session(
    const db::Opener& opener, const model::StartLearningSessionRequest& request,
    const Clock& clock) {
    auto course = open_course(opener, clock);
    if (!course) return fail(std::move(course.error()));
    auto lessons = load_curriculum();
    if (!lessons) return fail(std::move(lessons.error()));
    // An unknown id ends the call here, before the lock and before a session is written.
    auto found = find_lesson(*lessons, request.lesson_id);
    if (!found) return fail(std::move(found.error()));
    // Refers into the course list that the process keeps, so it stays valid to the end of the
    // call.
    const model::CurriculumLesson& lesson = **found;
    auto& db = course->db;
    const std::string& name = course->settings.companion_name;
    const std::string& status = course->mode_status;

    // Starts run on worker threads: two at once must not both find no lesson and both insert one.
    const modes::SessionLock starting = modes::lock_mode_session("start:learn");
    // Must come after the lock: a result read before it could be out of date by the time of the
    // insert.
    auto running = db::find_in_progress_mode_session(db, "learn");
    if (!running) return fail(std::move(running.error()));
    // Asking again for the running lesson is no error. It continues at its stored step, and no
    // second session is inserted.
    if (*running && (*running)->mode_key == lesson.id) {
        return lesson_response(**running, lesson, status);
    }
    // A different lesson is running, so nothing about it is changed and the requested one is not
    // started. The learner's records are read only on this path, as the other two do not show the
    // dashboard.
    if (*running) {
        auto records = read_learner_records(db, clock);
        if (!records) return fail(std::move(records.error()));
        model::ModeTurnResponse out;
        out.session = model::mode_session_summary(**running);
        out.ui_state = build_learning_dashboard(
            *lessons, {name, status, *running, records->completed_lesson_ids, records->due,
                       records->notebook, records->last_notes});
        out.assistant_feedback = model::ModeFeedback{
            "A lesson is already in progress. Resume or leave it first so the current thread "
            "does not disappear.",
            "limited",
            {}};
        // Resume refers to the running lesson, whose summary is in the response, not to the one
        // asked for.
        out.next_actions = {{"resume", "Resume lesson", "resume", true}};
        out.mode_status = status;
        return out;
    }

    // The first state is made from the lesson id and the start time, then stored as JSON with the
    // new session.
    const auto fresh = new_learning_session_state(lesson.id, now_rfc3339(clock));
    auto created = db::insert_mode_session(db, "learn", lesson.id, lesson.title, status,
                                           learning_state_to_json_value(fresh));
    if (!created) return fail(std::move(created.error()));
    if (auto ok = db::set_current_lesson(db, lesson.id, now_rfc3339(clock)); !ok) {
        return fail(std::move(ok.error()));
    }
    // Built from the record the insert returned, so a new lesson passes through the same reading
    // as a resumed one.
    auto out = lesson_response(*created, lesson, status);
    if (!out) return out;
    // The welcome is added only for a new session; resuming returns earlier and carries no such
    // feedback.
    out->assistant_feedback = model::ModeFeedback{
        name +
            ": we are keeping this lesson tight. First understand the pattern, then use it once, "
            "then move on.",
        status,
        {}};
    return out;
}

}  // namespace velmora::learning
