/*
 * Turns a finished lesson into a hand-off text with its memory offer, and into rows in storage.
 * The two halves do not call each other: the hand-off is built from the lesson alone, while the
 * record also needs the learner's result and the clock. Within the hand-off, the summary and the
 * facts take their words through the same limit, so they name the same ones. For storage,
 * complete_lesson opens the transaction and record_lesson_completion does the writing, stopping at
 * the first step that fails.
 */
#include "learning/completion.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "core/ids.hpp"
#include "db/learning_progress.hpp"
#include "learning/answer_check.hpp"
#include "learning/seeding.hpp"

namespace velmora::learning {
namespace {

// What one word gets after its first lesson. The due time is computed from due_seconds;
// interval_days is stored beside it and may be rounded, as 28,800 seconds is a third of a day and
// stands as 0.33.
struct FirstSchedule {
    int64_t gain;
    int64_t due_seconds;
    double interval_days;
};

// By rating index: {not weak, weak}.
constexpr std::array<std::array<FirstSchedule, 2>, 4> first_schedule = {{
    {{{2, 43'200, 0.5}, {1, 28'800, 0.33}}},
    {{{3, 86'400, 1.0}, {2, 64'800, 0.75}}},
    {{{4, 259'200, 3.0}, {3, 129'600, 1.5}}},
    {{{5, 432'000, 5.0}, {4, 172'800, 2.0}}},
}};

std::size_t first_words(std::span<const model::CurriculumVocab> vocabulary) {
    // A lesson with fewer than three words gives just those, and an empty one gives 0, so loops up
    // to this count stay inside the list.
    return std::min<std::size_t>(3, vocabulary.size());
}

// Tests against the limits before multiplying, since signed overflow is undefined. 20 minutes
// gives 1,200 seconds; anything above 153,722,867,280,912,930 minutes would pass the largest
// int64_t and is held at it.
int64_t saturating_minutes_to_seconds(int64_t minutes) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    if (minutes > max / 60) return max;
    if (minutes < min / 60) return min;
    return minutes * 60;
}

}  // namespace

json::Json lesson_vocabulary_facts(std::span<const model::CurriculumVocab> vocabulary) {
    // Starts as an explicit array, so a lesson without words yields an empty list and not a null.
    json::Json facts = json::Json::array();
    for (std::size_t i = 0; i < first_words(vocabulary); ++i) {
        facts.push_back({{"key", "spanish_" + normalize_lemma(vocabulary[i].lemma)},
                         {"value", vocabulary[i].translation},
                         {"category", "language_learning"},
                         {"confidence", 0.78}});
    }
    return facts;
}

LessonHandoff learning_memory_candidates(const model::CurriculumLesson& lesson,
                                         std::string_view companion_name) {
    std::string practiced;
    // Joins the lemmas with a comma between them and none before the first, under the same limit
    // as the facts below.
    for (std::size_t i = 0; i < first_words(lesson.vocabulary); ++i) {
        if (i > 0) practiced += ", ";
        practiced += lesson.vocabulary[i].lemma;
    }
    LessonHandoff out;
    out.title = "Spanish";
    out.summary = "Spanish lesson " + lesson.title + ": the user practiced " + practiced +
                  " and worked on " + lesson.grammar_focus + ".";
    out.opener = std::string(companion_name) +
                 " is still with you from that Spanish lesson. Want one more relaxed turn in "
                 "Spanish, or should we switch back to regular chat?";
    // The summary here is the same text as the hand-off's own, so out.summary must be set before
    // this object is built.
    out.memory = {
        {"summary", out.summary},
        {"emotion", "steady"},
        {"importance", 74},
        {"facts", lesson_vocabulary_facts(lesson.vocabulary)},
        {"preferences",
         json::Json::array({{{"key", "learn_module_preference"},
                             {"value",
                              "prefers structured Spanish lessons with short explanation, "
                              "practice, correction, and recap"},
                             {"strength", 0.82},
                             {"confidence", 0.84}}})},
        {"warmthDelta", 0.02},
    };
    return out;
}

