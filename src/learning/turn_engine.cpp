/*
 * Carries out one learner action on a running lesson and returns the refreshed view. A turn is
 * loaded from the session row, changed in memory by the action, then saved and turned into the
 * reply. Finishing and leaving close the session in a transaction of their own, and a help
 * question takes a separate path that lets go of the session while the tutor answers. The session
 * lock must be held from loading to saving, or a turn could overwrite the result of another.
 */
#include "learning/turn_engine.hpp"

#include <limits>
#include <optional>

#include "core/text.hpp"
#include "db/learning_course.hpp"
#include "db/mode_sessions.hpp"
#include "learning/answer_check.hpp"
#include "learning/completion.hpp"
#include "learning/course_opening.hpp"
#include "learning/curriculum.hpp"
#include "learning/dashboard.hpp"
#include "learning/session_state.hpp"
#include "modes/mode_provider.hpp"
#include "modes/session_locks.hpp"

namespace velmora::learning {
namespace {

// Shared by the closing path and the help path, so both refuse an ended session in the same words.
constexpr std::string_view ended_message = "This lesson session has already ended.";

// Everything one action works on. The app, request, clock and course are borrowed and must outlive
// the turn, while the record and state are its own copies, changed in memory until saved. The
// lesson is null only when the action is a leave, so code on that path must not use it. Pending
// holds the companion's line for this reply; it stays empty when the action has none.
struct Turn {
    host::AppHandle& app;
    const model::SubmitLearningTurnRequest& request;
    const Clock& clock;
    CourseOpening& course;
    model::ModeSessionRecord record;
    model::LearningSessionState state;
    const model::CurriculumLesson* lesson = nullptr;
    std::optional<model::ModeFeedback> pending;
};

// Stops at the largest value, because overflowing a signed integer is undefined behaviour.
void count_one(int64_t& counter) {
    if (counter < std::numeric_limits<int64_t>::max()) ++counter;
}

// The key's text when the payload is an object holding it as a string; empty otherwise.
std::string payload_text(const json::Json& payload, std::string_view key) {
    if (!payload.is_object()) return {};
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Trimmed before the callers test for empty, so an answer of spaces alone is refused like a
// missing one.
std::string answer_of(const Turn& turn) {
    return std::string(text::trim(payload_text(turn.request.payload, "answer")));
}

// The space is added only when there is a note: "Nearly." and "Well done." give "Nearly. Well
// done.", and an empty note leaves the line as it was.
std::string with_note(std::string_view note, std::string line) {
    return note.empty() ? line : std::string(note) + " " + line;
}

// The step's line, after the note on how an answer taken was written otherwise.
model::ModeFeedback graded_line(const Turn& turn, std::string_view step, bool right,
                                std::string_view note = {}) {
    return {with_note(note, step_feedback_line(*turn.lesson, step,
                                               right ? StepOutcome::right : StepOutcome::wrong)),
            turn.course.mode_status, std::nullopt};
}

// Recap and unknown names come back unchanged, so a continue on the last step stays there. The
// order must match the step table in the session state code.
std::string next_step(std::string_view step) {
    if (step == "teach") return "listening";
    if (step == "listening") return "guided";
    if (step == "guided") return "comprehension";
    if (step == "comprehension") return "production";
    if (step == "production") return "recap";
    return std::string(step);
}

// Returns feedback and not a Result, so callers have no tutor failure to handle. The context and
// scope are named locals so that they live until the call returns.
model::ModeFeedback ask_tutor(Turn& turn, std::string_view prompt, std::string_view fallback) {
    const std::string context = modes::build_companion_context(turn.course.db);
    const db::CallScope scope = turn.course.scope(turn.clock);
    return modes::generate_mode_reply(
        {context, prompt, fallback, scope, turn.app, turn.course.mode_status});
}

// Reads the lesson through the pointer, so the turn must have been loaded for an action other than
// a leave. The question goes in as the learner typed it, trimmed by the caller.
std::string help_prompt(const Turn& turn, std::string_view question) {
    return "You are a Spanish language tutor named " + turn.course.settings.companion_name +
           ". The student is on lesson '" + turn.lesson->title +
           "' (grammar focus: " + turn.lesson->grammar_focus +
           "). Current step: " + turn.state.step + ". They asked: \"" + std::string(question) +
           "\"\nGive a brief, helpful answer (2-3 sentences max). Use Spanish examples with "
           "English translations when useful. Keep it encouraging and simple. Do NOT prefix your "
           "response with your name.";
}

// The grammar focus and the reference sentence give the tutor something to correct towards, as
// this answer is not compared with an expected one in the code.
std::string production_prompt(const Turn& turn, std::string_view answer) {
    const auto& lesson = *turn.lesson;
    return "You are coaching a beginner Spanish learner inside Velmora.\nCompanion name: " +
           turn.course.settings.companion_name + "\nLesson title: " + lesson.title +
           "\nLesson goal: " + lesson.goal + "\nTarget structure: " + lesson.grammar_focus +
           "\nReference sentence: " + lesson.production.target_example +
           "\nUser sentence: " + std::string(answer) +
           "\nTask: give 2-3 sentences max. First validate the attempt briefly, then give the "
           "most natural correction in Spanish, then one short English reason. Keep it calm and "
           "specific.";
}

// Applies one of the five actions that save the state as a plain turn; an error is a refusal
// made before anything changed.
Result<void> apply_action(Turn& turn) {
    // A reference, so the changes below land in the state that save_turn writes.
    auto& state = turn.state;
    const auto& lesson = *turn.lesson;
    const std::string& action = turn.request.action;
    // Moves one step on, counts nothing, and clears the stored feedback so that the new step does
    // not show the line of the one before.
    if (action == "continue") {
        state.step = next_step(state.step);
        state.last_feedback.reset();
        return {};
    }
    if (action == "submit-listening") {
        const std::string answer = answer_of(turn);
        if (answer.empty()) return fail("Type your answer first.");
        // Without a listening step there is nothing to check, so the turn moves on and leaves both
        // counters alone. The empty test comes first, so some text is still needed to pass by this
        // action.
        if (!lesson.listening) {
            state.step = "guided";
            state.last_feedback.reset();
            return {};
        }
        const std::string& expected = lesson.listening->answer;
        const AnswerCheck check = check_listening_answer(*lesson.listening, answer);
        const bool right = check.right;
        // A right answer moves on; a wrong one keeps the step, so the learner may try again and
        // each miss counts. Two misses and then a right answer add 2 mistakes and 1 correct.
        // Unlike the guided and comprehension steps, a miss here adds no weak word.
        if (right) {
            count_one(state.correct_count);
            state.last_feedback = with_note(check.note, "That's right \u2014 " + quoted_sentence(expected));
            state.step = "guided";
        } else {
            count_one(state.mistake_count);
            state.last_feedback = "The answer is " + quoted_sentence(expected) +
                                  " Read the sentence again carefully.";
        }
        // Two texts result from one answer: last_feedback is saved with the state and shown in the
        // view, while this line goes only into the reply as the companion's words.
        turn.pending = graded_line(turn, "listening", right, check.note);
        return {};
    }
    if (action == "submit-guided") {
        // Lower-cased before the check, and this form, not the learner's own capitals, is what the
        // state keeps as the last guided answer.
        const std::string answer = text::ascii_lower(answer_of(turn));
        if (answer.empty()) return fail("Guided answer cannot be empty.");
        const AnswerCheck check = check_guided_answer(lesson.guided, answer);
        const bool right = check.right;
        state.last_guided_answer = answer;
        if (right) {
            count_one(state.correct_count);
            state.last_feedback = with_note(check.note, lesson.guided.explanation);
            state.step = "comprehension";
        } else {
            count_one(state.mistake_count);
            // Stores the expected answer, not what was typed. Nothing removes repeats, so missing
            // the same gap twice leaves two entries, and finish passes the list on as it is.
            state.weak_words.push_back(lesson.guided.answer);
            state.last_feedback = with_note(
                check.note, "Use `" + lesson.guided.answer + "` here. " + lesson.guided.explanation);
        }
        turn.pending = graded_line(turn, "guided", right, check.note);
        return {};
    }
    if (action == "submit-comprehension") {
        const std::string answer = answer_of(turn);
        if (answer.empty()) return fail("Choose an answer first.");
        const bool right = answers_match(answer, lesson.comprehension.answer);
        state.last_comprehension_answer = answer;
        // The explanation is the same for a right and a wrong choice; the outcome shows in the
        // step, the counters and the companion's line.
        state.last_feedback = lesson.comprehension.explanation;
        if (right) {
            count_one(state.correct_count);
            state.step = "production";
        } else {
            count_one(state.mistake_count);
            state.weak_words.push_back(lesson.comprehension.answer);
        }
        turn.pending = graded_line(turn, "comprehension", right);
        return {};
    }
    if (action == "submit-production") {
        const std::string answer = answer_of(turn);
        if (answer.empty()) return fail("Write one short response first.");
        // Kept in a named string because ask_tutor takes only a view of it.
        const std::string fallback =
            step_feedback_line(lesson, "production", StepOutcome::not_graded);
        model::ModeFeedback reply = ask_tutor(turn, production_prompt(turn, answer), fallback);
        // Free writing is not graded, so an accepted answer counts as correct and leads to the
        // recap whatever the tutor says. No mistake can come from this step.
        count_one(state.correct_count);
        state.last_production_answer = answer;
        state.step = "recap";
        // Copied before the reply is moved into the turn on the next line; the other way round the
        // text would be gone.
        state.last_feedback = reply.text;
        turn.pending = std::move(reply);
        return {};
    }
    // Help, leave and finish are dispatched before this function, so only an unknown name gets
    // here, with the state untouched.
    return fail("Unsupported learning action.");
}

// Needs a loaded lesson, which is why leaving answers with the dashboard. The actions follow the
// record's status, so call this only after the save has gone through.
model::ModeTurnResponse lesson_answer(const Turn& turn) {
    model::ModeTurnResponse out;
    out.session = model::mode_session_summary(turn.record);
    out.ui_state = build_learning_session_view(turn.state, *turn.lesson);
    out.assistant_feedback = turn.pending;
    out.next_actions = build_learning_actions(turn.record.status, turn.state.step);
    out.mode_status = turn.course.mode_status;
    return out;
}

// Closes the session in one transaction with whatever else must land with it, after checking
// inside that transaction that the session is still running.
template <class Also>
Result<void> close_session(Turn& turn, const db::ModeSessionChange& change, Also&& also) {
    auto& db = turn.course.db;
    auto tx = db::Transaction::begin(db, db::Transaction::Mode::immediate);
    if (!tx) return fail(std::move(tx.error()));
    // Read again inside the transaction because the record in the turn was loaded before it began,
    // and the session may have ended since.
    auto current = db::load_mode_session(db, turn.record.id);
    if (!current) return fail(std::move(current.error()));
    if (current->status != "in_progress") return fail(std::string(ended_message));
    // The update then works from the row as it stands now, while the lesson state written with it
    // is still the one held in the turn.
    turn.record = std::move(*current);
    // Runs before the session row is changed. An error here returns without a commit, so neither
    // its own writes nor the closing is kept.
    if (auto ok = also(); !ok) return fail(std::move(ok.error()));
    if (auto ok = db::update_mode_session(db, turn.record, learning_state_to_json_value(turn.state),
                                          change, turn.course.mode_status);
        !ok) {
        return fail(std::move(ok.error()));
    }
    // Part of the same transaction, so the course cannot go on pointing to a lesson whose session
    // has been closed.
    if (auto ok = db::clear_current_lesson(db, now_rfc3339(turn.clock)); !ok) {
        return fail(std::move(ok.error()));
    }
    return tx->commit();
}

Result<model::ModeTurnResponse> finish(Turn& turn) {
    // A missing or non-text rating reads as the empty text, which rates "good".
    const int64_t rating = parse_review_rating(payload_text(turn.request.payload, "rating"));
    // Built once and used three times, so the completion record, the session row and the reply
    // carry the same texts.
    const LessonHandoff handoff =
        learning_memory_candidates(*turn.lesson, turn.course.settings.companion_name);
    const LessonResult result{turn.state.weak_words, rating, handoff.summary,
                              turn.state.correct_count, turn.state.mistake_count};
    const db::ModeSessionChange change{"completed", handoff.summary, handoff.title, handoff.opener,
                                       json::dump(handoff.memory)};
    // Recording the completion inside the closing transaction makes it count once: a second finish
    // finds the session no longer in progress and gets the ended message before anything is
    // recorded.
    if (auto ok = close_session(turn, change,
                                [&] {
                                    return record_lesson_completion(turn.course.db, *turn.lesson,
                                                                    result, turn.clock);
                                });
        !ok) {
        return fail(std::move(ok.error()));
    }
    // Set only after the close has succeeded, and it replaces the feedback of a step with the
    // opener of the hand-off.
    turn.pending = model::ModeFeedback{handoff.opener, turn.course.mode_status, std::nullopt};
    auto out = lesson_answer(turn);
    out.memory_candidates.push_back({handoff.title, handoff.memory});
    return out;
}

// Nothing is recorded beyond the closing itself, so the extra work passed in does nothing and the
// hand-off fields stay empty. The state goes back as it was loaded, which keeps the step the
// learner had reached.
Result<model::ModeTurnResponse> leave(Turn& turn) {
    const db::ModeSessionChange change{"abandoned", "Lesson left before completion.", {}, {}, {}};
    if (auto ok = close_session(turn, change, [] { return Result<void>{}; }); !ok) {
        return fail(std::move(ok.error()));
    }
    return learning_dashboard(turn.course, turn.clock);
}

// The session's row, its lesson state and, unless the action is a leave, its lesson.
Result<Turn> load_turn(CourseOpening& course, host::AppHandle& app,
                       const model::SubmitLearningTurnRequest& request, const Clock& clock) {
    auto record = db::load_mode_session(course.db, request.session_id);
    if (!record) return fail(std::move(record.error()));
    // Parsed before the record is moved into the turn below, as the text belongs to that record. A
    // leave needs a readable state too, because closing writes it back.
    auto lesson_state = learning_state_from_json(record->session_state_json);
    if (!lesson_state) return fail(std::move(lesson_state.error()));
    Turn turn{app,     request,     clock, course, std::move(*record), std::move(*lesson_state),
              nullptr, std::nullopt};
    // Leaving must work even for a lesson a later build removed from the course.
    if (request.action == "leave-session") return turn;
    auto lesson = find_lesson(turn.state.lesson_id);
    if (!lesson) return fail(std::move(lesson.error()));
    // Points at a lesson the turn does not own, so that lesson must outlive the turn.
    turn.lesson = *lesson;
    return turn;
}

// For turns that keep the session running: the empty change carries no new status or hand-off
// texts. The caller must hold the session lock from before load_turn until this returns.
Result<model::ModeTurnResponse> save_turn(Turn& turn) {
    if (auto ok = db::update_mode_session(turn.course.db, turn.record,
                                          learning_state_to_json_value(turn.state), {},
                                          turn.course.mode_status);
        !ok) {
        return fail(std::move(ok.error()));
    }
    return lesson_answer(turn);
}

constexpr std::string_view help_fallback =
    "That's a great question! Try looking at the examples above \u2014 they show the pattern you "
    "need.";

// The tutor may take minutes, so the session is not held while it thinks: answers, a continue
// and a leave go on meanwhile, and only the reply is saved, onto the state as it then stands.
Result<model::ModeTurnResponse> ask_help(CourseOpening& course, host::AppHandle& app,
                                         const model::SubmitLearningTurnRequest& request,
                                         const Clock& clock) {
    // Declared outside the block because the prompt is all that is kept from the first load; the
    // turn and the lock both end with the block, before the tutor is called.
    std::string prompt;
    {
        const modes::SessionLock lock = modes::lock_mode_session(request.session_id);
        auto turn = load_turn(course, app, request, clock);
        if (!turn) return fail(std::move(turn.error()));
        const std::string question =
            std::string(text::trim(payload_text(request.payload, "question")));
        // Checked before the tutor is called, so an empty question costs no model call.
        if (question.empty()) return fail("Question cannot be empty.");
        prompt = help_prompt(*turn, question);
    }
    const std::string context = modes::build_companion_context(course.db);
    const db::CallScope scope = course.scope(clock);
    model::ModeFeedback reply =
        modes::generate_mode_reply({context, prompt, help_fallback, scope, app, course.mode_status});
    // Taken again before the second load, so no other turn can save between reading the state and
    // writing the reply.
    const modes::SessionLock lock = modes::lock_mode_session(request.session_id);
    auto turn = load_turn(course, app, request, clock);
    if (!turn) return fail(std::move(turn.error()));
    // The session may have been finished or left during the wait; the reply is then dropped, so
    // that it does not change a closed lesson.
    if (turn->record.status != "in_progress") return fail(std::string(ended_message));
    // Only this field changes. If the learner asked on the guided step and answered it correctly
    // during the wait, the reloaded state is already at comprehension, and the step and counters
    // stay as that answer left them.
    turn->state.last_feedback = reply.text;
    turn->pending = std::move(reply);
    return save_turn(*turn);
}

}  // namespace

Result<model::ModeTurnResponse> submit_learning_turn(
    core::WorkerThread, const db::Opener& opener, host::AppHandle& app,
    const model::SubmitLearningTurnRequest& request, const Clock& clock) {
    auto course = open_course(opener, clock);
    if (!course) return fail(std::move(course.error()));
    // Sent off before the lock below, because ask_help takes the same session's lock itself,
    // twice, and has to leave it free in between.
    if (request.action == "ask-help") return ask_help(*course, app, request, clock);
    // Held until the turn is saved, so overlapping turns on one session cannot both start from
    // the same state; a production answer holds it across its model call as well.
    const modes::SessionLock lock = modes::lock_mode_session(request.session_id);
    // Must come after the lock: a state read earlier could be out of date by the time the lock is
    // granted.
    auto turn = load_turn(*course, app, request, clock);
    if (!turn) return fail(std::move(turn.error()));
    if (request.action == "leave-session") return leave(*turn);
    if (request.action == "finish") return finish(*turn);
    // A refusal returns before the save, so an empty answer or an unknown action leaves the stored
    // session as it was.
    if (auto applied = apply_action(*turn); !applied) return fail(std::move(applied.error()));
    return save_turn(*turn);
}

}  // namespace velmora::learning
