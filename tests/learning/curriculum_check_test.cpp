// Checks the embedded Spanish course as data: its shape, the counts it promises, and that every
// answer a lesson expects uses only words the course has taught by then.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/embedded.hpp"
#include "core/json.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "learning/answer_check.hpp"
#include "learning/curriculum.hpp"

namespace velmora::learning {
namespace {

using OrderedJson = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// Loads the embedded course as ordered JSON, parsed once and shared by the tests, and also through
// load_curriculum and find_lesson where answers are graded by the program's own matchers. Content
// tests assert shaped() before they index into the JSON, because reading a missing key from a
// constant document is undefined. Larger checks collect readable fault lines and report them
// together, so one run shows every bad lesson. The vocabulary check walks the lessons in course
// order with a growing set of taught words, so the order of the array matters to it.
std::string_view course_text() {
    const auto files = embedded::embedded_curriculum();
    // An empty view lets the first test report a missing course in plain words. That test checks
    // it before it touches course(), since parsing empty text throws.
    return files.empty() ? std::string_view{} : files.front().contents;
}

const OrderedJson& course() {
    // The local static is built on the first call and reused afterwards, so references into it
    // stay valid for the whole run. The ordered JSON type keeps keys as they stand in the text,
    // which the field order check depends on.
    static const OrderedJson parsed = OrderedJson::parse(course_text());
    return parsed;
}

// The answer check's comparison: full lower case, then the accents it ignores.
std::string fold_answer(std::string_view text) {
    // Lowering first means the switch needs only small letters: É becomes é here and then e below.
    const std::string lower = text::unicode_lower(text);
    std::string out;
    std::size_t pos = 0;
    while (pos < lower.size()) {
        // The call moves pos past the whole character, so letters of several bytes are handled as
        // one and the loop has no step of its own.
        const char32_t c = text::next_code_point(lower, pos);
        switch (c) {
            // The opening marks vanish, while closing marks fall through to the default branch and
            // stay. "¿Está?" therefore becomes "esta?".
            case U'¡':
            case U'¿':
                break;
            case U'à':
            case U'á':
            case U'â':
            case U'ä':
                out += 'a';
                break;
            case U'è':
            case U'é':
            case U'ê':
            case U'ë':
                out += 'e';
                break;
            case U'ì':
            case U'í':
            case U'î':
            case U'ï':
                out += 'i';
                break;
            case U'ò':
            case U'ó':
            case U'ô':
            case U'ö':
                out += 'o';
                break;
            case U'ù':
            case U'ú':
            case U'û':
            case U'ü':
                out += 'u';
                break;
            default:
                // Letters without a case above are kept, ñ among them, so "año" and "ano" remain
                // different answers.
                text::append_utf8(out, c);
        }
    }
    return out;
}

// Lower-case words of a text; accents stay, so "esta" and "está" are different words.
struct Word {
    std::string folded;
    // Describes the first letter as it was written, before folding. The name check needs it to
    // tell Carlos from carlos.
    bool capitalised = false;
    // True only when the word consists of digits throughout: "1920" is a number, "a1" is not.
    bool number = false;
};

std::vector<Word> words_of(std::string_view text) {
    std::vector<Word> words;
    std::string current;
    bool capitalised = false;
    // Starts as true and is cleared by the first character that is not a digit. A word has to
    // disprove that it is a number.
    bool number = true;
    auto flush = [&] {
        // Does nothing for an empty word, so a run of separators such as ", " or "..." produces no
        // empty entries.
        if (!current.empty()) words.push_back({text::unicode_lower(current), capitalised, number});
        current.clear();
        // Only this flag is reset here. The capital flag is set anew by the first character of the
        // next word.
        number = true;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = text::next_code_point(text, pos);
        // Letters are judged by Unicode, so ñ and á belong to words. Any other character
        // separates, including hyphens and apostrophes, which makes two words of "day-dreaming".
        if (g_unichar_isalnum(c)) {
            if (current.empty()) capitalised = g_unichar_isupper(c);
            if (!g_unichar_isdigit(c)) number = false;
            text::append_utf8(current, c);
        } else {
            flush();
        }
    }
    // A word that runs to the end of the text has no separator after it and would be lost without
    // this call.
    flush();
    return words;
}

// The forms a lemma names: "mi / mis" gives mi and mis, "nuestro/a" nuestro and nuestra,
// "más...que" más and que.
Strings lemma_forms(const std::string& lemma) {
    Strings forms;
    std::string word;
    std::size_t pos = 0;
    // Shared by the separators, the slash case and the end of the lemma. It skips empty words, so
    // "mi / mis" yields two forms although three separators stand between them.
    auto flush = [&] {
        if (!word.empty()) forms.push_back(text::unicode_lower(word));
        word.clear();
    };
    while (pos < lemma.size()) {
        const std::size_t start = pos;
        const char32_t c = text::next_code_point(lemma, pos);
        if (g_unichar_isalnum(c)) {
            // Copies the bytes from start to pos, which is one complete character even when it
            // takes several bytes.
            word.append(lemma, start, pos - start);
            continue;
        }
        // A slash matters only directly after a word. In "mi / mis" the space has already closed
        // the word, so the slash is an ordinary separator there.
        if (c == U'/' && !word.empty()) {
            // "o/a" and "os/as": the feminine form replaces the ending.
            const std::string rest = lemma.substr(pos);
            // Saved before flush() clears the word, because the feminine form is built from it.
            // For "nuestro/a" the flush stores "nuestro", and cutting the "o" and adding "a" then
            // gives "nuestra".
            const std::string stem = word;
            flush();
            for (const auto& [masc, fem] : {std::pair{"os", "as"}, std::pair{"o", "a"}}) {
                // The text after the slash must be the ending alone: the size test covers the end
                // of the lemma and keeps the index in range, and the letter test refuses a longer
                // word that merely begins with "a". "cansados/as" matches the plural pair and
                // gives "cansadas".
                if (rest.starts_with(fem) && stem.ends_with(masc) &&
                    (rest.size() == std::string_view(fem).size() ||
                     !g_ascii_isalpha(rest[std::string_view(fem).size()]))) {
                    forms.push_back(text::unicode_lower(
                        stem.substr(0, stem.size() - std::string_view(masc).size()) + fem));
                    // Steps over the ending, which would otherwise be read next as a word of its
                    // own, "a" or "as".
                    pos += std::string_view(fem).size();
                    break;
                }
            }
            // When neither pair fits, nothing has been skipped and the text after the slash is
            // read as a separate word.
            continue;
        }
        flush();
    }
    flush();
    return forms;
}

// The parts of a text marked with backquotes.
Strings backquoted(std::string_view text) {
    Strings parts;
    std::size_t from = 0;
    while (true) {
        const auto open = text.find('`', from);
        if (open == std::string_view::npos) break;
        const auto close = text.find('`', open + 1);
        // An opening mark without a partner ends the search, and the text after it is not
        // returned. Unbalanced marks are reported by check_record.
        if (close == std::string_view::npos) break;
        parts.emplace_back(text.substr(open + 1, close - open - 1));
        // Continues behind the closing mark, so that it is not mistaken for the opening mark of
        // the next item.
        from = close + 1;
    }
    return parts;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    // Matches do not overlap, because the search resumes after the whole needle: four underscores
    // count as one blank of three. The needle must not be empty, or the search would stay in place
    // and the loop would not end.
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

std::string normalize_lemma(std::string_view lemma) {
    std::string out(lemma);
    // Works on single bytes, which is sound for UTF-8 because the bytes of a longer character lie
    // outside the ASCII range. "Mucho Gusto" becomes "mucho-gusto" and an accented capital stays
    // as it is, the same rule the catalogue ids follow.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ') c = '-';
    }
    return out;
}

std::string str(const OrderedJson& value) {
    // The conversion throws when the value is not a string, so callers rely on the record shape
    // having been checked first.
    return value.get<std::string>();
}

Strings strings(const OrderedJson& value) {
    return value.get<Strings>();
}

// How many lessons give each value of `measure`.
template <class F>
std::map<std::int64_t, int> histogram(F measure) {
    std::map<std::int64_t, int> counts;
    // The map creates a count of zero on first use. Values that do not occur have no entry, so an
    // expected histogram lists just the values present and its counts add up to the number of
    // lessons.
    for (const auto& lesson : course()) ++counts[measure(lesson)];
    return counts;
}

TEST(CurriculumFile, IsAnArrayOfLessonsWithoutRepeatedKeysInTheCoursesLayout) {
    const std::string_view text = course_text();
    ASSERT_FALSE(text.empty()) << "spanish.json is not embedded";
    // The strict parse is there for its list of duplicates. The document from course() gives no
    // sign that a key was repeated.
    const auto strict = json::parse_strict(text);
    ASSERT_TRUE(strict.has_value()) << strict.error();
    EXPECT_TRUE(strict->duplicates.empty()) << "repeated key " << strict->duplicates.first_key();
    ASSERT_TRUE(course().is_array());
    EXPECT_EQ(course().size(), 68u);

    // CRLF line ends, two-space indentation, letters as UTF-8 rather than escapes.
    EXPECT_EQ(count_of(text, "\n"), count_of(text, "\r\n"));
    // Looks for a backslash followed by u in the raw text. After parsing, an escaped letter and a
    // plain one would be indistinguishable.
    EXPECT_EQ(text.find("\\u"), std::string_view::npos);
    EXPECT_TRUE(text.starts_with("[\r\n  {\r\n    \"id\": ")) << text.substr(0, 40);
}

struct ListedLesson {
    const char* id;
    const char* title;
    int minutes;
};

struct ListedUnit {
    const char* id;
    const char* title;
    const char* level;
    std::vector<ListedLesson> lessons;
};

// A second listing of the course, kept by hand apart from the JSON file. A lesson that is moved,
// renamed or given other minutes has to be changed in both places, which makes such a change
// deliberate.
const std::vector<ListedUnit>& listed_course() {
    static const std::vector<ListedUnit> units = {
        {"es-u01",
         "Introductions and survival Spanish",
         "A1",
         {{"es-a1-1", "Hola, me llamo...", 10},
          {"es-a1-2", "¿De dónde eres?", 10},
          {"es-a1-3", "En el café", 11},
          {"es-a1-4", "¿Dónde está?", 10}}},
        {"es-u02",
         "Daily life and preferences",
         "A1",
         {{"es-a1-5", "Mi familia", 12},
          {"es-a1-6", "Los números", 12},
          {"es-a1-7", "Mi rutina", 12},
          {"es-a1-8", "Como, vivo, escribo", 12},
          {"es-a1-9", "Me gusta...", 12},
          {"es-a1-10", "¿A qué hora?", 12}}},
        {"es-u03",
         "Food, shopping, and getting around",
         "A1",
         {{"es-a1-11", "¿Cuánto cuesta?", 12},
          {"es-a1-12", "Quiero comprar...", 12},
          {"es-a1-13", "Voy a...", 12},
          {"es-a1-14", "Necesito ayuda", 10}}},
        {"es-u04",
         "Home, feelings, and plans",
         "A1",
         {{"es-a1-15", "En mi casa", 12},
          {"es-a1-16", "Mi, tu, su...", 10},
          {"es-a1-17", "Estoy cansado", 12},
          {"es-a1-18", "¿Ser o estar?", 12},
          {"es-a1-19", "Mañana voy a...", 12},
          {"es-a1-20", "¿Qué tiempo hace?", 10}}},
        {"es-u05",
         "A1 review and integration",
         "A1",
         {{"es-a1-21", "Repaso: sobre mí", 15},
          {"es-a1-22", "Repaso: en la calle", 15},
          {"es-a1-23", "Repaso: mi día", 15},
          {"es-a1-24", "Evaluación A1", 15}}},
        {"es-u06",
         "Past tense basics",
         "A2",
         {{"es-a2-1", "Ayer comí tacos", 10},
          {"es-a2-2", "Comí y bebí", 10},
          {"es-a2-3", "Fui al cine", 12},
          {"es-a2-4", "La semana pasada", 10}}},
        {"es-u07",
         "Storytelling and description",
         "A2",
         {{"es-a2-5", "Cuando era niño", 12},
          {"es-a2-6", "Vivía en una casa grande", 10},
          {"es-a2-7", "Llovía cuando salí", 12},
          {"es-a2-8", "Recuerdos de la infancia", 12}}},
        {"es-u08",
         "Travel and directions",
         "A2",
         {{"es-a2-9", "Sigue recto", 10},
          {"es-a2-10", "Quiero reservar una habitación", 12},
          {"es-a2-11", "¿Dónde está la estación?", 10},
          {"es-a2-12", "En el aeropuerto", 12}}},
        {"es-u09",
         "Opinions and comparison",
         "A2",
         {{"es-a2-13", "Más grande que", 10},
          {"es-a2-14", "El más alto de todos", 10},
          {"es-a2-15", "Creo que es importante", 10},
          {"es-a2-16", "Estoy de acuerdo", 12},
          {"es-a2-17", "Nunca, nada, nadie", 11}}},
        {"es-u10",
         "A2 review and integration",
         "A2",
         {{"es-a2-18", "Practicamos los tiempos", 12},
          {"es-a2-19", "Me lo dio ayer", 12},
          {"es-a2-20", "Me levanto temprano", 10},
          {"es-a2-21", "He viajado mucho", 12},
          {"es-a2-22", "Evaluación A2", 15}}},
        {"es-u11",
         "Subjunctive basics",
         "B1",
         {{"es-b1-1", "Quiero que vengas", 13},
          {"es-b1-2", "Dudo que sea verdad", 14},
          {"es-b1-3", "Me alegra que estés aquí", 13},
          {"es-b1-4", "Es importante que practiques", 14}}},
        {"es-u12",
         "Conditional and hypotheticals",
         "B1",
         {{"es-b1-5", "Me gustaría viajar", 14},
          {"es-b1-6", "Si tengo tiempo, voy", 13},
          {"es-b1-7", "Yo que tú, lo haría", 13},
          {"es-b1-8", "¿Podría ayudarme?", 12},
          {"es-b1-9", "Si tuviera tiempo...", 14}}},
        {"es-u13",
         "Work and formal register",
         "B1",
         {{"es-b1-10", "Tengo experiencia en...", 14},
          {"es-b1-11", "Estimado señor García", 15},
          {"es-b1-12", "Tú vs. usted en la oficina", 13},
          {"es-b1-13", "Dígame, ¿en qué puedo ayudarle?", 14}}},
        {"es-u14",
         "Culture, media, and nuance",
         "B1",
         {{"es-b1-14", "La película trata de...", 14},
          {"es-b1-15", "No estoy del todo de acuerdo", 13},
          {"es-b1-16", "Fue construido en...", 12},
          {"es-b1-17", "No tiene ni pies ni cabeza", 13},
          {"es-b1-18", "En España dicen, en México dicen...", 14}}},
        {"es-u15",
         "B1 review and integration",
         "B1",
         {{"es-b1-19", "Mezclando modos verbales", 15},
          {"es-b1-20", "¿Estás a favor o en contra?", 15},
          {"es-b1-21", "Había una vez...", 15},
          {"es-b1-22", "¿Listo para el siguiente nivel?", 15}}},
    };
    return units;
}

TEST(CurriculumFile, FollowsTheCourseListInOrder) {
    std::size_t at = 0;
    // Counts lessons within each level. A level not met before starts at zero, so the increment
    // makes its first lesson number 1.
    std::map<std::string, std::int64_t> order_in_level;
    std::int64_t minutes = 0;
    for (const auto& unit : listed_course()) {
        for (const auto& listed : unit.lessons) {
            // Indexing a constant JSON array past its end is undefined, so a course shorter than
            // the list must stop the test here.
            ASSERT_LT(at, course().size());
            const auto& lesson = course()[at++];
            SCOPED_TRACE(listed.id);
            const std::int64_t order = ++order_in_level[unit.level];
            std::string level = unit.level;
            // Ids carry the level in lower case: "A1" becomes "a1", and with order 3 the id has to
            // be "es-a1-3".
            level[0] = static_cast<char>(level[0] - 'A' + 'a');
            EXPECT_EQ(str(lesson["id"]), listed.id);
            EXPECT_EQ(str(lesson["id"]), fmt::format("es-{}-{}", level, order));
            EXPECT_EQ(str(lesson["unitId"]), unit.id);
            EXPECT_EQ(str(lesson["unitTitle"]), unit.title);
            EXPECT_EQ(str(lesson["cefrLevel"]), unit.level);
            EXPECT_EQ(lesson["lessonOrder"], order);
            EXPECT_EQ(str(lesson["title"]), listed.title);
            EXPECT_EQ(lesson["expectedMinutes"], listed.minutes);
            minutes += lesson["expectedMinutes"].get<std::int64_t>();
        }
    }
    // Catches lessons in the file beyond the end of the list, which the loop itself would not
    // visit.
    EXPECT_EQ(at, course().size());
    EXPECT_EQ(minutes, 835);
    // The three levels add up to the 68 lessons of the course: 24 + 22 + 22.
    EXPECT_EQ(order_in_level,
              (std::map<std::string, std::int64_t>{{"A1", 24}, {"A2", 22}, {"B1", 22}}));
}

// Tells check_record how to treat a field: texts is an array of strings, record one nested object
// and records an array of such objects.
enum class Kind { text, integer, texts, record, records };

struct FieldRule {
    const char* key;
    Kind kind;
    // The name of the nested record's entry in record_fields(). It has to be set for the record
    // and records kinds, where it is turned into a string, and stays null for the others.
    const char* record = nullptr;
};

// Each list gives the fields in the order the file must have them, so a field added to the course
// needs its line here in the matching place. Nested records are named, not spelled out, and looked
// up again when check_record reaches them.
const std::map<std::string, std::vector<FieldRule>>& record_fields() {
    static const std::map<std::string, std::vector<FieldRule>> fields = {
        {"CurriculumLesson",
         {{"id", Kind::text},
          {"unitId", Kind::text},
          {"unitTitle", Kind::text},
          {"cefrLevel", Kind::text},
          {"lessonOrder", Kind::integer},
          {"title", Kind::text},
          {"goal", Kind::text},
          {"grammarFocus", Kind::text},
          {"expectedMinutes", Kind::integer},
          {"teach", Kind::record, "TeachStep"},
          {"vocabulary", Kind::records, "CurriculumVocab"},
          {"guided", Kind::record, "GuidedStep"},
          {"comprehension", Kind::record, "ComprehensionStep"},
          {"listening", Kind::record, "ListeningStep"},
          {"production", Kind::record, "ProductionStep"},
          {"recap", Kind::text},
          {"companionWarmup", Kind::text},
          {"companionFollowUp", Kind::text}}},
        {"TeachStep",
         {{"title", Kind::text},
          {"explanation", Kind::text},
          {"exampleTarget", Kind::text},
          {"exampleNative", Kind::text}}},
        {"GuidedStep",
         {{"prompt", Kind::text},
          {"answer", Kind::text},
          {"acceptAlternatives", Kind::texts},
          {"explanation", Kind::text}}},
        {"ComprehensionStep",
         {{"prompt", Kind::text},
          {"options", Kind::texts},
          {"answer", Kind::text},
          {"explanation", Kind::text}}},
        {"ListeningStep",
         {{"line", Kind::text},
          {"question", Kind::text},
          {"answer", Kind::text},
          {"acceptAlternatives", Kind::texts}}},
        {"ProductionStep",
         {{"prompt", Kind::text}, {"targetExample", Kind::text}, {"gradingHints", Kind::texts}}},
        {"CurriculumVocab",
         {{"lemma", Kind::text}, {"translation", Kind::text}, {"ipa", Kind::text}}},
    };
    return fields;
}

// Every key of the record, in declaration order, with its type; every text non-empty and trimmed.
void check_record(const OrderedJson& value, const std::string& record, const std::string& where,
                  Strings& faults) {
    // Faults are appended and not asserted, so one run can name the broken records of the whole
    // course.
    if (!value.is_object()) {
        faults.push_back(where + ": not an object");
        return;
    }
    // A record name without an entry in the table throws here, so a misspelt name in a rule cannot
    // pass unnoticed.
    const auto& fields = record_fields().at(record);
    Strings keys;
    for (const auto& [key, _] : value.items()) keys.push_back(key);
    Strings expected;
    for (const auto& field : fields) expected.emplace_back(field.key);
    // Comparing the lists finds missing, extra and misplaced keys in one step. The early return
    // matters because the loop below looks up each expected key in a constant object, where a
    // missing key is undefined behaviour.
    if (keys != expected) {
        faults.push_back(fmt::format("{}: keys [{}], expected [{}]", where, fmt::join(keys, ","),
                                     fmt::join(expected, ",")));
        return;
    }
    auto check_text = [&](const OrderedJson& v, const std::string& at) {
        if (!v.is_string()) {
            faults.push_back(at + ": not a string");
            return;
        }
        const auto s = v.get<std::string>();
        if (s.empty() || text::trim(s) != s) faults.push_back(at + ": empty or untrimmed");
        // An odd number means that one mark has no partner, and backquoted() would then lose the
        // item after it or pair the wrong marks.
        if (count_of(s, "`") % 2 != 0) faults.push_back(at + ": unbalanced backquotes");
    };
    for (const auto& field : fields) {
        const auto& v = value[field.key];
        // Paths grow with the nesting, so a fault reads like "es-a1-1.vocabulary[2].ipa: not a
        // string".
        const std::string at = where + "." + field.key;
        switch (field.kind) {
            case Kind::text:
                check_text(v, at);
                break;
            case Kind::integer:
                if (!v.is_number_integer()) faults.push_back(at + ": not an integer");
                break;
            case Kind::texts:
                if (!v.is_array()) {
                    faults.push_back(at + ": not an array");
                    break;
                }
                // An empty array passes, as a lesson may have no accepted alternatives. Each item
                // that is present must still be a proper text.
                for (std::size_t i = 0; i < v.size(); ++i) {
                    check_text(v[i], fmt::format("{}[{}]", at, i));
                }
                break;
            case Kind::record:
                // The nesting ends by itself, because no record in the table leads back to one
                // that contains it.
                check_record(v, field.record, at, faults);
                break;
            case Kind::records:
                if (!v.is_array()) {
                    faults.push_back(at + ": not an array");
                    break;
                }
                for (std::size_t i = 0; i < v.size(); ++i) {
                    check_record(v[i], field.record, fmt::format("{}[{}]", at, i), faults);
                }
                break;
        }
    }
}

TEST(CurriculumFile, EveryRecordHoldsItsFieldsInOrderWithTheirTypes) {
    Strings faults;
    for (std::size_t i = 0; i < course().size(); ++i) {
        const auto& lesson = course()[i];
        // A lesson whose id is missing or is not a string is named by its position, counted from
        // 0, so that its faults can still be located.
        const std::string where = lesson.contains("id") && lesson["id"].is_string()
                                      ? str(lesson["id"])
                                      : fmt::format("#{}", i);
        check_record(lesson, "CurriculumLesson", where, faults);
    }
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

// A record shape fault is reported above; the counting tests need the shape.
bool shaped() {
    Strings faults;
    // The location is left empty because only the presence of faults matters here. Their text
    // comes from the test above.
    for (const auto& lesson : course()) check_record(lesson, "CurriculumLesson", "", faults);
    // The count belongs to the guard because the totals expected below hold for 68 lessons only.
    return faults.empty() && course().size() == 68;
}

TEST(CurriculumFile, KeepsTheWorkedFirstLessonAsWritten) {
    ASSERT_TRUE(shaped());
    // Both sides are parsed before they are compared, so the line breaks and indentation of this
    // literal are free while its keys and values are not.
    const auto expected = OrderedJson::parse(R"({
      "id": "es-a1-1", "unitId": "es-u01", "unitTitle": "Introductions and survival Spanish",
      "cefrLevel": "A1", "lessonOrder": 1, "title": "Hola, me llamo...",
      "goal": "Introduce yourself with one clean, usable sentence.",
      "grammarFocus": "ser + name / me llamo", "expectedMinutes": 10,
      "teach": {"title": "Names without overthinking",
        "explanation": "For day one, we keep it tiny: greeting, name, and one line you can actually say out loud. `Me llamo` gives your name. `Soy` gives identity.",
        "exampleTarget": "Hola, me llamo Luna. Mucho gusto.",
        "exampleNative": "Hello, my name is Luna. Nice to meet you."},
      "vocabulary": [
        {"lemma": "hola", "translation": "hello", "ipa": "/ˈo.la/"},
        {"lemma": "me llamo", "translation": "my name is", "ipa": "/me ˈʝa.mo/"},
        {"lemma": "soy", "translation": "I am", "ipa": "/soi/"},
        {"lemma": "mucho gusto", "translation": "nice to meet you", "ipa": "/ˈmu.tʃo ˈɡus.to/"}],
      "guided": {"prompt": "Complete the sentence: Hola, ___ Ana.", "answer": "soy",
        "acceptAlternatives": ["me llamo"],
        "explanation": "Use `soy` for `I am`. It is short, common, and worth getting automatic."},
      "comprehension": {"prompt": "Which phrase means `my name is`?",
        "options": ["hola", "soy", "me llamo", "mucho gusto"], "answer": "me llamo",
        "explanation": "`Me llamo` is the name-introduction phrase. You will hear it constantly at beginner level."},
      "listening": {"line": "Hola, me llamo Luna. Mucho gusto.",
        "question": "What is the speaker's name? Answer in English, one word.", "answer": "Luna",
        "acceptAlternatives": []},
      "production": {"prompt": "Write one short Spanish introduction using either `me llamo` or `soy`.",
        "targetExample": "Hola, me llamo Ana.",
        "gradingHints": ["uses 'me llamo' or 'soy'", "includes a greeting like 'hola'"]},
      "recap": "A strong first win here is not complexity. It is saying your name naturally without freezing.",
      "companionWarmup": "Small and winnable — just your name.",
      "companionFollowUp": "That is enough for day one."
    })");
    EXPECT_EQ(course()[0], expected) << course()[0].dump(2);
}

TEST(CurriculumContent, WordListsKeepTheirCounts) {
    ASSERT_TRUE(shaped());
    // The A1 lessons with five words; the other 18 have four. That gives 30 + 72 = 102 words for
    // A1, and the 44 lessons of the higher levels add 220, which makes the 322 entries expected
    // below.
    const std::set<std::string> five_word_a1 = {"es-a1-5",  "es-a1-6",  "es-a1-8",
                                                "es-a1-16", "es-a1-18", "es-a1-24"};
    std::size_t entries = 0;
    std::size_t phrases = 0;
    std::map<std::string, Strings> lessons_of;  // normalised lemma -> lessons, in course order
    std::set<std::string> distinct_phrases;
    for (const auto& lesson : course()) {
        const std::string id = str(lesson["id"]);
        const bool five = lesson["cefrLevel"] != "A1" || five_word_a1.contains(id);
        EXPECT_EQ(lesson["vocabulary"].size(), five ? 5u : 4u) << id;
        for (const auto& word : lesson["vocabulary"]) {
            const std::string lemma = str(word["lemma"]);
            ++entries;
            EXPECT_EQ(text::unicode_lower(lemma), lemma) << id << ": lemma in lower case";
            // Words are grouped by the normalised form because it decides which entries share a
            // catalogue row.
            const std::string key = normalize_lemma(lemma);
            if (lemma.find(' ') != std::string::npos) {
                ++phrases;
                distinct_phrases.insert(key);
            }
            auto& seen = lessons_of[key];
            // Lessons are visited in order, so a repeat within the same lesson can only be the
            // last entry of the list.
            EXPECT_TRUE(seen.empty() || seen.back() != id)
                << id << " teaches " << lemma << " twice";
            seen.push_back(id);
        }
    }
    EXPECT_EQ(entries, 322u);
    EXPECT_EQ(phrases, 84u);
    // These two totals must agree with the catalogue rows that the storage tests expect after
    // seeding.
    EXPECT_EQ(lessons_of.size(), 295u);
    EXPECT_EQ(distinct_phrases.size(), 74u);
    std::size_t recurring = 0;
    for (const auto& [lemma, lessons] : lessons_of) {
        if (lessons.size() > 1) ++recurring;
        EXPECT_LE(lessons.size(), 4u) << lemma;
    }
    // The 19 returning lemmas account for the gap of 27 between 322 entries and 295 distinct ones,
    // as some of them appear in more than two lessons.
    EXPECT_EQ(recurring, 19u);
    EXPECT_EQ(lessons_of["soy"], (Strings{"es-a1-1", "es-a1-18", "es-a1-24"}));
    EXPECT_EQ(lessons_of["hablé"], (Strings{"es-a2-1", "es-b1-1"}));
    EXPECT_EQ(lessons_of["mientras"], (Strings{"es-a2-7", "es-b1-21"}));
}

// "/ˈo.la/", "/me ˈʝa.mo/": one pair of slashes, "." between syllables, one "ˈ" at the start of
// the stressed syllable of each word of two or more syllables.
std::string ipa_fault(const std::string& ipa) {
    // Stored as full code points so that a symbol such as ʝ is one element to search for. The
    // syllable dot and the stress mark are tested separately.
    static const std::u32string allowed = U"abdefijklmnoprstuwxɡɲɾʝʃ";
    // Three bytes are two slashes and one symbol. The length test also refuses a lone "/", whose
    // first and last characters would both pass.
    if (ipa.size() < 3 || ipa.front() != '/' || ipa.back() != '/') return "not between slashes";
    // The added space closes the last word through the same branch as the others, so no extra step
    // is needed after the loop.
    const std::string inner = ipa.substr(1, ipa.size() - 2) + " ";
    if (inner.find('/') != std::string::npos) return "slash inside";
    std::string word;
    Strings words;
    std::size_t pos = 0;
    while (pos < inner.size()) {
        const std::size_t start = pos;
        const char32_t c = text::next_code_point(inner, pos);
        // A comma separates words as well, which is how "/mi, mis/" gives two words that are each
        // judged alone.
        if (c == U' ' || c == U',') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            continue;
        }
        if (c != U'.' && c != U'ˈ' && allowed.find(c) == std::u32string::npos) {
            return fmt::format("unexpected symbol U+{:04X}", static_cast<std::uint32_t>(c));
        }
        word.append(inner, start, pos - start);
    }
    if (words.empty()) return "no words";
    for (const auto& w : words) {
        const auto stresses = count_of(w, "ˈ");
        // The dot is the only sign of a second syllable. "oˈla" without one counts as a
        // monosyllable and is refused for having a stress mark at all.
        const bool polysyllable = w.find('.') != std::string::npos;
        if (polysyllable && stresses != 1) return "word " + w + " needs one stress mark";
        if (!polysyllable && stresses > 0) return "monosyllable " + w + " takes no stress mark";
        const auto mark = w.find("ˈ");
        // The mark has to open a syllable, so it stands at the start of the word or right after a
        // dot. The dot is a single byte, which makes looking at the byte before the mark
        // sufficient.
        if (mark != std::string::npos && mark != 0 && w[mark - 1] != '.') {
            return "stress mark inside a syllable of " + w;
        }
        if (w.starts_with(".") || w.ends_with(".") || w.find("..") != std::string::npos) {
            return "empty syllable in " + w;
        }
    }
    // An empty string means no fault, and the callers test for that.
    return {};
}

TEST(CurriculumContent, TranscriptionsArePhonemicWithStressAndSyllables) {
    ASSERT_TRUE(shaped());
    // Tries the checker on known good and bad samples first. Without them, a checker that accepted
    // everything would let the course pass too.
    for (const auto& [ipa, fault] : std::vector<std::pair<std::string, std::string>>{
             {"/ˈo.la/", ""},
             {"/me ˈʝa.mo/", ""},
             {"/soi/", ""},
             {"/mi, mis/", ""},
             {"ˈo.la", "not between slashes"},
             {"/o.la/", "word o.la needs one stress mark"},
             {"/ˈsoi/", "monosyllable ˈsoi takes no stress mark"},
             {"/oˈla/", "monosyllable oˈla takes no stress mark"},
             {"/oˈ.la/", "stress mark inside a syllable of oˈ.la"},
             {"/ˈO.la/", "unexpected symbol U+004F"},
         }) {
        EXPECT_EQ(ipa_fault(ipa), fault) << ipa;
    }
    Strings faults;
    for (const auto& lesson : course()) {
        for (const auto& word : lesson["vocabulary"]) {
            const auto fault = ipa_fault(str(word["ipa"]));
            if (!fault.empty()) {
                faults.push_back(fmt::format("{} {} {}: {}", str(lesson["id"]), str(word["lemma"]),
                                             str(word["ipa"]), fault));
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

TEST(CurriculumContent, TeachingCardsKeepTheirLengths) {
    ASSERT_TRUE(shaped());
    for (const auto& lesson : course()) {
        const auto length = text::char_count(str(lesson["teach"]["explanation"]));
        // Both limits are inclusive, so an explanation of exactly 109 or 465 characters passes. A
        // text edited beyond either end needs the limit moved knowingly.
        EXPECT_GE(length, 109u) << str(lesson["id"]);
        EXPECT_LE(length, 465u) << str(lesson["id"]);
    }
}

TEST(CurriculumContent, GuidedExercisesKeepTheirBlanksAndAlternatives) {
    ASSERT_TRUE(shaped());
    // Fifty-six lessons have one blank and four have none, which leaves eight with several blanks
    // for the joiner check below.
    EXPECT_EQ(histogram([](const OrderedJson& l) {
                  return static_cast<std::int64_t>(count_of(str(l["guided"]["prompt"]), "___"));
              }),
              (std::map<std::int64_t, int>{{0, 4}, {1, 56}, {2, 7}, {4, 1}}));
    // Together the lessons hold 35 alternatives: 20 from those with one, 10 from those with two
    // and 5 from the last.
    EXPECT_EQ(histogram([](const OrderedJson& l) {
                  return static_cast<std::int64_t>(l["guided"]["acceptAlternatives"].size());
              }),
              (std::map<std::int64_t, int>{{0, 42}, {1, 20}, {2, 5}, {5, 1}}));
    int same_when_folded = 0;
    for (const auto& lesson : course()) {
        const std::string id = str(lesson["id"]);
        const auto& guided = lesson["guided"];
        const std::string answer = str(guided["answer"]);
        const auto blanks = count_of(str(guided["prompt"]), "___");
        if (blanks > 1) {
            // Several fills are given in blank order, joined as the level writes them.
            const std::string level = str(lesson["cefrLevel"]);
            ASSERT_NE(level, "A1") << id;
            const std::string joiner = level == "A2" ? " ... " : ", ";
            // Fills are separated by one joiner fewer than there are blanks, so an answer for four
            // blanks needs three. A2 lessons join with spaced dots and B1 lessons with a comma.
            EXPECT_EQ(count_of(answer, joiner), blanks - 1) << id << ": " << answer;
        }
        // Starts with the answer itself, and each further alternative must add a new form. insert
        // reports false when the folded form is already there.
        std::set<std::string> folded = {fold_answer(answer)};
        for (const auto& alternative : strings(guided["acceptAlternatives"])) {
            // Alternatives that differ from the answer only in accents, capitals or opening marks
            // are counted and not faulted. The total at the end pins how many of them the course
            // has.
            if (fold_answer(alternative) == fold_answer(answer)) {
                ++same_when_folded;
            } else {
                EXPECT_TRUE(folded.insert(fold_answer(alternative)).second)
                    << id << ": alternative " << alternative << " repeats another";
            }
        }
    }
    EXPECT_EQ(same_when_folded, 14);
}

// Where the answer stands among the options, from 0; -1 when it is none of them.
std::int64_t answer_place(const OrderedJson& lesson) {
    const auto options = strings(lesson["comprehension"]["options"]);
    const auto at =
        std::find(options.begin(), options.end(), str(lesson["comprehension"]["answer"]));
    // The distance from the first option is the place, so an answer in third position gives 2. The
    // -1 cannot be confused with a real place.
    return at == options.end() ? -1 : at - options.begin();
}

TEST(CurriculumContent, ComprehensionQuestionsHaveFourOptionsAndTheAnswerAmongThem) {
    ASSERT_TRUE(shaped());
    for (const auto& lesson : course()) {
        const auto options = strings(lesson["comprehension"]["options"]);
        EXPECT_EQ(options.size(), 4u) << str(lesson["id"]);
        // A set drops equal entries, so a smaller size reveals an option that is written twice.
        EXPECT_EQ(std::set<std::string>(options.begin(), options.end()).size(), options.size())
            << str(lesson["id"]) << ": repeated option";
        EXPECT_NE(answer_place(lesson), -1) << str(lesson["id"]);
        // One right choice: no other option reads as the answer once case and accents go.
        int right = 0;
        for (const auto& option : options) {
            // The answer matches itself and accounts for the one expected hit. A second hit would
            // be an option that the grading could not tell from it.
            if (answers_match(option, str(lesson["comprehension"]["answer"]))) ++right;
        }
        EXPECT_EQ(right, 1) << str(lesson["id"]);
    }
}

// A learner who always picks one place must not gain: each place holds a quarter of the answers,
// over the course and within each level.
TEST(CurriculumContent, ComprehensionAnswersSpreadOverTheFourPlaces) {
    ASSERT_TRUE(shaped());
    // Four times 17 is the full course. A place of -1 would appear as a fifth entry and fail the
    // comparison.
    EXPECT_EQ(histogram(answer_place),
              (std::map<std::int64_t, int>{{0, 17}, {1, 17}, {2, 17}, {3, 17}}));
    std::map<std::string, std::map<std::int64_t, int>> by_level;
    for (const auto& lesson : course()) ++by_level[str(lesson["cefrLevel"])][answer_place(lesson)];
    for (const auto& [level, places] : by_level) {
        int lessons = 0;
        for (const auto& [_, n] : places) lessons += n;
        // Runs over the places and not over the map, because a place that no answer uses has no
        // entry and must count as zero.
        for (std::int64_t place = 0; place < 4; ++place) {
            const int n = places.contains(place) ? places.at(place) : 0;
            // A quarter of the lessons, rounded down here and up below, with one lesson of leeway
            // each way. For the 24 lessons of A1 that allows 5 to 7 per place, and for the 22 of
            // A2 or B1 it allows 4 to 7.
            EXPECT_GE(n, lessons / 4 - 1) << level << " place " << place;
            EXPECT_LE(n, (lessons + 3) / 4 + 1) << level << " place " << place;
        }
    }
    // The worked first lesson keeps its order.
    EXPECT_EQ(answer_place(course()[0]), 2);
}

TEST(CurriculumContent, AnswersThatAreWordsOfTheLessonKeepTheirCounts) {
    ASSERT_TRUE(shaped());
    int guided = 0;
    int comprehension = 0;
    for (const auto& lesson : course()) {
        std::set<std::string> lemmas;
        for (const auto& word : lesson["vocabulary"]) lemmas.insert(str(word["lemma"]));
        // The comparison is exact, with no folding of case or accents, and a phrase counts only
        // when the whole lemma is the answer.
        if (lemmas.contains(str(lesson["guided"]["answer"]))) ++guided;
        if (lemmas.contains(str(lesson["comprehension"]["answer"]))) ++comprehension;
    }
    // Only these answers make a word weak when missed.
    EXPECT_EQ(guided, 20);
    EXPECT_EQ(comprehension, 10);
}

TEST(CurriculumContent, ListeningAndWritingStepsKeepTheirShape) {
    ASSERT_TRUE(shaped());
    for (const auto& lesson : course()) {
        const std::string id = str(lesson["id"]);
        // The listening answer is compared whole, punctuation included: it stays a short item.
        const auto answer = words_of(str(lesson["listening"]["answer"]));
        // The limit is looser after A1, where up to three words would pass. words_of drops
        // punctuation, so only real words count towards it.
        EXPECT_LE(answer.size(), lesson["cefrLevel"] == "A1" ? 1u : 3u)
            << id << ": " << str(lesson["listening"]["answer"]);
        EXPECT_EQ(str(lesson["listening"]["answer"]).find_first_of(".!?"), std::string::npos)
            << id << ": the listening answer ends without punctuation";
    }
    // The counts cover 68 lessons, and none has fewer than two hints.
    EXPECT_EQ(histogram([](const OrderedJson& l) {
                  return static_cast<std::int64_t>(l["production"]["gradingHints"].size());
              }),
              (std::map<std::int64_t, int>{{2, 14}, {3, 51}, {4, 2}, {5, 1}}));
}

TEST(CurriculumContent, BackquotesMarkLanguageItemsWhereTheCourseUsesThem) {
    ASSERT_TRUE(shaped());
    std::map<std::string, int> lessons_with;
    auto note = [&](const std::string& field, const std::string& value) {
        // Counts texts and not marks: two quoted items in one text add one. Fields without any
        // mark get no entry, which makes a mark in an unexpected field show up as an extra line in
        // the result.
        if (value.find('`') != std::string::npos) ++lessons_with[field];
    };
    for (const auto& lesson : course()) {
        for (const auto& key : {"id", "unitTitle", "title", "goal", "grammarFocus", "recap",
                                "companionWarmup", "companionFollowUp"}) {
            note(key, str(lesson[key]));
        }
        for (const auto& step : {"teach", "guided", "comprehension", "listening", "production"}) {
            for (const auto& [key, value] : lesson[step].items()) {
                // Within a step a value is either one text or a list of texts. Each item of a list
                // is counted under the field's name, so one lesson could add more than one there.
                if (value.is_string()) {
                    note(fmt::format("{}.{}", step, key), value.get<std::string>());
                } else {
                    for (const auto& item : value) note(fmt::format("{}.{}", step, key), str(item));
                }
            }
        }
        for (const auto& word : lesson["vocabulary"]) {
            for (const auto& [key, value] : word.items()) note("vocabulary." + key, str(value));
        }
    }
    // Fields missing from this list must be free of backquotes, such as the vocabulary and the
    // listening steps.
    EXPECT_EQ(lessons_with, (std::map<std::string, int>{{"teach.explanation", 50},
                                                        {"guided.explanation", 47},
                                                        {"comprehension.prompt", 44},
                                                        {"comprehension.explanation", 41},
                                                        {"production.prompt", 6},
                                                        {"teach.title", 1},
                                                        {"recap", 1}}));
}

// Proper names a lesson may use without teaching them.
const std::set<std::string>& names() {
    // Entries are in lower case because they are compared with folded words, and a name of two
    // words is listed as two entries, as with "buenos" and "aires".
    static const std::set<std::string> known = {
        "ana",      "luna",      "carlos",  "maría",  "lucía",  "pablo",    "marta",  "javier",
        "elena",    "diego",     "sofía",   "garcía", "lópez",  "martínez", "madrid", "barcelona",
        "sevilla",  "méxico",    "españa",  "lima",   "bogotá", "buenos",   "aires",  "perú",
        "colombia", "argentina", "londres", "cuba",   "japón"};
    return known;
}

// The words a lesson teaches: its lemmas, its teaching example, and the items its teaching text
// quotes.
std::set<std::string> taught_by(const OrderedJson& lesson) {
    std::set<std::string> taught;
    for (const auto& word : lesson["vocabulary"]) {
        // A lemma is first split into the forms it names and then into words, so that "nuestro/a"
        // teaches both genders and a phrase teaches each of its words.
        for (const auto& form : lemma_forms(str(word["lemma"]))) {
            for (const auto& w : words_of(form)) taught.insert(w.folded);
        }
    }
    for (const auto& w : words_of(str(lesson["teach"]["exampleTarget"]))) taught.insert(w.folded);
    // Only quoted items count from the explanation, as the rest of it is English prose. The first
    // lesson thus teaches hola, me, llamo, soy, mucho and gusto, plus luna from its example.
    for (const auto& quoted : backquoted(str(lesson["teach"]["explanation"]))) {
        for (const auto& w : words_of(quoted)) taught.insert(w.folded);
    }
    return taught;
}

// The words of `text` that are neither taught, nor names, nor numbers.
Strings untaught_words(std::string_view text, const std::set<std::string>& taught) {
    Strings missing;
    for (const auto& w : words_of(text)) {
        // Digits need no teaching, but a number written as a word is checked like any other word.
        if (w.number || taught.contains(w.folded)) continue;
        // A name is excused only when it is written with a capital: "Carlos" passes, while
        // "carlos" is reported as an untaught word.
        if (w.capitalised && names().contains(w.folded)) continue;
        missing.push_back(w.folded);
    }
    return missing;
}

TEST(CurriculumWords, TheWordCheckTokenisesFoldsCaseAndKeepsAccents) {
    const std::set<std::string> taught = {"está", "el", "café", "mi", "mis", "nuestra"};
    // The samples fix the strict side of the check. Plurals are not derived, so "cafés" is missing
    // although "café" is taught, and "Esta" is missing although "está" is.
    for (const auto& [answer, missing] : std::vector<std::pair<std::string, Strings>>{
             {"¿Dónde está el café?", {"dónde"}},
             {"Esta es Ana.", {"esta", "es"}},
             {"ESTÁ, Está... está", {}},
             {"Mis 3 cafés", {"cafés"}},
             {"El café de Carlos", {"de"}},
             {"el carlos", {"carlos"}},
             {"Nuestra casa", {"casa"}},
         }) {
        EXPECT_EQ(untaught_words(answer, taught), missing) << answer;
    }
    EXPECT_EQ(lemma_forms("mi / mis"), (Strings{"mi", "mis"}));
    // The slash forms cover both branches of lemma_forms, the separate words of "mi / mis" and the
    // replaced endings of "nuestro/a" and "cansados/as".
    EXPECT_EQ(lemma_forms("nuestro/a"), (Strings{"nuestro", "nuestra"}));
    EXPECT_EQ(lemma_forms("cansados/as"), (Strings{"cansados", "cansadas"}));
    EXPECT_EQ(lemma_forms("más...que"), (Strings{"más", "que"}));
    EXPECT_EQ(lemma_forms("¿de dónde eres?"), (Strings{"de", "dónde", "eres"}));
}

TEST(CurriculumWords, AnswersUseOnlyWordsTaughtByThen) {
    ASSERT_TRUE(shaped());
    std::set<std::string> taught;
    Strings faults;
    for (const auto& lesson : course()) {
        const auto own = taught_by(lesson);
        // A lesson's own words join the set before its answers are checked, so an answer may use
        // what the same lesson teaches but not what a later one does. Moving a lesson forward in
        // the file can therefore break its answers.
        taught.insert(own.begin(), own.end());
        const std::string id = str(lesson["id"]);
        // Reports the words that are missing and not just the answer, since the cure is to teach
        // or replace exactly those.
        auto check = [&](const std::string& what, const std::string& answer) {
            const auto missing = untaught_words(answer, taught);
            if (!missing.empty()) {
                faults.push_back(
                    fmt::format("{} {} \"{}\": {}", id, what, answer, fmt::join(missing, ", ")));
            }
        };
        const std::string guided = str(lesson["guided"]["answer"]);
        check("guided", guided);
        // Right forms a learner may bring from elsewhere (other regions, a synonym): accepted,
        // not taught.
        static const std::set<std::string> brought = {"disculpe", "disculpa", "perdone", "oiga",
                                                      "dobla",    "sobre",    "carísimo"};
        for (const auto& alternative : strings(lesson["guided"]["acceptAlternatives"])) {
            // An alternative that only drops accents or capitals is the answer's own words.
            if (fold_answer(alternative) != fold_answer(guided) && !brought.contains(alternative))
                check("guided alternative", alternative);
        }
        // Only the right option is checked here. The wrong options may contain words the learner
        // has not met.
        check("comprehension", str(lesson["comprehension"]["answer"]));
        check("production", str(lesson["production"]["targetExample"]));
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " answers use untaught words:\n"
                                << fmt::format("{}", fmt::join(faults, "\n"));
}

TEST(CurriculumContent, EveryListeningQuestionNamesTheLanguageAndFormOfItsAnswer) {
    ASSERT_TRUE(shaped());
    for (const auto& lesson : course()) {
        const std::string id = str(lesson["id"]);
        const std::string question = str(lesson["listening"]["question"]);
        const std::string answer = str(lesson["listening"]["answer"]);
        const bool digits = question.find("Answer with a digit.") != std::string::npos ||
                            question.find("Answer with digits.") != std::string::npos;
        const bool english =
            question.find("Answer in English, one word.") != std::string::npos ||
            question.find("Answer with one English adjective.") != std::string::npos;
        // Exactly one of the two must hold. A question that names no form fails, and so does one
        // that names both.
        EXPECT_TRUE(digits != english) << id << ": " << question;
        if (digits) {
            // Any character that is not a digit fails, so an hour is written as "10" and its clock
            // form belongs in the alternatives.
            EXPECT_EQ(answer.find_first_not_of("0123456789"), std::string::npos)
                << id << ": " << answer;
        } else {
            EXPECT_EQ(words_of(answer).size(), 1u) << id << ": " << answer;
        }
        // A short list of what a learner fairly writes for the same thing, in the same form: a
        // clock time for an hour, one word or a split compound for a word.
        const auto alternatives = strings(lesson["listening"]["acceptAlternatives"]);
        EXPECT_LE(alternatives.size(), 3u) << id;
        // Starts with the answer, so an alternative equal to it is caught as a repeat.
        std::set<std::string> seen = {answer};
        for (const auto& alternative : alternatives) {
            EXPECT_TRUE(seen.insert(alternative).second) << id << ": " << alternative << " twice";
            // An alternative has to earn its place: if the matcher already takes it for the
            // answer, listing it changes nothing.
            EXPECT_FALSE(listening_answer_matches(alternative, answer))
                << id << ": " << alternative << " already matches " << answer;
            if (digits) {
                // The one alternative allowed for a number is the full hour, so "10" may be joined
                // by "10:00" and by nothing else.
                EXPECT_EQ(alternative, answer + ":00") << id;
            } else {
                // Two words leave room for a compound written apart, such as "day dreaming".
                EXPECT_LE(words_of(alternative).size(), 2u) << id << ": " << alternative;
                EXPECT_EQ(alternative.find_first_of(".!?"), std::string::npos)
                    << id << ": " << alternative;
            }
        }
    }
}

// Every text a lesson holds, wherever it sits in the record.
void texts_in(const OrderedJson& value, Strings& out) {
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_structured()) {
        for (const auto& item : value) texts_in(item, out);
    }
}

// A closing line once promised "Next comes B2": a learner is told of no level beyond the course.
TEST(CurriculumContent, NoLessonNamesALevelTheCourseDoesNotHave) {
    ASSERT_TRUE(shaped());
    std::set<std::string> levels;
    // Lowered to match the folded words below. The set is taken from the lessons themselves, so
    // adding a level to the course widens what its texts may mention.
    for (const auto& lesson : course()) levels.insert(text::ascii_lower(str(lesson["cefrLevel"])));
    Strings faults;
    for (const auto& lesson : course()) {
        Strings texts;
        texts_in(lesson, texts);
        for (const auto& t : texts) {
            for (const auto& word : words_of(t)) {
                const std::string& w = word.folded;
                // Matches a1 to c2 as a whole word of two bytes. A text with "B2" folds to "b2",
                // which has the form of a level but is not in the set, so it is reported.
                const bool level =
                    w.size() == 2 && w[0] >= 'a' && w[0] <= 'c' && (w[1] == '1' || w[1] == '2');
                // The whole text goes into the report, because the level by itself would not say
                // which sentence to change.
                if (level && !levels.contains(w))
                    faults.push_back(fmt::format("{}: {}", str(lesson["id"]), t));
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

// Answers a learner is likely to type, graded as the lesson grades them: the listening answer
// trimmed, the guided answer trimmed and in ASCII lower case.
TEST(CurriculumAnswers, LikelyLearnerAnswersGetTheGradeALearnerExpects) {
    struct Case {
        std::string lesson, step, given;
        bool right;
    };
    // Refusals matter as much as acceptances, since a matcher that took everything would pass the
    // true cases. For es-a2-7 the two fills may be joined by dots, a comma or just a space, but
    // "salí ... llovía" is wrong because the order of the blanks counts.
    const Case cases[] = {
        {"es-a1-1", "listening", "Luna.", true},
        {"es-a1-1", "guided", "Soy", true},
        {"es-a1-1", "guided", "me llamo", true},  // the lesson's own phrase fits the blank too
        {"es-a1-3", "listening", "a coffee", true},
        {"es-a1-3", "listening", "coffee.", true},
        {"es-a1-3", "listening", "café", false},  // the question asks for English
        {"es-a1-7", "listening", "the afternoon", true},
        {"es-a1-8", "listening", "Bogota", true},
        {"es-a1-9", "listening", "Tea!", true},
        {"es-a1-18", "listening", "a teacher", true},
        {"es-a1-18", "listening", "profesora", false},
        {"es-a2-8", "listening", "fish.", true},
        {"es-a2-8", "listening", "pescado", false},
        {"es-a2-17", "listening", "0", true},
        {"es-a2-22", "listening", "London", true},
        {"es-a2-22", "listening", "Londres", false},
        {"es-b1-9", "listening", "an island", true},
        {"es-b1-12", "listening", "the clients", true},
        {"es-b1-16", "listening", "1920", true},
        {"es-a1-4", "guided", "esta", true},
        {"es-a1-5", "guided", "Mi", true},
        {"es-a1-5", "guided", "tu", false},  // the prompt asks for "my"
        {"es-a1-19", "guided", "voy", true},
        {"es-a1-19", "guided", "vas", false},  // the prompt names yo
        {"es-a1-22", "guided", "Disculpe", true},
        {"es-a1-23", "guided", "por", true},
        {"es-a1-23", "guided", "en", true},
        {"es-a2-2", "guided", "comí, bebí", true},
        {"es-a2-2", "guided", "comi...bebi", true},
        {"es-a2-7", "guided", "llovía ... salí", true},
        {"es-a2-7", "guided", "llovía...salí", true},
        {"es-a2-7", "guided", "llovía, salí", true},
        {"es-a2-7", "guided", "llovia sali", true},
        {"es-a2-7", "guided", "salí ... llovía", false},
        {"es-a2-8", "guided", "ibamos", true},
        {"es-a2-8", "guided", "vamos", false},  // the prompt names the imperfect
        {"es-a2-9", "guided", "gira", true},
        {"es-a2-9", "guided", "Dobla", true},
        {"es-a2-13", "guided", "más que", true},
        {"es-a2-22", "guided", "era, íbamos, fui, había", true},
        {"es-a2-22", "guided", "era ... fui ... íbamos ... había", false},
        {"es-b1-5", "guided", "gustaría", true},
        {"es-b1-5", "guided", "gusta", false},  // the prompt names the conditional
        {"es-b1-6", "guided", "tengo voy", true},
        {"es-b1-6", "guided", "tengo, voy", true},
        {"es-b1-6", "guided", "tengo ... iré", true},
        {"es-b1-9", "guided", "tuviera viajaría", true},
        {"es-b1-11", "guided", "Estimada", true},
        {"es-b1-11", "guided", "querida", false},  // the prompt asks for the formal opening
        {"es-b1-14", "guided", "sobre", true},
        {"es-b1-17", "guided", "caro", true},
        {"es-b1-17", "guided", "muy caro", true},
        {"es-b1-17", "guided", "carísimo", true},
        {"es-b1-17", "guided", "carisimo", true},
        {"es-b1-17", "guided", "barato", false},
        {"es-b1-20", "guided", "a en", true},
        // A final full stop or other mark is how a learner ends a line.
        {"es-a1-1", "guided", "soy.", true},
        {"es-a1-1", "guided", "Soy!", true},
        {"es-a1-3", "guided", "por favor.", true},
        {"es-a1-3", "guided", "gracias.", false},
        {"es-a1-4", "guided", "¿está?", true},
        {"es-a1-17", "guided", "Estoy.", true},
        {"es-a1-17", "guided", "estoy …", true},
        {"es-a1-17", "guided", "soy.", false},
        {"es-a1-24", "guided", "estoy.", true},
        {"es-b1-17", "guided", "Caro.", true},
        {"es-b1-17", "guided", "muy caro!", true},
        {"es-b1-19", "guided", "Dudo que sea verdad", true},
        {"es-b1-19", "guided", "dudo que sea verdad!", true},
        {"es-b1-19", "guided", "Dudo que es verdad.", false},
        {"es-b1-21", "guided", "ana dijo que estaba cansada", true},
        {"es-b1-21", "guided", "Ana dijo que está cansada.", false},
        {"es-b1-22", "guided", "sigas.", true},
        {"es-a2-18", "guided", "ayer comi en casa", true},
        // Other ways of getting a stranger's attention in the street.
        {"es-a1-22", "guided", "perdone", true},
        {"es-a1-22", "guided", "Oiga.", true},
        {"es-a1-22", "guided", "disculpe,", true},
        {"es-a1-22", "guided", "hola", false},
        // Complete with gustar: encantar is another verb.
        {"es-b1-5", "guided", "encantaría", false},
        {"es-b1-5", "guided", "gustaria.", true},
        // Common synonyms of the one English word asked for.
        {"es-a1-10", "listening", "10:00", true},
        {"es-a1-10", "listening", "10", true},
        {"es-a1-10", "listening", "10:30", false},
        {"es-a1-17", "listening", "ill", true},
        {"es-a1-17", "listening", "Ill.", true},
        {"es-a1-17", "listening", "happy", false},
        {"es-a1-19", "listening", "mom", true},
        {"es-a1-19", "listening", "Mum", true},
        {"es-a1-19", "listening", "my mother", false},
        {"es-a2-7", "listening", "working", true},
        {"es-a2-7", "listening", "reading", false},
        {"es-b1-4", "listening", "10:00", true},
        {"es-b1-12", "listening", "customers", true},
        {"es-b1-14", "listening", "a physician", true},
        {"es-b1-15", "listening", "pricey", true},
        {"es-b1-17", "listening", "day dreaming", true},
        {"es-b1-17", "listening", "day-dreaming", true},
        {"es-b1-17", "listening", "Daydreaming.", true},
        {"es-b1-17", "listening", "focused", false},
        {"es-b1-18", "listening", "10:00", true},
        {"es-b1-20", "listening", "costly", true},
        {"es-b1-21", "listening", "grandma", true},
        {"es-b1-21", "listening", "the granny", true},
        {"es-b1-21", "listening", "girl", false},
    };
    for (const auto& c : cases) {
        auto lesson = find_lesson(c.lesson);
        // Stops the test here because the lookup result is dereferenced below. A misspelt lesson
        // id in the table then shows its name.
        ASSERT_TRUE(lesson) << c.lesson;
        // Leading and trailing spaces are removed before either kind of grading, so the matchers
        // are tried on what is left of the typed line.
        const std::string typed(text::trim(c.given));
        if (c.step == "listening") {
            // The listening step is optional in the loaded lesson, so its presence has to be
            // settled before it is read.
            ASSERT_TRUE((*lesson)->listening) << c.lesson;
            EXPECT_EQ(listening_answer_matches(*(*lesson)->listening, typed), c.right)
                << c.lesson << " listening: " << c.given;
        } else {
            // Only ASCII letters are lowered before the call, so an accented capital reaches the
            // matcher as it was typed.
            EXPECT_EQ(guided_answer_matches((*lesson)->guided, text::ascii_lower(typed)), c.right)
                << c.lesson << " guided: " << c.given;
        }
    }
}

// Every answer the course expects is right when a learner types it, with or without a final
// full stop: the lesson's own answer can never be refused.
TEST(CurriculumAnswers, EveryExpectedAnswerPassesItsOwnCheck) {
    auto lessons = load_curriculum();
    ASSERT_TRUE(lessons) << lessons.error();
    for (const auto& lesson : *lessons) {
        // A copy, so the answer can be added to the accepted forms without touching the lesson.
        Strings guided = lesson.guided.accept_alternatives;
        guided.push_back(lesson.guided.answer);
        for (const auto& answer : guided) {
            // Three ways of typing the same answer: as written, with a full stop, and with a space
            // on either side that the trim takes away again.
            for (const std::string& typed : {answer, answer + ".", " " + answer + " "}) {
                EXPECT_TRUE(
                    guided_answer_matches(lesson.guided, text::ascii_lower(text::trim(typed))))
                    << lesson.id << " guided: " << typed;
            }
        }
        ASSERT_TRUE(lesson.listening) << lesson.id;
        Strings heard = lesson.listening->accept_alternatives;
        heard.push_back(lesson.listening->answer);
        for (const auto& answer : heard) {
            // The full stop is added to every accepted form, so an alternative such as "10:00" has
            // to pass as "10:00." too.
            EXPECT_TRUE(listening_answer_matches(*lesson.listening, answer + "."))
                << lesson.id << " listening: " << answer;
        }
        // Grading compares an option with the answer, so an answer that did not match itself could
        // not be chosen correctly.
        EXPECT_TRUE(answers_match(lesson.comprehension.answer, lesson.comprehension.answer));
    }
}

// A correction quotes the answer and goes on: an answer that ends its own sentence gets no
// second full stop ("hermanos.. Place takes").
TEST(CurriculumContent, NoCorrectionEndsASentenceTwice) {
    auto lessons = load_curriculum();
    ASSERT_TRUE(lessons) << lessons.error();
    Strings faults;
    for (const auto& lesson : *lessons) {
        for (const auto* step : {"guided", "comprehension", "listening"}) {
            // Built as for a wrong reply, the case in which the line quotes the right answer and
            // carries on after it.
            std::string line = step_feedback_line(lesson, step, StepOutcome::wrong);
            // A closing backquote between two full stops would hide the pair, so the marks are
            // removed before the search.
            std::erase(line, '`');
            // Three dots are an ellipsis or the gap between fills.
            for (auto at = line.find("..."); at != std::string::npos; at = line.find("...")) {
                line.replace(at, 3, "\u2026");
            }
            for (const std::string_view twice : {"..", "?.", "!.", "\u2026."}) {
                if (line.find(twice) != std::string::npos) {
                    faults.push_back(fmt::format("{} {}: {}", lesson.id, step, line));
                }
            }
        }
    }
    // Nor does any text of the course, read as the page shows it, without the backquotes.
    ASSERT_TRUE(shaped());
    for (const auto& lesson : course()) {
        Strings texts;
        // Collects the strings at every depth, so hints, options and vocabulary are read along
        // with the longer texts.
        texts_in(lesson, texts);
        for (std::string t : texts) {
            std::erase(t, '`');
            // The same treatment as for the feedback lines: intended ellipses become one
            // character, and any pair of full stops left over is a real doubling.
            for (auto at = t.find("..."); at != std::string::npos; at = t.find("...")) {
                t.replace(at, 3, "\u2026");
            }
            for (const std::string_view twice : {"..", "?.", "!.", "\u2026."}) {
                if (t.find(twice) != std::string::npos) {
                    faults.push_back(fmt::format("{}: {}", str(lesson["id"]), t));
                }
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

// What an exercise asks is taught by its lesson: the form the teaching builds, the word the
// prompt names, and no other verb's form among the answers.
TEST(CurriculumContent, ExercisesAskOnlyWhatTheirLessonsTeach) {
    ASSERT_TRUE(shaped());
    // The return type is spelled out so that a reference into the shared document comes back and
    // not a copy of the lesson.
    auto lesson_of = [](const std::string& id) -> const OrderedJson& {
        for (const auto& lesson : course()) {
            if (lesson["id"] == id) return lesson;
        }
        // Records the failure and then returns the first lesson, since a reference must refer to
        // something. The comparison that follows may fail as well, but this message gives the
        // cause.
        ADD_FAILURE() << "no lesson " << id;
        return course()[0];
    };
    struct Case {
        std::string lesson, field, part;
        // False turns the case round: the part must then be absent from the field.
        bool holds;
    };
    const Case cases[] = {
        // The subjunctive of an irregular yo form is built on that form.
        {"es-b1-1", "teach", "vengo", true},
        {"es-b1-22", "teach", "sigo", true},
        // The lesson teaches hay, never the infinitive behind it.
        {"es-a1-15", "prompt", "haber", false},
        {"es-a1-15", "prompt", "there are", true},
        // Complete with gustar takes gustar's forms only.
        {"es-b1-5", "alternatives", "encantaría", false},
    };
    for (const auto& c : cases) {
        const auto& lesson = lesson_of(c.lesson);
        // Stays empty when the field is none of the three names tested below, so a new kind of
        // field needs its own line here.
        std::string where;
        if (c.field == "teach") where = str(lesson["teach"]["explanation"]);
        if (c.field == "prompt") where = str(lesson["guided"]["prompt"]);
        if (c.field == "alternatives") {
            // The bar after each alternative keeps a match from running over the end of one into
            // the start of the next.
            for (const auto& a : strings(lesson["guided"]["acceptAlternatives"])) where += a + "|";
        }
        EXPECT_EQ(where.find(c.part) != std::string::npos, c.holds)
            << c.lesson << " " << c.field << ": " << where;
    }
}

// The catalogue keeps the translation of the last lesson that has a word, and reviews show it: a
// later lesson must not drop a hint an earlier one gave ("I am (state)" becoming "I am").
TEST(CurriculumContent, ALaterLessonKeepsTheHintOfAWordsTranslation) {
    ASSERT_TRUE(shaped());
    std::map<std::string, Strings> translations;  // normalised lemma -> translations in order
    for (const auto& lesson : course()) {
        for (const auto& word : lesson["vocabulary"]) {
            // Grouped by the normalised lemma, the form that decides which words share a catalogue
            // row, so the last translation in a list is the one the catalogue keeps.
            translations[normalize_lemma(str(word["lemma"]))].push_back(str(word["translation"]));
        }
    }
    Strings faults;
    for (const auto& [lemma, all] : translations) {
        for (const auto& earlier : all) {
            if (earlier.starts_with(all.back() + " (")) {
                faults.push_back(
                    fmt::format("{}: \"{}\" after \"{}\"", lemma, all.back(), earlier));
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
    // Reading through the index operator would add an empty list for an unknown lemma, and back()
    // on that is undefined, so both keys must be lemmas of the course in normalised form, with a
    // dash for the space.
    EXPECT_EQ(translations["estoy"].back(), "I am (state)");
    EXPECT_EQ(translations["me-gusta"].back(), "I like (one thing)");
}

}  // namespace
}  // namespace velmora::learning
