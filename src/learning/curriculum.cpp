/*
 * Parses the embedded course text into lessons, keeps the outcome for the process and looks
 * lessons up by id. Lookups by id alone load the course first and then search it like the others.
 */
#include "learning/curriculum.hpp"

#include "core/embedded.hpp"
#include "core/strict_reader.hpp"

namespace velmora::learning {

Result<Curriculum> parse_curriculum(std::string_view text) {
    auto parsed = json::read_text<Curriculum>(text, json::stored_record_rules);
    if (!parsed) return fail(std::move(parsed.error()).context("Failed to parse spanish.json curriculum: "));
    return parsed;
}

Result<std::span<const model::CurriculumLesson>> load_curriculum() {
    // A static local is initialised once even when threads race to it, and a failed read is kept
    // in the same way as a good one.
    static const Result<Curriculum> course = [] {
        const auto files = embedded::embedded_curriculum();
        // With no embedded file the parser gets empty text, since front() on an empty list is
        // undefined.
        return parse_curriculum(files.empty() ? std::string_view{} : files.front().contents);
    }();
    if (!course) return fail(course.error());
    // The span views the static list, so it and the lesson pointers found through it stay valid
    // between calls.
    return std::span<const model::CurriculumLesson>(*course);
}

Result<const model::CurriculumLesson*> find_lesson(std::span<const model::CurriculumLesson> lessons,
                                                   std::string_view lesson_id) {
    for (const auto& lesson : lessons) {
        // Points into the caller's list, so it must not outlive that list.
        if (lesson.id == lesson_id) return &lesson;
    }
    return fail("Unknown lesson id: " + std::string(lesson_id));
}

Result<const model::CurriculumLesson*> find_lesson(std::string_view lesson_id) {
    auto lessons = load_curriculum();
    if (!lessons) return fail(std::move(lessons.error()));
    return find_lesson(*lessons, lesson_id);
}

}  // namespace velmora::learning
