/*
 * Grades typed answers in language lessons and words the feedback. Both the learner's text and
 * each accepted answer are reduced to a common form (lower case, without outer quotes, final marks
 * or extra blanks) and then compared as strings. Listening answers also lose a leading English
 * article and may forgive one wrong letter; guided answers are compared with accents folded, then
 * again with accents kept, so that a note can point out the difference. The remaining functions
 * build the feedback line for a lesson step and convert review ratings between words and numbers.
 */
#include "learning/answer_check.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace velmora::learning {

// Maps accented vowels to their plain letters and drops the inverted marks ¡ and ¿, so "¿Qué"
// becomes "Que". Letters outside the list pass through unchanged: ñ stays ñ, which keeps "año"
// apart from "ano". Only single code points are folded; a vowel followed by a separate combining
// accent keeps it.
std::string fold_accents(std::string_view text) {
    std::string out;
    // The input size is enough for folded text, as each listed letter shrinks from two UTF-8 bytes
    // to one.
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

// Only case and the folded accents are forgiven here; blanks, quotes and punctuation still count.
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
            // A blank is added only after other text, which drops leading ones and collapses runs,
            // so at most one is left at the end for the check below. "  a \t b " becomes "a b".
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
    // Blanks and marks can alternate, as in "Yes ! .", so both are stripped in turn until neither
    // is left. Each turn shortens the text or returns, so the loop ends, on empty text too.
    while (true) {
        while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
        // The ellipsis takes several bytes in UTF-8, so it is matched and removed as a whole; the
        // single-byte search below could not find it.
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

// Without one pair of quotes around the whole answer, and the final marks inside or outside it:
// a learner quoting the word ("soy") means the word.
std::string_view bare_answer(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> quotes[] = {
        {"\"", "\""},           {"'", "'"},           {"`", "`"},
        {"\u201C", "\u201D"},   {"\u2018", "\u2019"}, {"\u00AB", "\u00BB"},
        {"\u201E", "\u201C"},
    };
    // Marks outside the quotes go first, or the closing quote would not be at the end. For "soy."!
    // this strips the exclamation mark, then the quotes, then the inner full stop, leaving soy.
    // The result is a view into the caller's text and must not outlive it.
    text = text::trim(without_final_marks(text));
    for (const auto& [open, close] : quotes) {
        // At least one byte must stand between the quotes. Without that, a lone " would match as
        // both opening and closing quote and be removed twice.
        if (text.size() >= open.size() + close.size() + 1 && text.starts_with(open) &&
            text.ends_with(close)) {
            text.remove_prefix(open.size());
            text.remove_suffix(close.size());
            return text::trim(without_final_marks(text));
        }
    }
    return text;
}

std::string listening_form(std::string_view text) {
    // Blanks are squeezed after folding, because dropping a ¿ or ¡ that stood alone can leave two
    // blanks side by side or one at the start.
    const std::string squeezed = squeeze_blanks(fold_accents(text::unicode_lower(bare_answer(text))));
    std::string folded(without_final_marks(squeezed));
    // At most one article is removed, so "The apple!" and "an apple" both become "apple". Each
    // entry ends in a blank, which keeps words such as "another" whole.
    for (const std::string_view article : {"the ", "an ", "a "}) {
        if (folded.starts_with(article) && folded.size() > article.size()) {
            folded.erase(0, article.size());
            break;
        }
    }
    return folded;
}

// The fills of a multi-blank answer, one blank between each, whatever separated them; lower
// case, and accents folded unless asked to keep them.
std::string fills_form(std::string_view text, bool fold = true) {
    std::string spaced;
    const std::string lower = text::unicode_lower(bare_answer(text));
    const std::string folded = fold ? fold_accents(lower) : lower;
    // Separators become blanks and the squeeze at the end merges them, so "comí, bebí", "comí …
    // bebí" and "comí bebí" give the same form. Copying the rest byte by byte is fine, since the
    // bytes for '.' and ',' never occur inside a longer UTF-8 character.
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

// A one-blank or whole-sentence answer: blank runs squeezed, accents kept or folded.
std::string single_form(std::string_view text, bool fold = true) {
    const std::string lower = text::unicode_lower(squeeze_blanks(bare_answer(text)));
    return fold ? fold_accents(lower) : lower;
}

// Counts runs of three or more underscores, whatever their length: "Yo ___ y ella _____" has two
// blanks. Shorter runs are ignored.
std::size_t blank_count(std::string_view prompt) {
    std::size_t count = 0;
    for (std::size_t at = prompt.find("___"); at != std::string_view::npos;
         at = prompt.find("___", at)) {
        // The whole run must be skipped before the next search, which would otherwise find the
        // same position again and never end.
        ++count;
        while (at < prompt.size() && prompt[at] == '_') ++at;
    }
    return count;
}

// Typos are counted in letters, so the text is split into code points; in UTF-8 one changed
// accented letter could differ in two bytes.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) out += text::next_code_point(text, pos);
    return out;
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without a further blank, find() answers npos and min() turns that into the end of the
        // text. Empty pieces between blanks are skipped.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) out.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// One letter added, dropped or changed.
bool one_edit_apart(std::u32string_view a, std::u32string_view b) {
    // After the swap, a is never the longer one, so a dropped and an added letter are the same
    // case below.
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    // With equal lengths, the rest after the first difference must agree. Identical texts answer
    // false, as no difference was found, and so do two swapped letters: "braed" and "bread" differ
    // in two places.
    if (a.size() == b.size()) return i < a.size() && a.substr(i + 1) == b.substr(i + 1);
    // Here b has one letter more, which is skipped: "bred" and "bread" part at index 3, and "d"
    // then equals "d".
    return a.substr(i) == b.substr(i + 1);
}

// An English word or phrase of five letters or more, where a slip of one letter is still the
// same word. A slip in the first letter too often makes another word ("where" for "there"), and
// digits never slip: 1921 is not 1920.
bool forgives_a_typo(std::u32string_view given, std::u32string_view expected) {
    // Only the letters a to z count towards the five, while blanks, hyphens and apostrophes are
    // allowed but not counted. Any other character in the expected text, such as a digit or ñ,
    // rules forgiveness out. Five letters also guarantee that expected[0] exists.
    std::size_t letters = 0;
    for (const char32_t c : expected) {
        if (c >= U'a' && c <= U'z') {
            ++letters;
        } else if (c != U' ' && c != U'-' && c != U'\'') {
            return false;
        }
    }
    return letters >= 5 && !given.empty() && given[0] == expected[0] &&
           one_edit_apart(given, expected);
}

// The expected words whose accents the learner wrote otherwise, or the whole expected text when
// the words do not line up.
std::string accent_note(const std::string& given, const std::string& expected) {
    // The caller has already found the two texts equal once folded, so a difference here is one
    // that folding hides. For "yo hablo" against "yo habló" the note names only "habló".
    if (given == expected) return {};
    const auto typed = words_of(given);
    const auto wanted = words_of(expected);
    std::string differing;
    if (typed.size() == wanted.size()) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (typed[i] == wanted[i]) continue;
            if (!differing.empty()) differing += ", ";
            differing += wanted[i];
        }
    } else {
        differing = expected;
    }
    return "Watch the accent: " + differing + ".";
}

// Which fills of a several-blank answer were wrong, when the others were right: "The second fill
// is `bebí`." Nothing when the fills do not line up or none of them was right.
std::string fill_note(const std::string& given, const std::string& expected,
                      const std::string& written) {
    static constexpr std::string_view ordinals[] = {"first", "second", "third", "fourth",
                                                    "fifth", "sixth"};
    // The first two arguments are folded forms and decide what is right, while the third keeps its
    // accents and is what the learner sees. For "comi bebo" against "comi bebi", the second word
    // is shown as `bebí`.
    const auto typed = words_of(given);
    const auto wanted = words_of(expected);
    const auto shown = words_of(written);
    // The texts are compared by position, so their word counts must agree, and there must be an
    // ordinal for each word: beyond six there is no note.
    if (typed.size() != wanted.size() || shown.size() != wanted.size() ||
        wanted.size() > std::size(ordinals)) {
        return {};
    }
    std::string note;
    std::size_t right = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (typed[i] == wanted[i]) {
            ++right;
            continue;
        }
        if (!note.empty()) note += ' ';
        note += "The " + std::string(ordinals[i]) + " fill is `" + shown[i] + "`.";
    }
    return right == 0 ? std::string() : note;
}

}  // namespace

