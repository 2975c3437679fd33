/*
 * Writes the course into the database and decides whether that is needed. A course is first
 * reduced to a shape, a digest plus counts of distinct lessons and words; when the stored digest
 * or the row counts do not fit it, the rows and the new digest are written in one transaction. The
 * plain seeding functions skip that check and write the rows each time. Word ids are derived from
 * lemmas, so the writing and the counting must derive them alike.
 */
#include "learning/seeding.hpp"

#include <set>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "db/learning_course.hpp"
#include "learning/curriculum.hpp"

namespace velmora::learning {

// Spaces are neither trimmed nor merged, so two in a row give two dashes. "Buenos Días" becomes
// "buenos-días": the bytes of the accented letter lie outside A to Z and pass through.
std::string normalize_lemma(std::string_view lemma) {
    std::string out(lemma);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ') c = '-';
    }
    return out;
}

// Lemmas that differ only in ASCII case, or in a space against a dash, share one id: "Por favor"
// and "por-favor" both give "spanish-por-favor".
std::string vocabulary_id(std::string_view lemma) {
    return "spanish-" + normalize_lemma(lemma);
}

namespace {

// When an id occurs twice in the list, both entries get the order of the first. The callers here
// take the id from the same list, so they do not reach the 99.
int64_t first_lesson_order(std::span<const model::CurriculumLesson> lessons, std::string_view id) {
    for (const auto& lesson : lessons) {
        if (lesson.id == id) return lesson.lesson_order;
    }
    return 99;
}

// The rows of every lesson and word, through statements prepared once for the run.
Result<void> write_rows(db::Connection& db, std::span<const model::CurriculumLesson> lessons,
                        std::string_view now) {
    auto writer = db::CourseWriter::prepare(db);
    if (!writer) return fail(std::move(writer.error()));
    if (auto ok = writer->insert_profile(now); !ok) return fail(std::move(ok.error()));
    for (const auto& lesson : lessons) {
        // The lesson row keeps the lemmas as the course spells them; only the word rows carry the
        // normalised form.
        json::Json lemmas = json::Json::array();
        for (const auto& word : lesson.vocabulary) lemmas.push_back(word.lemma);
        const db::CurriculumItemRow item{lesson.id,          lesson.cefr_level,
                                         lesson.unit_id,     first_lesson_order(lessons, lesson.id),
                                         lesson.title,       lesson.grammar_focus,
                                         json::dump(lemmas), lesson.expected_minutes};
        if (auto ok = writer->upsert_item(item, now); !ok) {
            return fail(std::move(ok.error()));
        }
        for (const auto& word : lesson.vocabulary) {
            const std::string normalized = normalize_lemma(word.lemma);
            // This must build the same id as vocabulary_id, because course_shape counts distinct
            // words with that function. A word taught in two lessons is written twice under one
            // id.
            const db::CatalogWordRow row{"spanish-" + normalized,
                                         word.lemma,
                                         normalized,
                                         word.translation,
                                         lesson.cefr_level,
                                         lesson.teach.example_target,
                                         lesson.teach.example_native,
                                         word.lemma.find(' ') != std::string::npos};
            if (auto ok = writer->upsert_word(row, now); !ok) {
                return fail(std::move(ok.error()));
            }
        }
    }
    return {};
}

}  // namespace

// Stores no digest itself; ensure_course is the one that records which course the rows came from.
Result<void> seed_course(db::Connection& db, std::span<const model::CurriculumLesson> lessons,
                         const Clock& clock) {
    const std::string now = now_rfc3339(clock);
    auto tx = db::Transaction::begin(db, db::Transaction::Mode::immediate);
    if (!tx) return fail(std::move(tx.error()));
    if (auto ok = write_rows(db, lessons, now); !ok) return fail(std::move(ok.error()));
    return tx->commit();
}

Result<void> seed_spanish_course(db::Connection& db, const Clock& clock) {
    auto lessons = load_curriculum();
    if (!lessons) return fail(std::move(lessons.error()));
    return seed_course(db, *lessons, clock);
}

