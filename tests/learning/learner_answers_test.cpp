// Learners' answers through the course's own lessons, graded as a fair teacher grades them: each
// kind of slip beside a wrong answer of the same shape, and the note a taken slip earns.

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"
#include "learning/answer_check.hpp"
#include "learning/curriculum.hpp"

namespace velmora::learning {
namespace {

struct Case {
    const char* lesson;
    const char* step;  // "listening" or "guided"
    const char* given;
    bool right;
    const char* note;
};

const Case cases[] = {
    // A doubled blank inside a one-blank answer is still the answer.
    {"es-a1-10", "guided", "a  las", true, ""},
    {"es-a1-10", "guided", "a  los", false, ""},
    {"es-a1-3", "guided", "por  favor", true, ""},
    {"es-a1-3", "guided", "para  favor", false, ""},
    {"es-a2-18", "guided", "Ayer  comí en casa.", true, ""},
    {"es-a2-18", "guided", "Ayer  como en casa.", false, ""},
    {"es-b1-19", "guided", "Dudo que  sea verdad", true, ""},
    {"es-b1-19", "guided", "Dudo que  es verdad", false, ""},
    // The listening step asks what was understood, in English: one slipped letter in a word of
    // five letters or more is the word, and the right spelling is named.
    {"es-a1-3", "listening", "cofee", true, "Almost: coffee."},
    {"es-a1-3", "listening", "tea", false, ""},
    {"es-a1-7", "listening", "afternon", true, "Almost: afternoon."},
    {"es-a1-7", "listening", "morning", false, ""},
    {"es-a2-3", "listening", "Saterday", true, "Almost: Saturday."},
    {"es-a2-3", "listening", "Sunday", false, ""},
    {"es-b1-1", "listening", "medecine", true, "Almost: medicine."},
    {"es-b1-1", "listening", "medical", false, ""},
    {"es-b1-14", "listening", "the docter", true, "Almost: doctor."},
    {"es-b1-14", "listening", "nurse", false, ""},
    {"es-b1-15", "listening", "pricy", true, "Almost: pricey."},
    {"es-b1-15", "listening", "cheap", false, ""},
    {"es-b1-14", "listening", "doctor", true, ""},
    // Too short to tell a slip from another word, another first letter, two slips, or digits.
    {"es-a1-20", "listening", "hat", false, ""},
    {"es-a1-4", "listening", "where", false, ""},
    {"es-a2-3", "listening", "Satterdey", false, ""},
    {"es-b1-16", "listening", "1921", false, ""},
    {"es-b1-16", "listening", "1920", true, ""},
    // Spanish spelling stays strict.
    {"es-a1-7", "guided", "hablp", false, ""},
    {"es-a1-8", "guided", "vivvo", false, ""},
    {"es-a1-3", "guided", "por fabor", false, ""},
    {"es-a2-15", "guided", "cre", false, ""},
    // Accents are folded, but a learner whose accent differs is told which word is meant.
    {"es-a1-7", "guided", "habló", true, "Watch the accent: hablo."},
    {"es-a1-7", "guided", "hablas", false, ""},
    {"es-a1-7", "guided", "hablo", true, ""},
    {"es-a1-5", "guided", "mí", true, "Watch the accent: mi."},
    {"es-a1-5", "guided", "tu", false, ""},
    {"es-a1-2", "guided", "dé", true, "Watch the accent: de."},
    {"es-a2-15", "guided", "creó", true, "Watch the accent: creo."},
    {"es-a1-14", "guided", "necesitó", true, "Watch the accent: necesito."},
    {"es-a1-4", "guided", "esta", true, "Watch the accent: está."},
    {"es-a1-4", "guided", "está", true, ""},
    {"es-a1-4", "guided", "es", false, ""},
    {"es-a2-18", "guided", "Ayer comi en casa", true, "Watch the accent: comí."},
    {"es-a2-2", "guided", "comi ... bebi", true, "Watch the accent: comí, bebí."},
    {"es-a2-2", "guided", "como ... bebo", false, ""},
    // A wrong fill beside a right one is named; with none right the correction says it all.
    {"es-a2-2", "guided", "comí ... bebo", false, "The second fill is `bebí`."},
    {"es-a2-22", "guided", "era ... íbamos ... iba ... había", false, "The third fill is `fui`."},
    {"es-b1-6", "guided", "tengo, vas", false, "The second fill is `voy`."},
    {"es-a1-1", "guided", "me llamó", true, "Watch the accent: llamo."},
    // One pair of quotes around the answer is the answer; a final stop may sit on either side.
    {"es-a1-1", "guided", "\"soy\"", true, ""},
    {"es-a1-1", "guided", "\"eres\"", false, ""},
    {"es-a1-1", "guided", "\u201Csoy\u201D.", true, ""},
    {"es-a1-1", "guided", "'soy.'", true, ""},
    {"es-b1-17", "listening", "'daydreaming'", true, ""},
    {"es-b1-17", "listening", "'dreaming'", false, ""},
    {"es-a2-2", "guided", "\"comí ... bebí\"", true, ""},
};

TEST(LearnerAnswers, GradedAsAFairTeacherWould) {
    for (const auto& c : cases) {
        auto lesson = find_lesson(c.lesson);
        ASSERT_TRUE(lesson) << c.lesson;
        // As the turn engine reads an answer: trimmed, and a guided one lower-cased in ASCII.
        const std::string typed(text::trim(c.given));
        AnswerCheck check;
        if (std::string_view(c.step) == "listening") {
            ASSERT_TRUE((*lesson)->listening) << c.lesson;
            check = check_listening_answer(*(*lesson)->listening, typed);
        } else {
            check = check_guided_answer((*lesson)->guided, text::ascii_lower(typed));
        }
        EXPECT_EQ(check.right, c.right) << c.lesson << " " << c.step << ": " << c.given;
        EXPECT_EQ(check.note, c.note) << c.lesson << " " << c.step << ": " << c.given;
    }
}

}  // namespace
}  // namespace velmora::learning
