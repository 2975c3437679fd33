#include "learning/seeding.hpp"

#include "core/json.hpp"
#include "db/learning_course.hpp"
#include "learning/curriculum.hpp"

namespace velmora::learning {

std::string normalize_lemma(std::string_view lemma) {
    std::string out(lemma);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ') c = '-';
    }
    return out;
}

std::string vocabulary_id(std::string_view lemma) {
    return "spanish-" + normalize_lemma(lemma);
}

namespace {

int64_t first_lesson_order(std::span<const model::CurriculumLesson> lessons, std::string_view id) {
    for (const auto& lesson : lessons) {
        if (lesson.id == id) return lesson.lesson_order;
    }
    return 99;
}

}  // namespace

Result<void> seed_course(db::Connection& db, std::span<const model::CurriculumLesson> lessons,
                         const Clock& clock) {
    const std::string now = now_rfc3339(clock);
    auto tx = db::Transaction::begin(db, db::Transaction::Mode::immediate);
    if (!tx) return fail(std::move(tx.error()));
    if (auto ok = db::insert_spanish_profile(db, now); !ok) return fail(std::move(ok.error()));
    for (const auto& lesson : lessons) {
        json::Json lemmas = json::Json::array();
        for (const auto& word : lesson.vocabulary) lemmas.push_back(word.lemma);
        const db::CurriculumItemRow item{lesson.id,          lesson.cefr_level,
                                         lesson.unit_id,     first_lesson_order(lessons, lesson.id),
                                         lesson.title,       lesson.grammar_focus,
                                         json::dump(lemmas), lesson.expected_minutes};
        if (auto ok = db::upsert_curriculum_item(db, item, now); !ok) {
            return fail(std::move(ok.error()));
        }
        for (const auto& word : lesson.vocabulary) {
            const std::string normalized = normalize_lemma(word.lemma);
            const db::CatalogWordRow row{"spanish-" + normalized,
                                         word.lemma,
                                         normalized,
                                         word.translation,
                                         lesson.cefr_level,
                                         lesson.teach.example_target,
                                         lesson.teach.example_native,
                                         word.lemma.find(' ') != std::string::npos};
            if (auto ok = db::upsert_catalog_word(db, row, now); !ok) {
                return fail(std::move(ok.error()));
            }
        }
    }
    return tx->commit();
}

Result<void> seed_spanish_course(db::Connection& db, const Clock& clock) {
    auto lessons = load_curriculum();
    if (!lessons) return fail(std::move(lessons.error()));
    return seed_course(db, *lessons, clock);
}

}  // namespace velmora::learning
