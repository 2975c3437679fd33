#include "learning/answer_check.hpp"

#include <algorithm>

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

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Runs of blanks become one blank; none at either end.
std::string squeeze_blanks(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (is_blank(c)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

constexpr std::string_view ellipsis = "\u2026";

// Without the final ".!?,;:…" marks and blanks a learner may add or leave off.
std::string_view without_final_marks(std::string_view text) {
    while (true) {
        while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
        if (text.ends_with(ellipsis)) {
            text.remove_suffix(ellipsis.size());
        } else if (!text.empty() &&
                   std::string_view(".!?,;:").find(text.back()) != std::string_view::npos) {
            text.remove_suffix(1);
        } else {
            return text;
        }
    }
}

std::string listening_form(std::string_view text) {
    const std::string squeezed = squeeze_blanks(fold_accents(text::unicode_lower(text)));
    std::string folded(without_final_marks(squeezed));
    for (const std::string_view article : {"the ", "an ", "a "}) {
        if (folded.starts_with(article) && folded.size() > article.size()) {
            folded.erase(0, article.size());
            break;
        }
    }
    return folded;
}

// The fills of a multi-blank answer, one blank between each, whatever separated them.
std::string fills_form(std::string_view text) {
    std::string spaced;
    const std::string folded = fold_accents(text::unicode_lower(text));
    for (std::size_t i = 0; i < folded.size();) {
        if (std::string_view(folded).substr(i).starts_with(ellipsis)) {
            spaced += ' ';
            i += ellipsis.size();
        } else {
            spaced += folded[i] == '.' || folded[i] == ',' ? ' ' : folded[i];
            ++i;
        }
    }
    return squeeze_blanks(spaced);
}

std::size_t blank_count(std::string_view prompt) {
    std::size_t count = 0;
    for (std::size_t at = prompt.find("___"); at != std::string_view::npos;
         at = prompt.find("___", at)) {
        ++count;
        while (at < prompt.size() && prompt[at] == '_') ++at;
    }
    return count;
}

}  // namespace

bool listening_answer_matches(std::string_view given, std::string_view expected) {
    return listening_form(given) == listening_form(expected);
}

bool listening_answer_matches(const model::ListeningStep& listening, std::string_view given) {
    if (listening_answer_matches(given, listening.answer)) return true;
    return std::ranges::any_of(listening.accept_alternatives, [&](const std::string& alternative) {
        return listening_answer_matches(given, alternative);
    });
}

bool guided_answer_matches(const model::GuidedStep& guided, std::string_view given) {
    const bool several = blank_count(guided.prompt) > 1;
    auto matches = [&](std::string_view expected) {
        return several ? fills_form(given) == fills_form(expected)
                       : answers_match(without_final_marks(given), without_final_marks(expected));
    };
    if (matches(guided.answer)) return true;
    return std::ranges::any_of(guided.accept_alternatives, [&](const std::string& alternative) {
        return matches(alternative);
    });
}

std::string quoted_sentence(std::string_view answer) {
    std::string out = "`" + std::string(answer) + "`";
    const bool ends_sentence =
        answer.ends_with(ellipsis) ||
        (!answer.empty() && std::string_view(".!?").find(answer.back()) != std::string_view::npos);
    if (!ends_sentence) out += '.';
    return out;
}

std::string step_feedback_line(const model::CurriculumLesson& lesson, std::string_view step,
                               StepOutcome outcome) {
    const bool right = outcome == StepOutcome::right;
    if (step == "guided" && outcome != StepOutcome::not_graded) {
        return right ? "That's it! `" + lesson.guided.answer + "` fits perfectly here."
                     : "Close \u2014 the answer is " + quoted_sentence(lesson.guided.answer) + " " +
                           lesson.guided.explanation;
    }
    if (step == "listening" && outcome != StepOutcome::not_graded) {
        if (right) return "Good ear! You understood the sentence correctly.";
        const std::string answer = lesson.listening ? lesson.listening->answer : std::string();
        return "Not quite \u2014 the answer is " + quoted_sentence(answer) +
               " Try reading the sentence one more time.";
    }
    if (step == "comprehension" && outcome != StepOutcome::not_graded) {
        return right ? std::string("Exactly right. You're building a solid ear for this.")
                     : "The right answer is " + quoted_sentence(lesson.comprehension.answer) + " " +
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
