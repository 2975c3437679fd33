#pragma once

// The course rows mirrored from the embedded curriculum (the learner profile, the lesson list
// and the vocabulary catalogue) and the profile's pointer to the lesson in progress. Every
// statement names the one profile 'spanish-a1'; none opens a transaction of its own.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

struct CurriculumItemRow {
    std::string id;
    std::string cefr_level;
    std::string unit_id;
    int64_t lesson_order = 0;
    std::string title;
    std::string grammar_target;
    std::string vocabulary_set_json;
    int64_t estimated_minutes = 0;
};

struct CatalogWordRow {
    std::string id;
    std::string lemma;
    std::string normalized_lemma;
    std::string translation;
    std::string cefr_level_introduced;
    std::string example_sentence;
    std::string example_translation;
    bool is_phrase = false;
};

// The seeding's three statements, prepared once for a whole run and reset between rows.
class CourseWriter {
  public:
    static Result<CourseWriter> prepare(Connection& db);

    // Creates the profile unless it exists; an existing profile is never changed.
    Result<void> insert_profile(std::string_view now);
    // Inserts the lesson, or refreshes its title, grammar target, lemma list and minutes.
    Result<void> upsert_item(const CurriculumItemRow& row, std::string_view now);
    // Inserts the word, or refreshes only its translation.
    Result<void> upsert_word(const CatalogWordRow& row, std::string_view now);

  private:
    CourseWriter(Connection& db, Statement profile, Statement item, Statement word)
        : m_db(&db),
          m_profile(std::move(profile)),
          m_item(std::move(item)),
          m_word(std::move(word)) {}
    Connection* m_db;
    Statement m_profile;
    Statement m_item;
    Statement m_word;
};

// The digest of the curriculum the course rows were last seeded from, kept in the one row of
// language_course_seed; 0 when none was stored.
Result<int64_t> stored_course_digest(Connection& db);
// Written inside the seeding's transaction, so it commits with the rows or not at all.
Result<void> store_course_digest(Connection& db, int64_t digest);

struct CourseRowCounts {
    int64_t profiles = 0;  // rows of 'spanish-a1'
    int64_t lessons = 0;
    int64_t words = 0;
};
Result<CourseRowCounts> count_course_rows(Connection& db);

// Creates the profile unless it exists; an existing profile is never changed.
Result<void> insert_spanish_profile(Connection& db, std::string_view now);

// Inserts the lesson, or refreshes the title, grammar target, lemma list and minutes of its row.
Result<void> upsert_curriculum_item(Connection& db, const CurriculumItemRow& row,
                                    std::string_view now);

// Inserts the word, or refreshes only its translation.
Result<void> upsert_catalog_word(Connection& db, const CatalogWordRow& row, std::string_view now);

Result<void> set_current_lesson(Connection& db, std::string_view lesson_id, std::string_view now);

// The number of profile rows changed.
Result<int64_t> clear_current_lesson(Connection& db, std::string_view now);

}  // namespace velmora::db