bool listening_answer_matches(std::string_view given, std::string_view expected) {
    return listening_form(given) == listening_form(expected);
}

AnswerCheck check_listening_answer(const model::ListeningStep& listening, std::string_view given) {
    // These are views into the lesson step, which must stay alive during the check.
    std::vector<std::string_view> expected = {listening.answer};
    for (const auto& alternative : listening.accept_alternatives) expected.push_back(alternative);
    // Exact matches are tried against all candidates before any typo is forgiven. With "house" and
    // "houses" both accepted, "houses" is then simply right instead of "Almost: house."
    for (const auto candidate : expected) {
        if (listening_answer_matches(given, candidate)) return {true, {}};
    }
    const std::u32string typed = code_points(listening_form(given));
    for (const auto candidate : expected) {
        if (forgives_a_typo(typed, code_points(listening_form(candidate)))) {
            return {true, "Almost: " + std::string(bare_answer(candidate)) + "."};
        }
    }
    return {false, {}};
}

bool listening_answer_matches(const model::ListeningStep& listening, std::string_view given) {
    return check_listening_answer(listening, given).right;
}

AnswerCheck check_guided_answer(const model::GuidedStep& guided, std::string_view given) {
    // The prompt alone decides how answers are read. With several blanks, commas and full stops
    // inside the answer are separators; with one or none, they are part of the text.
    const bool several = blank_count(guided.prompt) > 1;
    auto form = [&](std::string_view text, bool fold) {
        return several ? fills_form(text, fold) : single_form(text, fold);
    };
    std::vector<std::string_view> expected = {guided.answer};
    for (const auto& alternative : guided.accept_alternatives) expected.push_back(alternative);
    const std::string folded = form(given, true);
    const std::string typed = form(given, false);
    for (const auto candidate : expected) {
        if (form(candidate, true) == folded) {
            // Accents are folded so a missing one does not fail the answer, but a changed accent
            // can make another word (habló for hablo), so the learner is told. The lesson's own
            // answer comes first, so an unaccented alternative still gets the note.
            std::string note = accent_note(typed, form(candidate, false));
            return {true, std::move(note)};
        }
    }
    // A wrong answer is explained only for several blanks, and always against the lesson's main
    // answer, not against an alternative.
    return {false, several ? fill_note(folded, form(guided.answer, true), form(guided.answer, false))
                           : std::string()};
}

