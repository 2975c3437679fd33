#pragma once

// Grading without a model: how a learner's answer is compared with the expected text, the
// companion's line after a graded step, and the reading of a self-rating.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/learning.hpp"

namespace velmora::learning {

// Drops ¡ and ¿ and takes the grave, acute, circumflex and diaeresis off a e i o u (either
// case); ñ, ã, õ, å and every other character stay.
std::string fold_accents(std::string_view text);

// Equal after full Unicode lower case and `fold_accents`; spaces and punctuation still count.
bool answers_match(std::string_view given, std::string_view expected);

// A listening answer is an English word or number: as `answers_match`, but a leading "a", "an"
// or "the" and punctuation at the end do not count ("a coffee." is "coffee").
bool listening_answer_matches(std::string_view given, std::string_view expected);

// A graded answer and, when it was taken though written otherwise, the line that says how.
struct AnswerCheck {
    bool right = false;
    std::string note;
};

// The listening answer or one of its alternatives, also in quotes. The answer is English, so
// one slipped letter in a word of five letters or more is taken, with the note "Almost: " and
// the right spelling.
AnswerCheck check_listening_answer(const model::ListeningStep& listening, std::string_view given);
bool listening_answer_matches(const model::ListeningStep& listening, std::string_view given);

// The guided answer or one of its alternatives, final ".!?,;:…" marks, one pair of surrounding
// quotes and runs of blanks aside. Where the prompt has several blanks, the fills may be
// separated by "...", "…", a comma or blanks alone ("llovía, salí" is "llovía ... salí").
// Spanish spelling stays strict; an accent written otherwise is taken with the note "Watch the
// accent: " and the words as they are written. A wrong several-blank answer whose other fills are
// right names the wrong ones ("The second fill is `bebí`.").
AnswerCheck check_guided_answer(const model::GuidedStep& guided, std::string_view given);
bool guided_answer_matches(const model::GuidedStep& guided, std::string_view given);

// The answer between backquotes, then a full stop unless the answer already ends its sentence
// with ".", "!", "?" or "…".
std::string quoted_sentence(std::string_view answer);

enum class StepOutcome { right, wrong, not_graded };

// The line for "listening", "guided" and "comprehension" (right or wrong) and the production
// fallback ("production", not graded); any other pairing gives the empty text.
std::string step_feedback_line(const model::CurriculumLesson& lesson, std::string_view step,
                               StepOutcome outcome);

// 0 "again", 1 "hard", 2 "good", 3 "easy"; blanks around the text and ASCII case are ignored,
// and any other text is "good".
int64_t parse_review_rating(std::string_view rating);
std::string_view rating_label(int64_t index);

}  // namespace velmora::learning
