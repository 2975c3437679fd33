#pragma once

// Mirrors the embedded course into the database: the learner profile, the lesson list and the
// vocabulary catalogue. A run is one transaction, so a failure halfway leaves the rows of the
// previous run as they were. The learning commands seed only when the rows are missing or were
// seeded from other course values than this build's.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "learning/clock.hpp"
#include "model/learning.hpp"

namespace velmora::learning {

// ASCII capitals lower-cased and each space turned into "-"; every other byte kept.
std::string normalize_lemma(std::string_view lemma);

// "spanish-" + the normalised lemma: the catalogue key of a word.
std::string vocabulary_id(std::string_view lemma);

Result<void> seed_course(db::Connection& db, std::span<const model::CurriculumLesson> lessons,
                         const Clock& clock);

// The embedded course; fails with the curriculum's own error when it does not read.
Result<void> seed_spanish_course(db::Connection& db, const Clock& clock);

// What the seeded rows must match: the digest of every value a run writes, and how many distinct
// lessons and words it writes.
struct CourseShape {
    int64_t digest = 0;
    int64_t lessons = 0;
    int64_t words = 0;
};
CourseShape course_shape(std::span<const model::CurriculumLesson> lessons);

// Seeds, and stores the digest with the rows, unless the stored digest is the shape's and the
// profile, lessons and words are all there.
Result<void> ensure_course(db::Connection& db, std::span<const model::CurriculumLesson> lessons,
                           const CourseShape& shape, const Clock& clock);
Result<void> ensure_spanish_course(db::Connection& db, const Clock& clock);

}  // namespace velmora::learning
