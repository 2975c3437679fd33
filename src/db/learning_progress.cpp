/*
 * Writes and reads a learner's course history as single SQL statements, doing the counting and
 * capping inside SQLite so that no value has to be fetched before it is changed. A finished lesson
 * is spread over separate calls: its completion row, the profile's totals and one schedule for
 * each word. Later ratings move those same progress rows on, and the due queue and the notebook
 * read them joined to the catalogue. A caller that wants a lesson's writes to stand or fall
 * together holds one transaction around the calls.
 */
#include "db/learning_progress.hpp"

#include "db/sql.hpp"

namespace velmora::db {
namespace {

// SQLite turns an overflowing integer sum into a REAL, which the strict readers then refuse.
#define VELMORA_INT64_MAX "9223372036854775807"
// The column name is pasted between string literals, so it has to be a literal itself. A count of
// 41 becomes 42, while one already at the maximum stays there. A NULL count fails the comparison
// and stays NULL, because NULL + 1 is NULL.
#define VELMORA_PLUS_ONE(column) \
    "CASE WHEN " column " >= " VELMORA_INT64_MAX " THEN " column " ELSE " column " + 1 END"

// Fields are taken by position, so these reads must keep the column order of the SELECT in
// list_due_review_items. The status is checked once, after the last read, and an error there
// discards the whole item.
Result<model::ReviewQueueItem> read_queue_item(const Statement& row) {
    RowReader r(row);
    model::ReviewQueueItem item;
    item.vocabulary_id = r.text();
    item.lemma = r.text();
    item.translation = r.text();
    item.mastery_level = r.int64();
    item.due_at = r.optional_text();
    item.weakness_count = r.int64();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return item;
}

// Must read in the order of notebook_columns below; adding or moving a column means changing both.
Result<model::NotebookWord> read_notebook_word(const Statement& row) {
    RowReader r(row);
    model::NotebookWord word;
    word.vocabulary_id = r.text();
    word.lemma = r.text();
    word.translation = r.text();
    word.mastery_level = r.int64();
    word.review_count = r.int64();
    word.weakness_count = r.int64();
    word.due_at = r.optional_text();
    word.last_rating = r.optional_text();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return word;
}

// The profile test belongs to the join and not to a WHERE: a word without progress then keeps its
// row, with NULLs that COALESCE turns into zeros. In a WHERE the test would drop such words.
constexpr std::string_view notebook_columns =
    "SELECT c.id, c.lemma, c.translation, COALESCE(p.mastery_level, 0), "
    "COALESCE(p.review_count, 0), COALESCE(p.lapse_count, 0), p.due_at, p.last_rating "
    "FROM language_vocabulary_catalog c LEFT JOIN language_vocabulary_progress p "
    "ON p.vocabulary_id = c.id AND p.profile_id = 'spanish-a1'";

}  // namespace

// The bounds are tested by subtraction, because adding first could already overflow. With a total
// 10 below the maximum and 30 minutes, the total exceeds maximum - 30, so the maximum is stored.
// The sign tests keep the subtraction itself in range. The minimum is spelled -maximum - 1 because
// SQLite would read its digits alone as a REAL.
Result<void> record_profile_session(Connection& db, std::string_view unit_id, int64_t minutes,
                                    std::string_view now) {
    return execute(
        db,
        "UPDATE language_profiles SET current_unit_id = ?1, current_lesson_id = NULL, "
        "total_sessions = " VELMORA_PLUS_ONE("total_sessions") ", "
        "total_study_minutes = CASE "
        "WHEN ?2 > 0 AND total_study_minutes > " VELMORA_INT64_MAX " - ?2 "
        "THEN " VELMORA_INT64_MAX " "
        "WHEN ?2 < 0 AND total_study_minutes < (-" VELMORA_INT64_MAX " - 1) - ?2 "
        "THEN -" VELMORA_INT64_MAX " - 1 "
        "ELSE total_study_minutes + ?2 END, "
        "last_session_at = ?3, updated_at = ?3 WHERE id = 'spanish-a1'",
        unit_id, minutes, now);
}

// There is no conflict clause, so a row that breaks a constraint fails the call instead of
// replacing an earlier completion.
Result<void> insert_completed_lesson(Connection& db, const CompletedLessonRow& row) {
    return execute(db,
                   "INSERT INTO language_lessons (id, profile_id, lesson_id, language_code, "
                   "cefr_level, completed_at, score, accuracy_percent, new_words_count, "
                   "review_words_count, duration_seconds, grammar_focus, notes, memory_write_json) "
                   "VALUES (?1, 'spanish-a1', ?2, 'spanish', 'A1', ?3, ?4, ?5, ?6, 0, ?7, ?8, ?9, "
                   "'{}')",
                   row.id, row.lesson_id, row.completed_at, row.score, row.accuracy_percent,
                   row.new_words_count, row.duration_seconds, row.grammar_focus, row.notes);
}

// The weak flag is bound as 0 or 1 so the SQL can calculate with it: a new weak word starts with
// one lapse and 1 - 1 = 0 correct in a row. For an existing row, plain column names mean the
// stored values and excluded the ones offered. Mastery 9 with a gain of 3 is capped at 10, while
// status, ease_factor, first_learned_at and introduced_lesson_id keep what they had.
Result<void> schedule_lesson_word(Connection& db, const LessonWordSchedule& word) {
    const int64_t weak = word.weak ? 1 : 0;
    return execute(
        db,
        "INSERT INTO language_vocabulary_progress (id, profile_id, vocabulary_id, mastery_level, "
        "status, due_at, first_learned_at, last_seen_at, last_reviewed_at, introduced_lesson_id, "
        "review_count, lapse_count, consecutive_correct, recognition_score, production_score, "
        "last_rating, ease_factor, srs_interval_days, srs_repetitions, created_at, updated_at) "
        "VALUES (?1, 'spanish-a1', ?2, ?3, 'learning', ?4, ?5, ?5, ?5, ?6, 1, ?7, 1 - ?7, ?8, ?9, "
        "?10, 2.3, ?11, 1, ?5, ?5) "
        "ON CONFLICT(profile_id, vocabulary_id) DO UPDATE SET "
        "mastery_level = min(10, COALESCE(mastery_level, 0) + ?3), "
        "due_at = excluded.due_at, last_seen_at = excluded.last_seen_at, "
        "last_reviewed_at = excluded.last_reviewed_at, "
        "recognition_score = excluded.recognition_score, "
        "production_score = excluded.production_score, last_rating = excluded.last_rating, "
        "srs_interval_days = excluded.srs_interval_days, "
        "review_count = " VELMORA_PLUS_ONE("review_count") ", "
        "lapse_count = CASE WHEN ?7 = 0 THEN lapse_count ELSE " VELMORA_PLUS_ONE("lapse_count") " END, "
        "consecutive_correct = CASE WHEN ?7 = 1 THEN 0 "
        "ELSE " VELMORA_PLUS_ONE("consecutive_correct") " END, "
        "srs_repetitions = " VELMORA_PLUS_ONE("srs_repetitions") ", "
        "updated_at = excluded.updated_at",
        word.new_id, word.vocabulary_id, word.mastery_gain, word.due_at, word.now, word.lesson_id,
        weak, word.recognition_score, word.production_score, word.rating_label,
        word.interval_days);
}

// datetime() makes times written in different forms comparable, and rowid settles equal times by
// insertion order.
Result<std::vector<std::string>> list_completed_lessons(Connection& db) {
    return query_records(db,
                         "SELECT lesson_id FROM language_lessons WHERE profile_id = 'spanish-a1' "
                         "ORDER BY datetime(completed_at) ASC, rowid ASC",
                         [](const Statement& row) { return read_text(row, 0); });
}

Result<std::optional<std::string>> last_lesson_notes(Connection& db) {
    auto notes = query_row(db,
                           "SELECT notes FROM language_lessons WHERE profile_id = 'spanish-a1' "
                           "ORDER BY datetime(completed_at) DESC, rowid DESC LIMIT 1",
                           [](const Statement& row) { return read_optional_text(row, 0); });
    if (!notes) return fail(std::move(notes.error()));
    // Two levels of optional arrive here: the outer one is empty when there is no completion, the
    // inner one when the notes are NULL. Both end as an empty result, not an error.
    if (!*notes) return std::optional<std::string>{};
    return std::move(**notes);
}

// A due time SQLite cannot read makes datetime() NULL, which fails the comparison and leaves the
// word out. The inner join also leaves out progress whose word is not in the catalogue.
Result<std::vector<model::ReviewQueueItem>> list_due_review_items(Connection& db,
                                                                  std::string_view now) {
    return query_records(
        db,
        "SELECT c.id, c.lemma, c.translation, p.mastery_level, p.due_at, p.lapse_count "
        "FROM language_vocabulary_progress p JOIN language_vocabulary_catalog c "
        "ON c.id = p.vocabulary_id WHERE p.profile_id = 'spanish-a1' AND p.due_at IS NOT NULL "
        "AND datetime(p.due_at) <= datetime(?1) "
        "ORDER BY p.lapse_count DESC, datetime(p.due_at) ASC LIMIT 20",
        read_queue_item, now);
}

Result<std::vector<model::NotebookWord>> list_notebook_words(Connection& db) {
    return query_records(
        db, std::string(notebook_columns) + " WHERE p.id IS NOT NULL ORDER BY c.lemma ASC",
        read_notebook_word);
}

// SQLite computes every SET expression from the row's old values, so the order of the assignments
// does not matter. A lapse takes mastery from 4 to 3 but never below 1; otherwise rating_index is
// the gain, so 9 with an index of 3 stops at 10.
Result<void> rate_word_progress(Connection& db, const ReviewRatingChange& change) {
    const int64_t lapse = change.lapse ? 1 : 0;
    return execute(
        db,
        "UPDATE language_vocabulary_progress SET due_at = ?3, last_reviewed_at = ?2, "
        "updated_at = ?2, review_count = " VELMORA_PLUS_ONE("review_count") ", "
        "lapse_count = CASE WHEN ?4 = 0 THEN lapse_count ELSE " VELMORA_PLUS_ONE("lapse_count") " END, "
        "consecutive_correct = CASE WHEN ?4 = 1 THEN 0 "
        "ELSE " VELMORA_PLUS_ONE("consecutive_correct") " END, "
        "mastery_level = CASE WHEN ?4 = 1 THEN max(1, mastery_level - 1) "
        "ELSE min(10, mastery_level + ?5) END, "
        "last_rating = ?6, srs_interval_days = ?7, "
        "srs_repetitions = " VELMORA_PLUS_ONE("srs_repetitions") " "
        "WHERE profile_id = 'spanish-a1' AND vocabulary_id = ?1",
        change.vocabulary_id, change.now, change.due_at, lapse, change.rating_index,
        change.rating_label, change.interval_days);
}

// Filtering on the catalogue's id, not on a progress column, keeps words that were never studied.
Result<std::optional<model::NotebookWord>> load_notebook_word(Connection& db,
                                                              std::string_view vocabulary_id) {
    return query_row(db, std::string(notebook_columns) + " WHERE c.id = ?1", read_notebook_word,
                     vocabulary_id);
}

#undef VELMORA_PLUS_ONE
#undef VELMORA_INT64_MAX

}  // namespace velmora::db