bool guided_answer_matches(const model::GuidedStep& guided, std::string_view given) {
    return check_guided_answer(guided, given).right;
}

std::string quoted_sentence(std::string_view answer) {
    std::string out = "`" + std::string(answer) + "`";
    // The full stop after the closing backtick is left out when the answer brings its own ending:
    // "Soy Ana." gives `Soy Ana.`, while "soy" gives `soy` followed by a full stop.
    const bool ends_sentence =
        answer.ends_with(ellipsis) ||
        (!answer.empty() && std::string_view(".!?").find(answer.back()) != std::string_view::npos);
    if (!ends_sentence) out += '.';
    return out;
}

// Production speaks only when it was not graded, the other three steps only when they were. Any
// other combination, an unknown step name included, gives an empty line.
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
        // The listening part of a lesson is optional, so it is tested before its answer is read.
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

// Case and surrounding blanks are ignored. Anything unrecognised, empty text included, counts as
// 2, the value rating_label() names "good", so "good" needs no test of its own.
int64_t parse_review_rating(std::string_view rating) {
    const std::string word = text::ascii_lower(text::trim(rating));
    if (word == "again") return 0;
    if (word == "hard") return 1;
    if (word == "easy") return 3;
    return 2;
}

// The reverse of parse_review_rating(): numbers outside 0 to 3 also read as "good", and each label
// returned parses back to its own number.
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