// Writes in a fixed order: the profile's session, the completion row, then one schedule per lesson
// word. An error part way leaves the earlier writes to the caller's transaction, which must then
// not be committed.
Result<void> record_lesson_completion(db::Connection& db, const model::CurriculumLesson& lesson,
                                      const LessonResult& result, const Clock& clock) {
    // Read once, so that the profile, the completion row and the words' schedules carry the same
    // completion time.
    const std::string completed_at = now_rfc3339(clock);
    if (auto ok =
            db::record_profile_session(db, lesson.unit_id, lesson.expected_minutes, completed_at);
        !ok) {
        return fail(std::move(ok.error()));
    }
    // Doubles, so no count can overflow here.
    const double correct = static_cast<double>(result.correct_count);
    // Right answers plus mistakes; this is the base of the accuracy, not the number of steps in
    // the lesson.
    const double answered = correct + static_cast<double>(result.mistake_count);
    db::CompletedLessonRow row;
    row.id = ids::new_uuid_v4();
    row.lesson_id = lesson.id;
    row.completed_at = completed_at;
    // The score has a floor: with no right answer the points are 0, are raised to 40, and the row
    // stores 0.4.
    const double points = correct * 100.0;
    row.score = (points < 41.0 ? 40.0 : points) / 100.0;
    // Nothing answered would divide zero by zero, so that case is set to 0. Three right and one
    // mistake give 3 / 4 * 100 = 75.
    row.accuracy_percent = answered == 0.0 ? 0.0 : correct / answered * 100.0;
    row.new_words_count = static_cast<int64_t>(lesson.vocabulary.size());
    row.duration_seconds = saturating_minutes_to_seconds(lesson.expected_minutes);
    row.grammar_focus = lesson.grammar_focus;
    row.notes = result.notes;
    if (auto ok = db::insert_completed_lesson(db, row); !ok) return fail(std::move(ok.error()));

    // The rating indexes a table of four rows, so a value outside 0 to 3 is pulled to the nearest
    // end: -1 counts as 0 and 7 as 3.
    const auto rating = static_cast<std::size_t>(std::clamp<int64_t>(result.rating, 0, 3));
    for (const auto& word : lesson.vocabulary) {
        // A word is weak only when its lemma stands in weak_words letter for letter; a difference
        // in case or accent leaves it not weak.
        const bool weak =
            std::ranges::find(result.weak_words, word.lemma) != result.weak_words.end();
        // With rating 2, a word that is not weak gains 4 and falls due after 259,200 seconds,
        // which is three days; a weak one gains 3 and falls due after a day and a half.
        const FirstSchedule& plan = first_schedule[rating][weak ? 1 : 0];
        db::LessonWordSchedule schedule;
        schedule.new_id = ids::new_uuid_v4();
        schedule.vocabulary_id = vocabulary_id(word.lemma);
        schedule.lesson_id = lesson.id;
        schedule.now = completed_at;
        schedule.due_at = time::format_rfc3339(clock() + std::chrono::seconds(plan.due_seconds));
        // Labelled from the clamped rating, so the stored label agrees with the table row that was
        // used.
        schedule.rating_label = std::string(rating_label(static_cast<int64_t>(rating)));
        schedule.mastery_gain = plan.gain;
        schedule.weak = weak;
        schedule.recognition_score = weak ? 0.45 : 0.72;
        schedule.production_score = weak ? 0.35 : 0.68;
        schedule.interval_days = plan.interval_days;
        if (auto ok = db::schedule_lesson_word(db, schedule); !ok) {
            return fail(std::move(ok.error()));
        }
    }
    return {};
}

// Wraps the record in one transaction for callers that have none open. A failure returns before
// the commit, which is what keeps a half-written lesson out of storage.
Result<void> complete_lesson(db::Connection& db, const model::CurriculumLesson& lesson,
                             const LessonResult& result, const Clock& clock) {
    auto tx = db::Transaction::begin(db, db::Transaction::Mode::immediate);
    if (!tx) return fail(std::move(tx.error()));
    if (auto ok = record_lesson_completion(db, lesson, result, clock); !ok) {
        return fail(std::move(ok.error()));
    }
    return tx->commit();
}

}  // namespace velmora::learning
