// Answer checking, self-ratings and the companion's line after a graded step.

#include "learning/answer_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "learning/curriculum.hpp"

namespace velmora::learning {
namespace {

// Both sides are lower-cased and lose their accents before they are compared. Acute, grave,
// circumflex and diaeresis go from the vowels shown here, but a tilde or ring makes a different
// letter: `nino` is wrong for `niño`, and `Åsa` for `asa`.
TEST(AnswerCheck, FoldsCaseAndSpanishAccentsOnly) {
    struct Case {
        std::string given, expected;
        bool match;
    };
    // Punctuation is compared apart from the opening marks: `¡Hola!` becomes `hola!`, which equals
    // `hola!` but not `hola`. Blanks inside count too, so a doubled one is a mismatch.
    const Case cases[] = {
        {"MÁS", "más", true},
        {"mas", "más", true},
        {"¿Cómo estás?", "como estas?", true},  // the opening mark goes, the closing one stays
        {"¡Hola!", "hola", false},
        {"¡Hola!", "hola!", true},
        {"Über", "uber", true},
        {"ÀÉÎÖÙ", "aeiou", true},
        {"nino", "niño", false},
        {"sao", "são", false},
        {"Åsa", "asa", false},
        {"Me llamo Ana.", "me llamo ana", false},  // the full stop counts
        {"me  llamo", "me llamo", false},
        {"soy", " soy", false},    // the expected side is not trimmed
        {"ΣΟΦΟΣ", "σοφος", true},  // full lower case, final sigma included
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answers_match(c.given, c.expected), c.match) << c.given << " / " << c.expected;
    }
    // fold_accents on its own keeps the case: `Ñandú` turns into `Ñandu`, with the accent gone
    // from the u and the tilde kept. Lower-casing is therefore a separate part of answers_match.
    EXPECT_EQ(fold_accents("¿Qué TAL? Ñandú"), "Que TAL? Ñandu");
}

// More lenient than answers_match: a leading `a`, `an` or `the`, final marks and extra blanks are
// ignored on top of case and accents. `A Coffee.` loses its capitals, its article and its full
// stop and leaves `coffee`.
TEST(AnswerCheck, ListeningAnswersIgnoreALeadingArticleAndFinalPunctuation) {
    struct Case {
        std::string given, expected;
        bool match;
    };
    const Case cases[] = {
        {"coffee", "coffee", true},
        {"a coffee", "coffee", true},
        {"A Coffee.", "coffee", true},
        {"coffee.", "coffee", true},
        {"the afternoon", "afternoon", true},
        {"an island!", "island", true},
        {"island?!", "island", true},
        {"Bogota", "Bogotá", true},
        {"10.", "10", true},
        {"the", "the", true},           // an article alone stays itself
        {"a  coffee", "coffee", true},  // blanks inside are squeezed
        {"in the afternoon", "afternoon", false},
        {"coffees", "coffee", false},
        {"Londres", "London", false},  // the question asks for English
        {"cof.fee", "coffee", false},  // only the end loses its punctuation
        {"coffee a", "coffee", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listening_answer_matches(c.given, c.expected), c.match)
            << c.given << " / " << c.expected;
    }
}

// Dots, a comma or a plain blank may stand between the fills, whichever of them the lesson's own
// answer uses. Number and order still count: `llovíasalí` has no separator, so it is one fill
// where two are due.
TEST(AnswerCheck, GuidedFillsOfSeveralBlanksTakeAnySeparator) {
    const model::GuidedStep two{"Complete: ___ cuando ___ de casa.", "llovía ... salí", {}, "x"};
    // An alternative replaces the whole answer, not a single blank, which is why `tengo` is
    // repeated in it: `tengo...iré` is matched against `tengo, iré` as a pair.
    const model::GuidedStep b1{
        "Complete: Si ___ tiempo, ___ al cine.", "tengo, voy", {"tengo, iré"}, "x"};
    const model::GuidedStep one{"Complete: ___ padre.", "mi", {"tu", "su"}, "x"};
    const model::GuidedStep rewrite{"Rewrite: Es verdad.", "Dudo que sea verdad.", {}, "x"};
    struct Case {
        // A pointer lets many rows share one step; the steps are declared before the table and
        // outlive it.
        const model::GuidedStep* step;
        std::string given;
        bool match;
    };
    const Case cases[] = {
        {&two, "llovía ... salí", true},
        {&two, "llovía...salí", true},
        {&two, "llovía, salí", true},
        {&two, "llovia salí", true},
        {&two, "llovía … salí", true},
        {&two, "llovía  ,  salí", true},
        {&two, "salí ... llovía", false},
        {&two, "llovía", false},
        {&two, "llovíasalí", false},
        {&b1, "tengo voy", true},
        {&b1, "tengo...iré", true},
        {&b1, "tengo, ire", true},
        {&b1, "tendré, voy", false},
        {&one, "mi", true},
        {&one, "su", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guided_answer_matches(*c.step, c.given), c.match)
            << c.step->prompt << " / " << c.given;
    }
}

// A final mark or blank is how a learner ends what they type, not part of the fill; marks inside
// the answer still count.
TEST(AnswerCheck, GuidedAnswersOfOneBlankOrNoneIgnoreFinalMarks) {
    const model::GuidedStep one{"Complete: ___ padre.", "mi", {"tu"}, "x"};
    const model::GuidedStep phrase{"Complete: Quiero un té, ___.", "por favor", {}, "x"};
    const model::GuidedStep rewrite{"Rewrite: Es verdad.", "Dudo que sea verdad.", {}, "x"};
    // The expected answer ends in a mark itself, so final marks have to go from both sides: `donde
    // esta` and `¿dónde está?` both come down to `donde esta`.
    const model::GuidedStep question{"Ask: ___", "¿dónde está?", {}, "x"};
    struct Case {
        const model::GuidedStep* step;
        std::string given;
        bool match;
    };
    // Marks and blanks are taken off the end for as long as there are some, so `mi. .` comes down
    // to `mi`. Nothing else is forgiven: `mis.` leaves `mis`, which is another word, and `.mi`
    // keeps its dot because it stands in front.
    const Case cases[] = {
        {&one, "mi.", true},
        {&one, "mi!", true},
        {&one, "tu?", true},  // an alternative as well
        {&one, "mi \u2026", true},
        {&one, "mi.,;: ", true},
        {&one, "mi. .", true},
        {&one, ".mi", false},
        {&one, "m.i", false},
        {&one, "mis.", false},
        {&phrase, "por favor.", true},
        {&phrase, "por, favor", false},
        {&phrase, "por  favor", true},  // a doubled blank is still one
        {&phrase, "porfavor", false},    // a missing one is not
        {&rewrite, "dudo que sea verdad.", true},
        {&rewrite, "dudo que sea verdad", true},
        {&rewrite, "dudo que sea verdad!", true},
        {&rewrite, "dudo, que sea verdad.", false},
        {&question, "donde esta", true},
        {&question, "¿donde esta?", true},
        {&question, "donde esta?!", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guided_answer_matches(*c.step, c.given), c.match)
            << c.step->prompt << " / " << c.given;
    }
}

// An alternative gets the same leniency as the main answer: `the mum` loses its article and meets
// `mum`. In `10:00` the colon is not at the end, so it stays and the answer differs from `10`.
TEST(AnswerCheck, ListeningStepsTakeTheirAlternatives) {
    const model::ListeningStep step{
        "Voy a visitar a mi madre.", "Who? One word.", "mother", {"mom", "mum"}};
    const model::ListeningStep bare{"l", "q", "10", {}};
    struct Case {
        const model::ListeningStep* step;
        std::string given;
        bool match;
    };
    const Case cases[] = {
        {&step, "mother", true}, {&step, "Mom.", true},    {&step, "the mum", true},
        {&step, "mam", false},   {&step, "father", false}, {&bare, "10.", true},
        {&bare, "10:00", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listening_answer_matches(*c.step, c.given), c.match) << c.given;
    }
}

// The answer is put in backquotes, and a full stop follows unless the answer already ends in a
// full stop, question mark, exclamation mark or ellipsis character. What counts is the last
// character: `comí ... bebí` ends in a letter and gets its stop, and so does an empty answer.
TEST(AnswerCheck, AQuotedAnswerEndsItsSentenceOnce) {
    struct Case {
        std::string answer, quoted;
    };
    const Case cases[] = {
        {"soy", "`soy`."},
        {"Está aquí.", "`Está aquí.`"},
        {"¿Cuánto cuesta?", "`¿Cuánto cuesta?`"},
        {"¡Hola!", "`¡Hola!`"},
        {"Si tuviera tiempo\u2026", "`Si tuviera tiempo\u2026`"},
        {"comí ... bebí", "`comí ... bebí`."},  // dots between fills end nothing
        {"tengo, voy", "`tengo, voy`."},
        {"", "``."},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_sentence(c.answer), c.quoted) << c.answer;
}

// A rating that is not recognised, or is empty, counts as `good` and is never an error. The
// indices run from 0 for `again` through `hard` and `good` to 3 for `easy`.
TEST(AnswerCheck, ReadsRatingsLeniently) {
    struct Case {
        std::string text;
        int64_t index;
        std::string label;
    };
    const Case cases[] = {
        {"again", 0, "again"},   {"Again", 0, "again"},           {"HARD", 1, "hard"},
        {" EASY \t", 3, "easy"}, {"\u00a0easy\u2003", 3, "easy"}, {"good", 2, "good"},
        {"good!", 2, "good"},    {"excellent", 2, "good"},        {"", 2, "good"},
        {"e asy", 2, "good"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_review_rating(c.text), c.index) << c.text;
        // Going from text to index and back to a label shows that both functions use the same
        // order.
        EXPECT_EQ(rating_label(parse_review_rating(c.text)), c.label) << c.text;
    }
}

// Uses the real curriculum, so changing the answers of the lessons named here breaks these lines.
// The explanations are read from the lesson and can be reworded freely.
TEST(AnswerCheck, FeedbackLinesQuoteTheLesson) {
    auto lessons = load_curriculum();
    ASSERT_TRUE(lessons.has_value()) << lessons.error();
    auto lesson = find_lesson(*lessons, "es-a1-1");
    ASSERT_TRUE(lesson.has_value()) << lesson.error();
    const auto& l = **lesson;
    struct Case {
        std::string step;
        StepOutcome outcome;
        std::string line;
    };
    // A wrong guided or comprehension answer is followed by the lesson's explanation, a wrong
    // listening answer by fixed advice. Production is not graded, so its line shows the target
    // without a verdict.
    const Case cases[] = {
        {"guided", StepOutcome::right, "That's it! `soy` fits perfectly here."},
        {"guided", StepOutcome::wrong, "Close — the answer is `soy`. " + l.guided.explanation},
        {"listening", StepOutcome::right, "Good ear! You understood the sentence correctly."},
        {"listening", StepOutcome::wrong,
         "Not quite — the answer is `Luna`. Try reading the sentence one more time."},
        {"comprehension", StepOutcome::right,
         "Exactly right. You're building a solid ear for this."},
        {"comprehension", StepOutcome::wrong,
         "The right answer is `me llamo`. " + l.comprehension.explanation},
        {"production", StepOutcome::not_graded,
         "Good effort. The target was `Hola, me llamo Ana.` — see how close you got?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(step_feedback_line(l, c.step, c.outcome), c.line) << c.step;
    }

    // An answer that is a whole sentence brings its own full stop.
    const auto& here = *find_lesson(*lessons, "es-a1-4").value();
    // `Está aquí.` keeps its full stop inside the quotes and the explanation follows after one
    // blank, whereas `soy` above gets its stop after the quotes.
    EXPECT_EQ(step_feedback_line(here, "comprehension", StepOutcome::wrong),
              "The right answer is `Está aquí.` " + here.comprehension.explanation);
    const auto& doubt = *find_lesson(*lessons, "es-b1-19").value();
    EXPECT_EQ(step_feedback_line(doubt, "guided", StepOutcome::wrong),
              "Close — the answer is `Dudo que sea verdad.` " + doubt.guided.explanation);
}

}  // namespace
}  // namespace velmora::learning
