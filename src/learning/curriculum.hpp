#pragma once

// The embedded Spanish course, read once per process with the strict record reader. A course
// that does not read is an error value for every caller, never a crash.

#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/thread_contract.hpp"
#include "model/learning.hpp"

namespace velmora::learning {

using Curriculum = std::vector<model::CurriculumLesson>;

// The lessons of a curriculum text in file order, or "Failed to parse spanish.json curriculum: "
// followed by the reader's message with its line and column.
Result<Curriculum> parse_curriculum(std::string_view text);

// The embedded course; the first call reads it, later calls share the same list or the same
// error.
VELMORA_ANY_THREAD Result<std::span<const model::CurriculumLesson>> load_curriculum();

// The first lesson with exactly this id, or "Unknown lesson id: " + the id.
Result<const model::CurriculumLesson*> find_lesson(std::span<const model::CurriculumLesson> lessons,
                                                   std::string_view lesson_id);
Result<const model::CurriculumLesson*> find_lesson(std::string_view lesson_id);

}  // namespace velmora::learning
