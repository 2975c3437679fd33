#pragma once

// Mirrors the embedded course into the database before every learning command: the learner
// profile, the lesson list and the vocabulary catalogue. The run is one transaction, so a
// failure halfway leaves the rows of the previous run as they were.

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

}  // namespace velmora::learning
