#include "learning/answer_check.hpp"

#include "core/text.hpp"

namespace velmora::learning {

std::string fold_accents(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = text::next_code_point(text, pos);
        switch (c) {
            case U'\u00A1':
            case U'\u00BF':
                break;
            case U'\u00C0':
            case U'\u00C1':
            case U'\u00C2':
            case U'\u00C4':
                out += 'A';
                break;
            case U'\u00C8':
            case U'\u00C9':
            case U'\u00CA':
            case U'\u00CB':
                out += 'E';
                break;
            case U'\u00CC':
            case U'\u00CD':
            case U'\u00CE':
            case U'\u00CF':
                out += 'I';
                break;
            case U'\u00D2':
            case U'\u00D3':
            case U'\u00D4':
            case U'\u00D6':
                out += 'O';
                break;
            case U'\u00D9':
            case U'\u00DA':
            case U'\u00DB':
            case U'\u00DC':
                out += 'U';
                break;
            case U'\u00E0':
            case U'\u00E1':
            case U'\u00E2':
            case U'\u00E4':
                out += 'a';
                break;
            case U'\u00E8':
            case U'\u00E9':
            case U'\u00EA':
            case U'\u00EB':
                out += 'e';
                break;
            case U'\u00EC':
            case U'\u00ED':
            case U'\u00EE':
            case U'\u00EF':
                out += 'i';
                break;
            case U'\u00F2':
            case U'\u00F3':
            case U'\u00F4':
            case U'\u00F6':
                out += 'o';
                break;
            case U'\u00F9':
            case U'\u00FA':
            case U'\u00FB':
            case U'\u00FC':
                out += 'u';
                break;
            default:
                text::append_utf8(out, c);
        }
    }
    return out;
}

bool answers_match(std::string_view given, std::string_view expected) {
    return fold_accents(text::unicode_lower(given)) == fold_accents(text::unicode_lower(expected));
}

std::string step_feedback_line(const model::CurriculumLesson& lesson, std::string_view step,
                               StepOutcome outcome) {
    const bool right = outcome == StepOutcome::right;
    if (step == "guided" && outcome != StepOutcome::not_graded) {
        return right ? "That's it! `" + lesson.guided.answer + "` fits perfectly here."
                     : "Close \u2014 the answer is `" + lesson.guided.answer + "`. " +
                           lesson.guided.explanation;
    }
    if (step == "listening" && outcome != StepOutcome::not_graded) {
        if (right) return "Good ear! You understood the sentence correctly.";
        const std::string answer = lesson.listening ? lesson.listening->answer : std::string();
        return "Not quite \u2014 the answer is `" + answer +
               "`. Try reading the sentence one more time.";
    }
    if (step == "comprehension" && outcome != StepOutcome::not_graded) {
        return right ? std::string("Exactly right. You're building a solid ear for this.")
                     : "The right answer is `" + lesson.comprehension.answer + "`. " +
                           lesson.comprehension.explanation;
    }
    if (step == "production" && outcome == StepOutcome::not_graded) {
        return "Good effort. The target was `" + lesson.production.target_example +
               "` \u2014 see how close you got?";
    }
    return {};
}

int64_t parse_review_rating(std::string_view rating) {
    const std::string word = text::ascii_lower(text::trim(rating));
    if (word == "again") return 0;
    if (word == "hard") return 1;
    if (word == "easy") return 3;
    return 2;
}

std::string_view rating_label(int64_t index) {
    switch (index) {
        case 0:
            return "again";
        case 1:
            return "hard";
        case 3:
            return "easy";
        default:
            return "good";
    }
}

}  // namespace velmora::learning
