/*
 * Writes and reads the Spanish course tables: the learner's profile, curriculum items, the word
 * catalogue and a digest of the course. The same three statements serve two paths. CourseWriter
 * prepares them once and reruns them for many rows, while the free functions run them singly
 * through execute. Inserts can be repeated, because a conflict on id either keeps the row or
 * updates chosen columns.
 */
#include "db/learning_course.hpp"

#include "db/sql.hpp"

namespace velmora::db {

namespace {

// DO NOTHING keeps an existing learner's level, streak and current lesson when the course is
// seeded again. ?1 fills both timestamps.
constexpr std::string_view profile_sql =
    "INSERT INTO language_profiles (id, language_code, cefr_level, current_unit_id, "
    "current_lesson_id, total_sessions, total_study_minutes, streak_days, "
    "review_retention_target, created_at, updated_at) VALUES ('spanish-a1', "
    "'spanish', 'A1', 'es-u01', NULL, 0, 0, 0, 0.90, ?1, ?1) "
    "ON CONFLICT(id) DO NOTHING";

// On conflict only the title, grammar, vocabulary, minutes and updated_at change. The level, unit,
// lesson order, status and created_at of an existing item stay, so changing those in the course
// data does not reach stored rows.
constexpr std::string_view item_sql =
    "INSERT INTO language_curriculum_items (id, language_code, cefr_level, unit_id, "
    "lesson_order, title, lesson_type, grammar_target, vocabulary_set_json, "
    "estimated_minutes, status, created_at, updated_at) VALUES (?1, 'spanish', ?2, "
    "?3, ?4, ?5, 'core', ?6, ?7, ?8, 'active', ?9, ?9) "
    "ON CONFLICT(id) DO UPDATE SET title = excluded.title, "
    "grammar_target = excluded.grammar_target, "
    "vocabulary_set_json = excluded.vocabulary_set_json, "
    "estimated_minutes = excluded.estimated_minutes, "
    "updated_at = excluded.updated_at";

// An existing word takes only a new translation; its lemma, level and example sentences stay as
// first stored.
constexpr std::string_view word_sql =
    "INSERT INTO language_vocabulary_catalog (id, language_code, lemma, "
    "normalized_lemma, translation, category, cefr_level_introduced, "
    "example_sentence, example_translation, is_phrase, created_at, updated_at) "
    "VALUES (?1, 'spanish', ?2, ?3, ?4, 'core', ?5, ?6, ?7, ?8, ?9, ?9) "
    "ON CONFLICT(id) DO UPDATE SET translation = excluded.translation, "
    "updated_at = excluded.updated_at";

// Binds the values to ?1, ?2, ... of a prepared statement and runs it; the statement is reset
// for its next row whatever the outcome.
template <class... Args>
Result<void> run_again(Connection& db, Statement& statement, const Args&... args) {
    int index = 0;
    // The fold binds from left to right, so the arguments' order is their parameter number. After
    // the first failure the rest are skipped and that error is carried through.
    Result<void> bound;
    ((bound = bound ? detail::bind_one(statement, ++index, args) : bound), ...);
    Result<void> ran = bound;
    if (ran) {
        // Outside a transaction the single write acquires the writer lock for itself; inside one
        // it uses an empty lock and acquires nothing.
        const WriterLock writer = db.in_transaction() ? WriterLock{} : WriterLock::acquire();
        ran = statement.run();
    }
    (void)statement.reset();
    // The outcome was stored before the reset, whose own result is dropped, so the caller sees the
    // bind or run error.
    return ran;
}

}  // namespace

// Gives a writer only if all three statements compile, so a missing table shows up before any row
// is written. The writer goes on using db, which must outlive it.
Result<CourseWriter> CourseWriter::prepare(Connection& db) {
    auto profile = Statement::prepare(db, profile_sql);
    if (!profile) return fail(std::move(profile.error()));
    auto item = Statement::prepare(db, item_sql);
    if (!item) return fail(std::move(item.error()));
    auto word = Statement::prepare(db, word_sql);
    if (!word) return fail(std::move(word.error()));
    return CourseWriter(db, std::move(*profile), std::move(*item), std::move(*word));
}

Result<void> CourseWriter::insert_profile(std::string_view now) {
    return run_again(*m_db, m_profile, now);
}

Result<void> CourseWriter::upsert_item(const CurriculumItemRow& row, std::string_view now) {
    // The order must follow ?1 to ?9 in item_sql, and upsert_curriculum_item repeats it; a change
    // to the statement has to be made in both.
    return run_again(*m_db, m_item, row.id, row.cefr_level, row.unit_id, row.lesson_order,
                     row.title, row.grammar_target, row.vocabulary_set_json, row.estimated_minutes,
                     now);
}

Result<void> CourseWriter::upsert_word(const CatalogWordRow& row, std::string_view now) {
    return run_again(*m_db, m_word, row.id, row.lemma, row.normalized_lemma, row.translation,
                     row.cefr_level_introduced, row.example_sentence, row.example_translation,
                     int64_t{row.is_phrase ? 1 : 0}, now);
}

// Zero stands for no stored row as well as for a NULL digest, so a stored digest of 0 looks the
// same as none.
Result<int64_t> stored_course_digest(Connection& db) {
    return query_int64(db,
                       "SELECT COALESCE((SELECT curriculum_digest FROM language_course_seed "
                       "WHERE id = 1), 0)");
}

// The table is used as a single row with id 1, which each call overwrites.
Result<void> store_course_digest(Connection& db, int64_t digest) {
    return execute(db,
                   "INSERT INTO language_course_seed (id, curriculum_digest) VALUES (1, ?1) "
                   "ON CONFLICT(id) DO UPDATE SET curriculum_digest = excluded.curriculum_digest",
                   digest);
}

// The profile count covers just the one fixed id, so it is 0 or 1 if ids are unique, while items
// and words are counted across the whole tables.
Result<CourseRowCounts> count_course_rows(Connection& db) {
    auto statement = prepare(db,
                             "SELECT (SELECT COUNT(*) FROM language_profiles WHERE id = "
                             "'spanish-a1'), (SELECT COUNT(*) FROM language_curriculum_items), "
                             "(SELECT COUNT(*) FROM language_vocabulary_catalog)");
    if (!statement) return fail(std::move(statement.error()));
    // A SELECT of scalar subqueries yields one row even when the tables are empty, so only an
    // error needs testing.
    auto row = statement->step();
    if (!row) return fail(std::move(row.error()));
    RowReader r(*statement);
    // Braces guarantee left-to-right evaluation, which the successive reads depend on to match the
    // columns; a failed read is picked up from status afterwards.
    CourseRowCounts counts{r.int64(), r.int64(), r.int64()};
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return counts;
}

Result<void> insert_spanish_profile(Connection& db, std::string_view now) {
    return execute(db, profile_sql, now);
}

Result<void> upsert_curriculum_item(Connection& db, const CurriculumItemRow& row,
                                    std::string_view now) {
    return execute(db, item_sql, row.id, row.cefr_level, row.unit_id, row.lesson_order, row.title,
                   row.grammar_target, row.vocabulary_set_json, row.estimated_minutes, now);
}

Result<void> upsert_catalog_word(Connection& db, const CatalogWordRow& row, std::string_view now) {
    return execute(db, word_sql, row.id, row.lemma, row.normalized_lemma, row.translation,
                   row.cefr_level_introduced, row.example_sentence, row.example_translation,
                   int64_t{row.is_phrase ? 1 : 0}, now);
}

// Without a profile row the update matches nothing and still succeeds.
Result<void> set_current_lesson(Connection& db, std::string_view lesson_id, std::string_view now) {
    return execute(db,
                   "UPDATE language_profiles SET current_lesson_id = ?1, updated_at = ?2 "
                   "WHERE id = 'spanish-a1'",
                   lesson_id, now);
}

// Answers the number of rows matched: 1 for an existing profile even if its lesson was already
// NULL, 0 if there is no profile.
Result<int64_t> clear_current_lesson(Connection& db, std::string_view now) {
    auto ran = execute(db,
                       "UPDATE language_profiles SET current_lesson_id = NULL, updated_at = ?1 "
                       "WHERE id = 'spanish-a1'",
                       now);
    if (!ran) return fail(std::move(ran.error()));
    // Read straight after the update, since another write on this connection would replace the
    // count.
    return db.changes();
}

}  // namespace velmora::db
