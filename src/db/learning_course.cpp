#include "db/learning_course.hpp"

#include "db/sql.hpp"

namespace velmora::db {

Result<void> insert_spanish_profile(Connection& db, std::string_view now) {
    return execute(db,
                   "INSERT INTO language_profiles (id, language_code, cefr_level, current_unit_id, "
                   "current_lesson_id, total_sessions, total_study_minutes, streak_days, "
                   "review_retention_target, created_at, updated_at) VALUES ('spanish-a1', "
                   "'spanish', 'A1', 'es-u01', NULL, 0, 0, 0, 0.90, ?1, ?1) "
                   "ON CONFLICT(id) DO NOTHING",
                   now);
}

Result<void> upsert_curriculum_item(Connection& db, const CurriculumItemRow& row,
                                    std::string_view now) {
    return execute(db,
                   "INSERT INTO language_curriculum_items (id, language_code, cefr_level, unit_id, "
                   "lesson_order, title, lesson_type, grammar_target, vocabulary_set_json, "
                   "estimated_minutes, status, created_at, updated_at) VALUES (?1, 'spanish', ?2, "
                   "?3, ?4, ?5, 'core', ?6, ?7, ?8, 'active', ?9, ?9) "
                   "ON CONFLICT(id) DO UPDATE SET title = excluded.title, "
                   "grammar_target = excluded.grammar_target, "
                   "vocabulary_set_json = excluded.vocabulary_set_json, "
                   "estimated_minutes = excluded.estimated_minutes, "
                   "updated_at = excluded.updated_at",
                   row.id, row.cefr_level, row.unit_id, row.lesson_order, row.title,
                   row.grammar_target, row.vocabulary_set_json, row.estimated_minutes, now);
}

Result<void> upsert_catalog_word(Connection& db, const CatalogWordRow& row, std::string_view now) {
    return execute(db,
                   "INSERT INTO language_vocabulary_catalog (id, language_code, lemma, "
                   "normalized_lemma, translation, category, cefr_level_introduced, "
                   "example_sentence, example_translation, is_phrase, created_at, updated_at) "
                   "VALUES (?1, 'spanish', ?2, ?3, ?4, 'core', ?5, ?6, ?7, ?8, ?9, ?9) "
                   "ON CONFLICT(id) DO UPDATE SET translation = excluded.translation, "
                   "updated_at = excluded.updated_at",
                   row.id, row.lemma, row.normalized_lemma, row.translation,
                   row.cefr_level_introduced, row.example_sentence, row.example_translation,
                   int64_t{row.is_phrase ? 1 : 0}, now);
}

Result<void> set_current_lesson(Connection& db, std::string_view lesson_id, std::string_view now) {
    return execute(db,
                   "UPDATE language_profiles SET current_lesson_id = ?1, updated_at = ?2 "
                   "WHERE id = 'spanish-a1'",
                   lesson_id, now);
}

Result<int64_t> clear_current_lesson(Connection& db, std::string_view now) {
    auto ran = execute(db,
                       "UPDATE language_profiles SET current_lesson_id = NULL, updated_at = ?1 "
                       "WHERE id = 'spanish-a1'",
                       now);
    if (!ran) return fail(std::move(ran.error()));
    return db.changes();
}

}  // namespace velmora::db
