// The course as the program reads it: the embedded file through the strict reader, and the
// reader's answers for curricula that break its rules.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "learning/curriculum.hpp"

namespace velmora::learning {
namespace {

using Edits = std::vector<std::pair<std::string, std::string>>;

// The same characters as the listening object inside lesson(). The cases pass it as the text to
// search for, so changing one copy alone makes the edit miss and fail its check.
constexpr std::string_view listening_step = R"({"line":"l","question":"q","answer":"a"})";
// Matches the guided object in lesson() character for character, for the same kind of edit.
constexpr std::string_view guided_step =
    R"({"prompt":"p","answer":"a","acceptAlternatives":[],"explanation":"e"})";

// One lesson object with each edit's first text replaced by its second.
std::string lesson(const Edits& edits = {}) {
    // Edits rely on where text first occurs here. For example "title":"T" hits the lesson's own
    // title, since unitTitle has a different key and the teach step's title comes later in lower
    // case. Keep such first matches in mind when adding or reordering fields.
    std::string text =
        R"({"id":"es-x-1","unitId":"es-u99","unitTitle":"U","cefrLevel":"A1","lessonOrder":1,)"
        R"("title":"T","goal":"G","grammarFocus":"F","expectedMinutes":10,)"
        R"("teach":{"title":"t","explanation":"e","exampleTarget":"x","exampleNative":"y"},)"
        R"("vocabulary":[{"lemma":"hola","translation":"hello","ipa":"/ˈo.la/"}],)"
        R"("guided":{"prompt":"p","answer":"a","acceptAlternatives":[],"explanation":"e"},)"
        R"("comprehension":{"prompt":"p","options":["a","b"],"answer":"a","explanation":"e"},)"
        R"("listening":{"line":"l","question":"q","answer":"a"},)"
        R"("production":{"prompt":"p","targetExample":"t","gradingHints":["h"]},)"
        R"("recap":"r","companionWarmup":"w","companionFollowUp":"f"})";
    // Edits run in order on the text as already changed, so a later one can match what an earlier
    // one put in.
    for (const auto& [from, to] : edits) {
        const auto at = text.find(from);
        // A text that is not found must fail the test, or the case would go on to test an unedited
        // lesson. EXPECT is used because an ASSERT cannot return from a function with a result.
        EXPECT_NE(at, std::string::npos) << from;
        // Without this guard replace would throw std::out_of_range for npos, hiding the failure
        // just recorded.
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// The reader takes an array of lessons, so the single lesson is wrapped in brackets.
std::string course(const Edits& edits = {}) {
    return "[" + lesson(edits) + "]";
}

TEST(CurriculumReader, EmbeddedCourseReadsInFileOrder) {
    auto lessons = load_curriculum();
    ASSERT_TRUE(lessons.has_value()) << lessons.error();
    // The fixed size comes first because the checks below index up to 24. Indexes 23 and 24 are
    // the step from A1 to A2, where lesson_order is 1 again: it is no position in the whole list.
    ASSERT_EQ(lessons->size(), 68u);
    EXPECT_EQ((*lessons)[0].id, "es-a1-1");
    EXPECT_EQ((*lessons)[23].id, "es-a1-24");
    EXPECT_EQ((*lessons)[24].id, "es-a2-1");
    EXPECT_EQ((*lessons)[24].lesson_order, 1);
    EXPECT_EQ((*lessons)[0].vocabulary[1].lemma, "me llamo");
    EXPECT_EQ((*lessons)[0].companion_warmup, "Small and winnable — just your name.");
    // Every call shares the one list.
    EXPECT_EQ(load_curriculum()->data(), lessons->data());
    auto last = find_lesson("es-b1-22");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ((*last)->title, "¿Listo para el siguiente nivel?");
    // The lookup is case-sensitive, and its message repeats the id as it was asked for.
    EXPECT_EQ(find_lesson("ES-A1-1").error().message(), "Unknown lesson id: ES-A1-1");
}

TEST(CurriculumReader, ReadsOrRefusesByTheRecordRules) {
    // One text and the expected start of its error. An empty error means the text must read, and
    // "<any>" checks the common prefix alone, leaving the JSON parser's wording free.
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: reads
    };
    // Several cases come in pairs that mark a boundary. A null listening step reads, but a null
    // warm-up is refused although that key may be left off. In the array form the count matters:
    // listening and teach hold at most four values, so a fifth gives "trailing characters", while
    // guided with three is too short even though its object form may omit acceptAlternatives. An
    // edit such as s":10 to s":-1 changes expectedMinutes from 10 to -1, which reads; 12.5 does
    // not.
    const Case cases[] = {
        {"unknown key skipped", course({{R"("recap")", R"("notes":{"d":[1,{"x":null}]},"recap")"}}),
         ""},
        {"no lessons", "[]", ""},
        {"listening null", course({{std::string(listening_step), "null"}}), ""},
        {"negative minutes", course({{R"(s":10)", R"(s":-1)"}}), ""},
        {"pair of word values",
         course({{R"({"lemma":"hola","translation":"hello","ipa":"/ˈo.la/"})",
                  R"(["hola","hello"])"}}),
         ""},
        {"id in another case", course({{R"({"id")", R"({"Id")"}}), "missing field `id`"},
        {"goal missing", course({{R"("goal":"G",)", ""}}), "missing field `goal`"},
        {"title twice", course({{R"("goal")", R"("title":"T","goal")"}}),
         "duplicate field `title`"},
        {"warm-up null", course({{R"(Warmup":"w")", R"(Warmup":null)"}}),
         "invalid type: null, expected a string"},
        {"minutes with a fraction", course({{R"(s":10)", R"(s":12.5)"}}),
         "invalid type: floating point `12.5`"},
        {"alternatives null", course({{R"(es":[])", R"(es":null)"}}),
         "invalid type: null, expected a sequence"},
        {"listening empty object", course({{std::string(listening_step), "{}"}}),
         "missing field `line`"},
        {"listening alternatives null",
         course({{std::string(listening_step),
                  R"({"line":"l","question":"q","answer":"a","acceptAlternatives":null})"}}),
         "invalid type: null, expected a sequence"},
        {"listening alternative a number",
         course({{std::string(listening_step),
                  R"({"line":"l","question":"q","answer":"a","acceptAlternatives":[1]})"}}),
         "invalid type: integer `1`, expected a string"},
        {"listening as five values",
         course({{std::string(listening_step), R"(["l","q","a",[],"x"])"}}), "trailing characters"},
        {"guided as three values", course({{std::string(guided_step), R"(["p","a",[]])"}}),
         "invalid length 3, expected struct GuidedStep with 4 elements"},
        {"teach as five values",
         course({{R"({"title":"t","explanation":"e","exampleTarget":"x","exampleNative":"y"})",
                  R"(["t","e","x","y","z"])"}}),
         "trailing characters"},
        {"text after the array", course() + " x", "trailing characters"},
        {"not JSON", "[{", "<any>"},
    };
    const std::string prefix = "Failed to parse spanish.json curriculum: ";
    for (const auto& c : cases) {
        auto read = parse_curriculum(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error();
            continue;
        }
        // Stops the whole test, since a text that was wrongly accepted has no error to look at
        // below.
        ASSERT_FALSE(read.has_value()) << c.name;
        const std::string expected = c.error == "<any>" ? prefix : prefix + c.error;
        // With a start position of 0, rfind can match only at the front, so a result of 0 means
        // "starts with". The rest of the message stays unchecked here.
        EXPECT_EQ(read.error().message().rfind(expected, 0), 0u) << c.name << ": " << read.error();
        // Each refusal also has to say where it happened; the line number itself is not compared.
        EXPECT_NE(read.error().message().find(" at line "), std::string::npos)
            << c.name << ": " << read.error();
    }
}

TEST(CurriculumReader, DefaultsAndTheArrayForm) {
    // Every removed piece takes one neighbouring comma with it, listening the one after and the
    // others the one before, so the text stays valid JSON.
    auto bare =
        parse_curriculum(course({{R"("listening":{"line":"l","question":"q","answer":"a"},)", ""},
                                 {R"(,"gradingHints":["h"])", ""},
                                 {R"(,"acceptAlternatives":[])", ""},
                                 {R"(,"ipa":"/ˈo.la/")", ""},
                                 {R"(,"companionWarmup":"w","companionFollowUp":"f")", ""}}));
    ASSERT_TRUE(bare.has_value()) << bare.error();
    const auto& b = bare->front();
    // Of the fields left off, listening alone is an optional and can show its absence. The others
    // fall back to an empty list or string, so "left off" and "given as empty" look alike
    // afterwards.
    EXPECT_FALSE(b.listening.has_value());
    EXPECT_TRUE(b.production.grading_hints.empty());
    EXPECT_TRUE(b.guided.accept_alternatives.empty());
    EXPECT_EQ(b.vocabulary.front().ipa, "");
    EXPECT_EQ(b.companion_warmup, "");
    EXPECT_EQ(b.companion_follow_up, "");

    // Listening alternatives: left off, given, or in the array form with or without them.
    for (const auto& [step, alternatives] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {R"({"line":"l","question":"q","answer":"a"})", {}},
             {R"({"line":"l","question":"q","answer":"a","acceptAlternatives":["b","c"]})",
              {"b", "c"}},
             {R"(["l","q","a"])", {}},
             {R"(["l","q","a",["b"]])", {"b"}},
         }) {
        // The array form goes by position: line, question, answer, then the alternatives, which
        // may be missing because they come last.
        auto read = parse_curriculum(course({{std::string(listening_step), step}}));
        ASSERT_TRUE(read.has_value()) << step << ": " << read.error();
        ASSERT_TRUE(read->front().listening.has_value()) << step;
        // Checks that the third position lands in answer, not just that the step was read.
        EXPECT_EQ(read->front().listening->answer, "a") << step;
        EXPECT_EQ(read->front().listening->accept_alternatives, alternatives) << step;
    }

    // A whole lesson as the array of its values, the two companion lines left off.
    auto arrayed = parse_curriculum(
        R"([["es-x-1","es-u99","U","A1",1,"T","G","F",10,["t","e","x","y"],[["hola","hello"]],)"
        R"(["p","a",["A"],"e"],["p",["a"],"a","e"],null,["p","t"],"r"]])");
    ASSERT_TRUE(arrayed.has_value()) << arrayed.error();
    // "A" comes from the third place of the guided array, which cannot be skipped because the
    // explanation follows it.
    EXPECT_EQ(arrayed->front().guided.accept_alternatives, std::vector<std::string>{"A"});
    // The null holds the place of listening; dropping it would move production and recap up by
    // one. The grading hints and the ipa need no such filler, being last in their own arrays.
    EXPECT_FALSE(arrayed->front().listening.has_value());

    // A lookup takes the first lesson with the id.
    auto twice = parse_curriculum("[" + lesson() + "," +
                                  lesson({{R"("title":"T")", R"("title":"Second")"}}) + "]");
    // Two lessons with the same id are no reading error; the choice between them is left to the
    // lookup.
    ASSERT_TRUE(twice.has_value()) << twice.error();
    auto found = find_lesson(*twice, "es-x-1");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)->title, "T");
}

}  // namespace
}  // namespace velmora::learning
