#pragma once

// A finished lesson: its hand-off back to the companion (with the memory offer) and its record
// in storage: the profile's totals, one completion row and the first spaced-review scheduling
// of each of its words.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/connection.hpp"
#include "learning/clock.hpp"
#include "model/learning.hpp"

namespace velmora::learning {

struct LessonHandoff {
    std::string title;
    std::string summary;
    std::string opener;
    json::Json memory;  // the form of record_session_memory's request
};

// One fact per word for the first three words of the lesson.
json::Json lesson_vocabulary_facts(std::span<const model::CurriculumVocab> vocabulary);

LessonHandoff learning_memory_candidates(const model::CurriculumLesson& lesson,
                                         std::string_view companion_name);

struct LessonResult {
    std::vector<std::string> weak_words;
    int64_t rating = 2;  // 0 "again" .. 3 "easy"
    std::string notes;
    int64_t correct_count = 0;
    int64_t mistake_count = 0;
};

// Writes the completion on the caller's connection inside the caller's transaction.
Result<void> record_lesson_completion(db::Connection& db, const model::CurriculumLesson& lesson,
                                      const LessonResult& result, const Clock& clock);

// The same in a transaction of its own: all of it is stored, or none.
Result<void> complete_lesson(db::Connection& db, const model::CurriculumLesson& lesson,
                             const LessonResult& result, const Clock& clock);

}  // namespace velmora::learning
