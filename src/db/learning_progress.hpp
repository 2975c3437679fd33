#pragma once

// The learner's record: completed lessons, the profile's totals, and the spaced-review progress
// of each word. Every statement names the one profile 'spanish-a1'; none opens a transaction of
// its own. Counters stop at the largest 64-bit integer instead of overflowing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "model/learning.hpp"

namespace velmora::db {

// One more session and the lesson's minutes on the profile; the lesson in progress is cleared.
Result<void> record_profile_session(Connection& db, std::string_view unit_id, int64_t minutes,
                                    std::string_view now);

struct CompletedLessonRow {
    std::string id;
    std::string lesson_id;
    std::string completed_at;
    double score = 0;
    double accuracy_percent = 0;
    int64_t new_words_count = 0;
    int64_t duration_seconds = 0;
    std::string grammar_focus;
    std::string notes;
};

Result<void> insert_completed_lesson(Connection& db, const CompletedLessonRow& row);

// A word's scheduling after the lesson that taught it; the first time creates its progress row.
struct LessonWordSchedule {
    std::string new_id;  // used only when the word has no row yet
    std::string vocabulary_id;
    std::string lesson_id;
    std::string now;
    std::string due_at;
    std::string rating_label;
    int64_t mastery_gain = 0;
    bool weak = false;
    double recognition_score = 0;
    double production_score = 0;
    double interval_days = 0;
};

Result<void> schedule_lesson_word(Connection& db, const LessonWordSchedule& word);

// Lesson ids of every completion, oldest first; a lesson finished twice is listed twice.
Result<std::vector<std::string>> list_completed_lessons(Connection& db);

// The notes of the latest completion; none without completions or when its notes are NULL.
Result<std::optional<std::string>> last_lesson_notes(Connection& db);

// Up to 20 words due at `now`, most lapses first, then the longest due.
Result<std::vector<model::ReviewQueueItem>> list_due_review_items(Connection& db,
                                                                  std::string_view now);

// Every word with a progress row, by lemma.
Result<std::vector<model::NotebookWord>> list_notebook_words(Connection& db);

struct ReviewRatingChange {
    std::string vocabulary_id;
    std::string now;
    std::string due_at;
    std::string rating_label;
    int64_t rating_index = 2;
    bool lapse = false;
    double interval_days = 0;
};

// Reschedules the word's progress row; a word without one is left alone.
Result<void> rate_word_progress(Connection& db, const ReviewRatingChange& change);

// The catalogue word with its progress (zeros without a row), or none when it is not catalogued.
Result<std::optional<model::NotebookWord>> load_notebook_word(Connection& db,
                                                              std::string_view vocabulary_id);

}  // namespace velmora::db