CourseShape course_shape(std::span<const model::CurriculumLesson> lessons) {
    // Every value the seeding writes, each ended by a separator no course text holds.
    std::string values = "course-rows-1\x1e";
    // The end mark keeps neighbouring values apart: without it "ab" then "c" would hash like "a"
    // then "bc". Normalised lemmas are not hashed themselves, so a change to how rows are derived
    // needs a new prefix on the text above to alter the digest.
    auto add = [&](std::string_view v) {
        values += v;
        values += '\x1f';
    };
    // Counted as sets because a repeated lesson or word id is one row. The lesson views point into
    // the caller's span; the word ids are built on the fly, so that set owns its strings.
    std::set<std::string_view> lesson_ids;
    std::set<std::string> word_ids;
    for (const auto& lesson : lessons) {
        lesson_ids.insert(lesson.id);
        add(lesson.id);
        add(lesson.cefr_level);
        add(lesson.unit_id);
        add(std::to_string(first_lesson_order(lessons, lesson.id)));
        add(lesson.title);
        add(lesson.grammar_focus);
        add(std::to_string(lesson.expected_minutes));
        add(lesson.teach.example_target);
        add(lesson.teach.example_native);
        for (const auto& word : lesson.vocabulary) {
            word_ids.insert(vocabulary_id(word.lemma));
            add(word.lemma);
            add(word.translation);
        }
        values += '\x1e';
    }
    // 31 bits of the SHA-256, never 0 (the mark of a database never seeded).
    const std::string hex = crypto::sha256_hex(values);
    // Eight hex digits are 32 bits and the mask drops the top one: "ffffffff" gives 2147483647,
    // while "80000000" gives 0 and is then raised to 1.
    int64_t digest = static_cast<int64_t>(std::stoull(hex.substr(0, 8), nullptr, 16) & 0x7fffffff);
    if (digest == 0) digest = 1;
    return {digest, static_cast<int64_t>(lesson_ids.size()), static_cast<int64_t>(word_ids.size())};
}

// The digest is compared first, so a database never seeded is answered without counting. More
// lessons or words than the shape has are accepted, as rows of an earlier course may remain; fewer
// mean that some were lost, and the course is written again.
Result<bool> course_current(db::Connection& db, const CourseShape& shape) {
    auto stored = db::stored_course_digest(db);
    if (!stored) return fail(std::move(stored.error()));
    if (*stored != shape.digest) return false;
    auto counts = db::count_course_rows(db);
    if (!counts) return fail(std::move(counts.error()));
    return counts->profiles == 1 && counts->lessons >= shape.lessons &&
           counts->words >= shape.words;
}

Result<void> ensure_course(db::Connection& db, std::span<const model::CurriculumLesson> lessons,
                           const CourseShape& shape, const Clock& clock) {
    auto current = course_current(db, shape);
    if (!current) return fail(std::move(current.error()));
    if (*current) return {};
    const std::string now = now_rfc3339(clock);
    auto tx = db::Transaction::begin(db, db::Transaction::Mode::immediate);
    if (!tx) return fail(std::move(tx.error()));
    if (auto ok = write_rows(db, lessons, now); !ok) return fail(std::move(ok.error()));
    // Stored in the same transaction as the rows, so a failed run cannot leave a new digest beside
    // old rows.
    if (auto ok = db::store_course_digest(db, shape.digest); !ok) {
        return fail(std::move(ok.error()));
    }
    return tx->commit();
}

Result<void> ensure_spanish_course(db::Connection& db, const Clock& clock) {
    auto lessons = load_curriculum();
    if (!lessons) return fail(std::move(lessons.error()));
    // Hashed once per process, on the first successful load, and reused by later calls; this
    // relies on the embedded course staying the same while the program runs.
    static const CourseShape embedded = course_shape(*lessons);
    return ensure_course(db, *lessons, embedded, clock);
}

}  // namespace velmora::learning
