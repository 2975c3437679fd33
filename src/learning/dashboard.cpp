/*
 * Builds the course's home view as JSON and wraps it in a turn response. Data flows one way: the
 * course opening supplies the connection, settings and status, read_learner_records gathers the
 * learner's rows, and build_learning_dashboard turns them into the view without touching storage.
 * That split lets a caller with its own connection and records build the same view. An error in
 * loading the lessons, the running session or the records ends the call, so a partly filled
 * dashboard is not returned.
 */
#include "learning/dashboard.hpp"

#include <algorithm>
#include <map>

#include "db/learning_progress.hpp"
#include "db/mode_sessions.hpp"
#include "learning/course_opening.hpp"
#include "learning/curriculum.hpp"
#include "learning/review.hpp"

namespace velmora::learning {

// Groups the lessons by unit and gives each a status from the completed ids and the running
// session. Nothing is read from storage here.
json::Json learning_dashboard_json(std::span<const model::CurriculumLesson> lessons,
                                   std::span<const std::string> completed_lesson_ids,
                                   const std::optional<model::ModeSessionRecord>& active) {
    // std::map keeps the units in byte order of their ids.
    std::map<std::string, std::vector<const model::CurriculumLesson*>> units;
    // Indexing creates a unit's list at its first lesson, so no unit in the map is empty. The
    // pointers refer to the caller's lessons, which outlive this call.
    for (const auto& lesson : lessons) units[lesson.unit_id].push_back(&lesson);
    json::Json out = json::Json::array();
    for (const auto& [unit_id, members] : units) {
        json::Json rows = json::Json::array();
        for (const auto* lesson : members) {
            std::string status = "available";
            // Completed is tested first and wins: a finished lesson that is being taken again
            // still shows as completed, not in progress.
            if (std::ranges::find(completed_lesson_ids, lesson->id) != completed_lesson_ids.end()) {
                status = "completed";
            } else if (active && active->mode_key == lesson->id) {
                status = "in_progress";
            }
            rows.push_back({{"id", lesson->id},
                            {"title", lesson->title},
                            {"goal", lesson->goal},
                            {"grammarFocus", lesson->grammar_focus},
                            {"expectedMinutes", lesson->expected_minutes},
                            {"status", status}});
        }
        // front() is allowed because each unit holds at least one lesson. The unit's title and
        // level come from its first lesson in course order; later lessons of the unit are not
        // consulted.
        out.push_back({{"id", unit_id},
                       {"title", members.front()->unit_title},
                       {"cefrLevel", members.front()->cefr_level},
                       {"lessons", std::move(rows)}});
    }
    return out;
}

// Puts the counts, the course card, the units and the previews into one object. The inputs are
// views and references, so what they refer to must live until this returns.
json::Json build_learning_dashboard(std::span<const model::CurriculumLesson> lessons,
                                    const DashboardInputs& inputs) {
    // Either sign is enough. A word at mastery 4 with no weaknesses is not counted; one at mastery
    // 3 is, and so is one at mastery 5 with a single weakness.
    const auto weak = std::ranges::count_if(inputs.notebook, [](const model::NotebookWord& word) {
        return word.mastery_level < 4 || word.weakness_count > 0;
    });
    // The counts cover the full lists that were passed in, not the shortened previews. With ten
    // words due, reviewCount is 10 although the review preview asks for 6. A learner without
    // lesson notes gets null as the last summary.
    const json::Json progress = {
        {"completedLessons", inputs.completed_lesson_ids.size()},
        {"totalLessons", lessons.size()},
        {"reviewCount", inputs.due.size()},
        {"savedWords", inputs.notebook.size()},
        {"weakWords", weak},
        {"lastSessionSummary", inputs.last_notes ? json::Json(*inputs.last_notes) : json::Json()},
    };
    const json::Json course = {
        {"id", "spanish"},
        {"title", "Spanish"},
        {"nativeName", "Espa\u00f1ol"},
        {"level", "A1 \u2192 B1"},
        {"summary",
         "60 guided lessons from survival Spanish to confident conversation, with spaced "
         "review."},
        {"teachingModel",
         "teach \u2192 listening \u2192 guided practice \u2192 comprehension \u2192 production "
         "\u2192 recap"},
    };
    // Only the exact status "live" gives the first text; any other value gets the limited one. The
    // text changes with the status, while the units and counts do not depend on it.
    const std::string status_copy =
        inputs.mode_status == "live"
            ? std::string(inputs.companion_name) +
                  " can give real corrective feedback during lesson turns while the lesson "
                  "structure stays crisp."
            : std::string(
                  "Learn is in limited mode. The lesson flow and review queue still work, but "
                  "richer corrective feedback needs a connected provider.");
    // The active session is null when no lesson is running, so the key is present either way.
    return {
        {"kind", "learning-dashboard"},
        {"modeStatus", inputs.mode_status},
        {"course", course},
        {"activeSession", inputs.active
                              ? model::to_value(model::mode_session_summary(*inputs.active))
                              : json::Json()},
        {"units", learning_dashboard_json(lessons, inputs.completed_lesson_ids, inputs.active)},
        {"progress", progress},
        {"reviewPreview", vocabulary_rows_json(inputs.due, 6)},
        {"notebookPreview", notebook_rows_json(inputs.notebook)},
        {"statusCopy", status_copy},
    };
}

// Runs four reads on one connection and returns at the first that fails. The result owns its rows,
// so callers may keep views into it as long as they keep the result itself.
Result<LearnerRecords> read_learner_records(db::Connection& db, const Clock& clock) {
    LearnerRecords out;
    auto completed = db::list_completed_lessons(db);
    if (!completed) return fail(std::move(completed.error()));
    out.completed_lesson_ids = std::move(*completed);
    // Due is judged against the time of this call, taken from the given clock, so a fixed clock
    // gives a fixed queue.
    auto due = db::list_due_review_items(db, now_rfc3339(clock));
    if (!due) return fail(std::move(due.error()));
    out.due = std::move(*due);
    auto notebook = db::list_notebook_words(db);
    if (!notebook) return fail(std::move(notebook.error()));
    out.notebook = std::move(*notebook);
    auto notes = db::last_lesson_notes(db);
    if (!notes) return fail(std::move(notes.error()));
    out.last_notes = std::move(*notes);
    return out;
}

Result<model::ModeTurnResponse> get_learning_dashboard(const db::Opener& opener,
                                                       const Clock& clock) {
    auto course = open_course(opener, clock);
    if (!course) return fail(std::move(course.error()));
    // The opening stays in this function's hands while the dashboard is built, which keeps the
    // connection and the settings alive for it.
    return learning_dashboard(*course, clock);
}

Result<model::ModeTurnResponse> learning_dashboard(CourseOpening& course, const Clock& clock) {
    auto lessons = load_curriculum();
    if (!lessons) return fail(std::move(lessons.error()));
    // Two layers come back: the result says whether the read worked, and the optional inside it
    // whether a lesson is running. An empty optional is an ordinary outcome here, not an error.
    auto active = db::find_in_progress_mode_session(course.db, "learn");
    if (!active) return fail(std::move(active.error()));
    auto records = read_learner_records(course.db, clock);
    if (!records) return fail(std::move(records.error()));
    const std::string& name = course.settings.companion_name;
    model::ModeTurnResponse out;
    // The inputs only refer to the name, the session and the records, which are locals or belong
    // to the course and so last through the call.
    out.ui_state = build_learning_dashboard(
        *lessons, {name, course.mode_status, *active, records->completed_lesson_ids, records->due,
                   records->notebook, records->last_notes});
    // Tests the same status as the view's own text, so the feedback and the status copy agree on
    // live or limited.
    const bool live = course.mode_status == "live";
    out.assistant_feedback = model::ModeFeedback{
        live ? name +
                   " can correct and explain in real time here while the lesson structure stays "
                   "crisp."
             : std::string("Learn is in limited mode. The structure and review queue are real, "
                           "but deeper language feedback needs a connected provider."),
        course.mode_status,
        {}};
    // A session summary and a resume button are added only for a running lesson; without one both
    // keep their defaults.
    if (*active) {
        out.session = model::mode_session_summary(**active);
        out.next_actions = {{"resume", "Resume lesson", "resume", true}};
    }
    out.mode_status = course.mode_status;
    return out;
}

}  // namespace velmora::learning
