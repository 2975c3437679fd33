/*
 * Checks how JSON text and already parsed JSON values become records or plain values, mostly by
 * comparing whole error messages, line and column included, with tables of short inputs. Stored
 * records go through read_stored_record, parsed values through json::decode, and plain values
 * through SourceText, parse_bounded or parse_strict. A syntax fault carries its position under
 * each of the rule sets tried here, while a record of the wrong shape read with positions off gets
 * a message without one. The test of reals changes the process-wide numeric locale for its second
 * half, and CommaLocale restores it on leaving scope.
 */
#include "core/strict_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model/modes.hpp"
#include "modes/games/game_states.hpp"

namespace velmora::json {
namespace {

using modes::games::CloserCardsState;
using modes::games::TriviaTrailState;
using modes::games::WordLadderState;

// Turns a read into one comparable string. Success gives "<read>", so a text that was wrongly
// accepted fails the comparison and shows up plainly in the output.
template <class Record>
std::string error_of(std::string_view text) {
    auto read = read_stored_record<Record>(text);
    return read ? std::string("<read>") : read.error().message();
}

// One complete element for the `answers` array, spliced into a larger text by the test of object
// and array forms.
constexpr std::string_view closer_answer =
    R"({"promptId":"calm","prompt":"p","level":"light","answer":"a","feedback":"f"})";

// Columns count bytes from 1 and start again after a newline. A fault is placed at the last byte
// the reader needed to see it: in {"promptIndex":-1} the number ends at column 17, and for the
// empty object it is the closing brace at column 2, since only there is the field known to be
// missing.
TEST(StoredStateReader, RefusesWithThePositionOfTheFault) {
    struct Case {
        std::string name;
        std::string text;
        std::string closer;  // read as CloserCardsState
    };
    // A repeated key is refused at the closing quote of its second appearance (column 22), before
    // its value is looked at, so an equal value does not excuse it. The array form stops at the
    // first extra element, the 9 at column 22, but a short array is known only at its closing
    // bracket, column 16. Bad UTF-8 is placed at the first byte of the bad sequence, not where
    // decoding gave up.
    const Case cases[] = {
        {"the column default", "{}", "missing field `promptIndex` at line 1 column 2"},
        {"negative unsigned", R"({"promptIndex":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 17"},
        {"fraction is no integer", R"({"promptIndex":0,"phase":"a","skipped":1.0,"answers":[]})",
         "invalid type: floating point `1.0`, expected u64 at line 1 column 42"},
        {"repeat of an equal value", R"({"skipped":0,"skipped":0})",
         "duplicate field `skipped` at line 1 column 22"},
        {"array too short", R"([0, "answer", 0])",
         "invalid length 3, expected struct CloserCardsState with 4 elements at line 1 column 16"},
        {"array too long", R"([0, "answer", 0, [], 9])", "trailing characters at line 1 column 22"},
        {"text after the record", "[0, \"answer\", 0, []]\n x",
         "trailing characters at line 2 column 2"},
        {"an answer lacks feedback",
         "{\"promptIndex\":0,\"phase\":\"a\",\"skipped\":0,\n\"answers\":[{\"promptId\":\"x\","
         "\"prompt\":\"p\",\"level\":\"l\",\"answer\":\"a\"}]}",
         "missing field `feedback` at line 2 column 65"},
        {"wrong type in a string field", R"({"phase":5})",
         "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"not a record", "\"state\"",
         "invalid type: string \"state\", expected struct CloserCardsState at line 1 column 7"},
        {"malformed text", "{\"promptIndex\":0,",
         "EOF while parsing an object at line 1 column 17"},
        // JSON text is UTF-8: a stray byte, an overlong form, a surrogate or a cut sequence is
        // refused where it stands.
        {"stray continuation byte", "{\"phase\":\"a\x80\"}",
         "invalid UTF-8 in a string at line 1 column 12"},
        {"overlong slash", "{\"phase\":\"\xC0\xAF\"}",
         "invalid UTF-8 in a string at line 1 column 11"},
        {"encoded surrogate", "{\"phase\":\"\xED\xA0\x80\"}",
         "invalid UTF-8 in a string at line 1 column 11"},
        {"beyond U+10FFFF", "{\"ph\xF4\x90\x80\x80\":1}",
         "invalid UTF-8 in a string at line 1 column 5"},
        {"cut at the end", "{\"phase\":\"\xE2\x82",
         "invalid UTF-8 in a string at line 1 column 11"},
    };
    for (const auto& c : cases) {
        // The row name is streamed so that a failure in the loop can be traced to its case.
        EXPECT_EQ(error_of<CloserCardsState>(c.text), c.closer) << c.name;
    }
    // All the fields are absent from "{}", yet the message names a single one, which differs by
    // record type.
    EXPECT_EQ(error_of<TriviaTrailState>("{}"), "missing field `questionIndex` at line 1 column 2");
    EXPECT_EQ(error_of<WordLadderState>("{}"), "missing field `currentWord` at line 1 column 2");
}

// A record may be stored as an object with named fields or as an array with its values in a fixed
// order. Both forms must give the same fields.
TEST(StoredStateReader, ReadsObjectAndArrayForms) {
    // Unknown keys are skipped however deep; white space after the record is fine.
    auto closer = read_stored_record<CloserCardsState>(
        std::string(R"({"extra":{"a":[[1,2],{"b":null}]},"promptIndex":7,"phase":"anything",)") +
        R"("skipped":2,"answers":[)" + std::string(closer_answer) + "]} \n\t");
    // ASSERT rather than EXPECT, because the lines below dereference the result, which holds no
    // record after a refusal.
    ASSERT_TRUE(closer.has_value()) << closer.error();
    EXPECT_EQ(closer->prompt_index, 7u);
    // The reader takes whatever string stands in `phase`; it does not check it against a list of
    // known phases.
    EXPECT_EQ(closer->phase, "anything");
    ASSERT_EQ(closer->answers.size(), 1u);
    EXPECT_EQ(closer->answers[0].prompt_id, "calm");

    // The values stand for promptIndex, phase, skipped and answers, in that order.
    auto array = read_stored_record<CloserCardsState>(R"([0, "answer", 0, []])");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->phase, "answer");

    // The two optional texts may be absent or null, but the array form needs all nine values.
    for (const std::string text :
         {R"({"questionIndex":0,"phase":"q","score":-3,"streak":0,"hintTokens":2,"usedHints":0,)"
          R"("answers":[]})",
          R"({"questionIndex":0,"phase":"q","score":-3,"streak":0,"hintTokens":2,"usedHints":0,)"
          R"("answers":[],"revealedHint":null,"selectedAnswer":null})",
          R"([0,"q",-3,0,2,0,null,[],null])"}) {
        // The three texts leave the optional fields out, give them as null, and use the array
        // form.
        auto trivia = read_stored_record<TriviaTrailState>(text);
        ASSERT_TRUE(trivia.has_value()) << text << ": " << trivia.error();
        EXPECT_EQ(trivia->score, -3);
        EXPECT_FALSE(trivia->revealed_hint.has_value());
        EXPECT_FALSE(trivia->selected_answer.has_value());
        // All three inputs must dump to the same text: an absent optional is written back as an
        // explicit null, and the keys come out sorted.
        EXPECT_EQ(json::dump(model::to_value(*trivia)),
                  R"({"answers":[],"hintTokens":2,"phase":"q","questionIndex":0,)"
                  R"("revealedHint":null,"score":-3,"selectedAnswer":null,"streak":0,)"
                  R"("usedHints":0})");
    }
    // Dropping the last null leaves eight values. In the array form a missing optional is not
    // filled in, and the fault stands at the closing bracket, column 24.
    EXPECT_EQ(error_of<TriviaTrailState>(R"([0,"q",-3,0,2,0,null,[]])"),
              "invalid length 8, expected struct TriviaTrailState with 9 elements at line 1 "
              "column 24");
    // 9223372036854775808 is one more than the largest i64. The number is refused as soon as it is
    // read, so the message is about its range although `phase` and other fields are missing too.
    EXPECT_EQ(error_of<TriviaTrailState>(R"({"questionIndex":0,"score":9223372036854775808})"),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 46");
}

// Covers the decoding of escapes in strings and the depth limit for values that are skipped rather
// than stored.
TEST(StoredStateReader, EscapesAndNestingLimit) {
    auto ladder = read_stored_record<WordLadderState>(
        R"({"currentWord":"c\u00f6ld \ud83d\ude00","history":["a\"b"],"hintUsed":false,)"
        R"("status":"s","companionNote":"n\/t","completed":true})");
    ASSERT_TRUE(ladder.has_value()) << ladder.error();
    EXPECT_EQ(ladder->current_word, "c\xc3\xb6ld \xf0\x9f\x98\x80");
    EXPECT_EQ(ladder->history, std::vector<std::string>{"a\"b"});
    // An escaped slash is read as a plain slash.
    EXPECT_EQ(ladder->companion_note, "n/t");

    // Deep input inside a skipped key fails with a message, never by recursion.
    const std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The object is level 1, so 255 arrays fit inside it. The text before the first bracket is 5
    // bytes long, which puts the 256th bracket, the one that opens level 257, at column 261.
    EXPECT_EQ(error_of<WordLadderState>(deep),
              "JSON nests deeper than 256 levels at line 1 column 261");
}

// decode works on a Json value that has already been parsed, so there is no source text to point
// into and the messages end without line and column.
TEST(RequestRecords, DecodeWithoutPositions) {
    using json::Json;
    struct Case {
        std::string name;
        Json value;
        std::string error;
    };
    // Too few and too many elements are worded differently: a short array names the record and its
    // element count, a long one only says that fewer were expected.
    const Case start_cases[] = {
        {"empty object", Json::object(), "missing field `gameId`"},
        {"empty array", Json::array(),
         "invalid length 0, expected struct StartGameSessionRequest with 1 element"},
        {"too long", Json::array({"a", "b"}), "invalid length 2, expected fewer elements in array"},
        {"number", 5, "invalid type: integer `5`, expected struct StartGameSessionRequest"},
    };
    for (const auto& c : start_cases) {
        // The record has a single field, so an array of one element would be its full array form.
        auto read = json::decode<model::StartGameSessionRequest>(c.value);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error().message(), c.error) << c.name;
    }
    auto resume = json::decode<model::ResumeGameSessionRequest>(Json{{"sessionId", 5}});
    ASSERT_FALSE(resume.has_value());
    EXPECT_EQ(resume.error().message(), "invalid type: integer `5`, expected a string");

    // Two elements are enough although the record has three: a payload left off the end is read as
    // null.
    auto pair = json::decode<model::SubmitGameTurnRequest>(Json::array({"s1", "use-hint"}));
    ASSERT_TRUE(pair.has_value()) << pair.error();
    EXPECT_TRUE(pair->payload.is_null());
    // The payload may be any JSON value, here a bare number, and is kept as given. What it means
    // is not decoded at this stage.
    auto number = json::decode<model::SubmitGameTurnRequest>(
        Json{{"sessionId", "s1"}, {"action", "use-hint"}, {"payload", 5}});
    ASSERT_TRUE(number.has_value()) << number.error();
    EXPECT_EQ(number->payload, 5);
    auto object = json::decode<model::SubmitGameTurnRequest>(
        Json{{"sessionId", "s1"}, {"action", "a"}, {"payload", {{"answer", "x"}}}});
    ASSERT_TRUE(object.has_value());
    // The extra parentheses keep the preprocessor from splitting the braced value into two macro
    // arguments at its comma.
    EXPECT_EQ(object->payload, (Json{{"answer", "x"}}));
    // With one element the action is missing as well, and unlike the payload it has no default, so
    // the count is refused.
    EXPECT_EQ(json::decode<model::SubmitGameTurnRequest>(Json::array({"s1"})).error().message(),
              "invalid length 1, expected struct SubmitGameTurnRequest with 3 elements");
    EXPECT_EQ(
        json::decode<model::SubmitGameTurnRequest>(Json::array({"s1", "use-hint", nullptr, 1}))
            .error().message(),
        "invalid length 4, expected fewer elements in array");
}

// The word holds sequences of one to four bytes. It ends with U+FFFD itself, which is an ordinary
// code point in the input and must not be taken for a sign of damage.
TEST(StoredStateReader, KeepsWellFormedUtf8AsItStands) {
    const std::string word = "a\xC3\xB1il \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD";
    auto ladder = read_stored_record<WordLadderState>(
        R"({"currentWord":")" + word +
        R"(","history":[],"hintUsed":false,"status":"s","companionNote":"n","completed":false})");
    ASSERT_TRUE(ladder.has_value()) << ladder.error();
    EXPECT_EQ(ladder->current_word, word);
}

// The window process takes its locale from the environment; a locale whose decimal point is a
// comma must not change how a real reads. One of the system's such locales, or one built into a
// scratch folder, or nothing (the caller skips).
class CommaLocale {
  public:
    // Leaves m_name empty unless a locale with a decimal comma is in force at the end. Installed
    // locales are tried first because building one is slow.
    CommaLocale() {
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        // The name is copied before the loop because a later setlocale call may overwrite the
        // string that the pointer refers to.
        m_previous = previous ? previous : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_NUMERIC, name) != nullptr) {
                // Returning here leaves m_folder empty, which tells the destructor that there is
                // neither an environment variable nor a folder to undo.
                use(name);
                return;
            }
        }
        // localedef takes a few seconds; the compiled locale is found through LOCPATH.
        m_folder = std::filesystem::temp_directory_path() /
                   ("velmora-locale-" + std::to_string(::getpid()));
        // The error_code overload does not throw. Its result is not looked at, since the exit
        // status of localedef below decides whether there is a locale to use.
        std::error_code made;
        std::filesystem::create_directories(m_folder, made);
        // The process id in the folder name keeps test processes running at the same time apart,
        // and the quotes hold a temporary path with spaces together as one argument.
        const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                    (m_folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // A non-zero status covers both a missing localedef and a failed build. m_folder is
        // already set by now, so the destructor still removes whatever was written.
        if (std::system(command.c_str()) != 0) return;
        ::setenv("LOCPATH", m_folder.c_str(), 1);
        // LOCPATH has to be set before this call, because the lookup of the locale name reads it.
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) use("de_DE.UTF-8 (built)");
    }
    // Restores the numeric locale for the tests that follow in the same process, then undoes the
    // environment change and deletes the scratch folder.
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, m_previous.c_str());
        if (!m_folder.empty()) {
            ::unsetenv("LOCPATH");
            // The error_code form keeps a failed removal from throwing out of a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    // A copy would restore the locale and delete the folder a second time, while the other object
    // was still using them.
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Empty when no locale with a decimal comma could be put in force; callers test this before
    // relying on the object.
    const std::string& name() const { return m_name; }

  private:
    // With a decimal comma strtod reads all of "0,5" and gives 0.5. With a decimal point it stops
    // at the comma and gives 0, and the name stays empty.
    void use(const char* name) {
        // Only a locale whose decimal point really is a comma shows anything.
        if (std::strtod("0,5", nullptr) == 0.5) m_name = name;
    }

    std::string m_previous;
    // Set only when the constructor goes on to build a locale, whether or not the build succeeds.
    std::filesystem::path m_folder;
    std::string m_name;
};

// `error` decides how a row is judged: when it is set, the text must be refused with that message
// and `value` is not looked at.
struct RealCase {
    std::string text;
    Json value;  // null: refused with `error`
    const char* error = nullptr;
};

// Runs the same table under whichever numeric locale is current; `where` names it in the failure
// output. A failed ASSERT ends only this function, so the calling test carries on after it.
void expect_reals(const std::vector<RealCase>& cases, const std::string& where) {
    for (const auto& c : cases) {
        auto node = SourceText(c.text).parse();
        if (c.error != nullptr) {
            EXPECT_EQ(node ? std::string("<read>") : node.error().message(), c.error) << c.text << where;
            continue;
        }
        ASSERT_TRUE(node) << c.text << where << ": " << node.error();
        const Json read = node->to_json();
        EXPECT_EQ(read, c.value) << c.text << where;
        // -0.0 and 0.0 compare equal, so the comparison above cannot tell them apart. The sign is
        // checked separately, which matters for "-1e-400", expected as -0.0.
        if (read.is_number_float() && c.value.is_number_float()) {
            EXPECT_EQ(std::signbit(read.get<double>()), std::signbit(c.value.get<double>()))
                << c.text << where;
        }
    }
}

TEST(StrictReaderNumbers, RealsReadAloneOfTheLocale) {
    // Integers just outside the 64-bit ranges, such as 18446744073709551616 (2 to the power 64),
    // are read as reals. A number too small for a double becomes a zero that keeps its sign, but
    // one too large is refused at its last digit, column 5 for "1e400".
    const std::vector<RealCase> cases = {
        {R"({"x":1.5,"y":0.75})", Json{{"x", 1.5}, {"y", 0.75}}},
        {"-2.5e-3", -0.0025},
        {"1E2", 100.0},
        {"0.1", 0.1},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775809", -9223372036854775809.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0." + std::string(400, '0') + "1", 0.0},
        {"4.9e-324", 4.9e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1e400", nullptr, "number out of range at line 1 column 5"},
        {"[-1.8e308]", nullptr, "number out of range at line 1 column 9"},
        {"1" + std::string(400, '0'), nullptr, "number out of range at line 1 column 401"},
    };
    // This run comes before the locale is switched, so the table is checked even on a machine
    // where the rest is skipped.
    expect_reals(cases, " (C locale)");
    // Must stay a named object: the comma locale is in force until the end of the test and is
    // undone by the destructor.
    const CommaLocale comma;
    if (comma.name().empty()) {
        GTEST_SKIP() << "no locale with a decimal comma here, and localedef could not build one";
    }
    expect_reals(cases, " (locale " + comma.name() + ")");
}

// A text that does not parse says where, whatever the rules; a byte order mark before the value
// is skipped where the rules allow one, and offsets count after it.
TEST(StrictReaderPositions, SyntaxFaultsSayWhereWhateverTheRules) {
    // Positions are off here, yet the syntax faults below are still expected with line and column;
    // the flag bears only on faults in the shape of a record.
    constexpr ReadRules bare{.positions = false, .byte_order_mark = true, .array_records = true,
                             .extra_elements_trail = false};
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        ReadRules rules;
        std::string text;
        std::string error;
    };
    // Texts with a NUL byte are built with an explicit length, because the constructor from a
    // plain literal stops at the first NUL. With or without a mark, text after "[1]" is reported
    // at column 4, as the three bytes of the mark are not counted. Only one mark is skipped, so a
    // second is an unexpected byte at column 1.
    const Case cases[] = {
        {"text after a NUL byte", bare, std::string("[1]\0x", 5),
         "trailing characters at line 1 column 4"},
        {"text after a NUL byte, with a mark", bare, bom + std::string("[1]\0x", 5),
         "trailing characters at line 1 column 4"},
        {"NUL inside a string", bare, std::string("[\"a\0b\"]", 6),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {"NUL between tokens", bare, std::string("[1,\0 2]", 7), "expected value at line 1 column 4"},
        {"trailing comma, with a mark", bare, bom + "[1,]", "trailing comma at line 1 column 4"},
        {"a value, with a mark", bare, bom + "[1]", ""},
        {"two marks", bare, bom + bom + "[1]", "expected value at line 1 column 1"},
        {"a mark where the rules take none", stored_record_rules, bom + "[1]",
         "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto node = SourceText(c.text, c.rules).parse();
        // A text that parses is compared as the empty string, which is why the accepted row has an
        // empty message.
        EXPECT_EQ(node ? std::string() : node.error().message(), c.error) << c.name;
    }
}

// The paths the readers share, on one text each: the value in both key orders (a repeated key
// keeps its last value, at its first place when the order is kept), the top-level members as the
// shell skims them, and a record read by rules that take the object form only.
TEST(StrictReaderPaths, OrderMembersAndObjectOnlyRecords) {
    // With positions off and the array form not taken, record faults come without line and column,
    // and an array is refused by its type rather than by its length.
    constexpr ReadRules object_only{.positions = false, .byte_order_mark = true, .array_records = false,
                                    .extra_elements_trail = false};
    struct Case {
        const char* name;
        std::string text;
        std::string sorted;   // to_json, dumped
        std::string ordered;  // to_ordered_json, dumped
        std::string members;  // key=value text of each top-level member, or "none"
        std::string record;   // CloserCardsState by object_only: its phase, or the message
    };
    // For {"z":1,"a":2,"z":3} the sorted form is {"a":2,"z":3}, the ordered form {"z":3,"a":2},
    // and the member list still shows both z entries. In that list keys are unescaped while values
    // are the raw source text, so a backslash pair in a value stays doubled.
    const Case cases[] = {
        {"keys out of order", R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})",
         R"({"b":1,"a":{"d":2,"c":3}})", "b=1 a={\"d\":2,\"c\":3}", "missing field `promptIndex`"},
        {"a repeated key", R"({"z":1,"a":2,"z":3})", R"({"a":2,"z":3})", R"({"z":3,"a":2})",
         "z=1 a=2 z=3", "missing field `promptIndex`"},
        {"a repeated nested key", R"({"x":{"k":[1],"k":"2"}})", R"({"x":{"k":"2"}})",
         R"({"x":{"k":"2"}})", R"(x={"k":[1],"k":"2"})", "missing field `promptIndex`"},
        {"a record", R"( {"phase":"ask" , "promptIndex":0,"skipped":0,"answers":[]} )",
         R"({"answers":[],"phase":"ask","promptIndex":0,"skipped":0})",
         R"({"phase":"ask","promptIndex":0,"skipped":0,"answers":[]})",
         R"(phase="ask" promptIndex=0 skipped=0 answers=[])", "ask"},
        {"a key with escapes", R"({"a\"b":"c\\d","\u00e9":[]})", R"({"a\"b":"c\\d","é":[]})",
         R"({"a\"b":"c\\d","é":[]})", R"(a"b="c\\d" é=[])",
         "missing field `promptIndex`"},
        {"the array form", R"([0,"ask",0,[]])", R"([0,"ask",0,[]])", R"([0,"ask",0,[]])", "none",
         "invalid type: sequence, expected struct CloserCardsState"},
        {"a scalar", "7", "7", "7", "none",
         "invalid type: integer `7`, expected struct CloserCardsState"},
        {"an empty object", "{}", "{}", "{}", "", "missing field `promptIndex`"},
    };
    for (const auto& c : cases) {
        auto node = SourceText(c.text).parse();
        ASSERT_TRUE(node) << c.name << ": " << node.error();
        EXPECT_EQ(node->to_json().dump(), c.sorted) << c.name;
        EXPECT_EQ(node->to_ordered_json().dump(), c.ordered) << c.name;

        // "none" stands for a text whose top level is not an object. An empty object does yield a
        // list, and clearing the string keeps the two apart.
        std::string members = "none";
        if (auto spans = top_level_members(c.text)) {
            members.clear();
            for (const auto& m : *spans) {
                if (!members.empty()) members += ' ';
                // start and end are byte offsets into the source text with end exclusive, so their
                // difference is the length of the raw value.
                members += m.key + "=" + c.text.substr(m.start, m.end - m.start);
            }
        }
        EXPECT_EQ(members, c.members) << c.name;

        auto record = read_text<CloserCardsState>(c.text, object_only);
        EXPECT_EQ(record ? record->phase : record.error().message(), c.record) << c.name;
    }
}

// Outside text read as a plain value: protocol lines and service replies.

std::string nested_arrays(std::size_t depth) {
    // Depth 2 gives [[]].
    return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives {"a":{"a":1}}. The innermost 1 is a scalar and adds no level, so the depth equals
// the number of braces opened.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// What either reader says of a text; empty when it reads.
Error refusal(std::string_view text, bool strict) {
    // Both readers are reduced to an Error, so one table can hold them to the same behaviour. A
    // default Error, with an empty message and kind `other`, stands for a successful read.
    if (strict) {
        auto doc = parse_strict(text);
        return doc ? Error() : doc.error();
    }
    auto value = parse_bounded(text);
    return value ? Error() : value.error();
}

TEST(BoundedParse, NestingBeyondTheLimitIsRefused) {
    struct Case {
        const char* label;
        std::string text;
        bool accepted;
    };
    // Arrays and objects are tried right at the limit and one past it, since both count as levels.
    // The unclosed row must be refused for its depth and not for its missing brackets, so the
    // limit has to act while the text is being read.
    const Case cases[] = {
        {"arrays at the limit", nested_arrays(max_nesting_depth), true},
        {"arrays one past the limit", nested_arrays(max_nesting_depth + 1), false},
        {"objects at the limit", nested_objects(max_nesting_depth), true},
        {"objects one past the limit", nested_objects(max_nesting_depth + 1), false},
        {"100,000 arrays", nested_arrays(100'000), false},
        {"200,000 unclosed arrays", std::string(200'000, '['), false},
    };
    for (const auto& c : cases) {
        for (bool strict : {false, true}) {
            const Error error = refusal(c.text, strict);
            // Checks the kind rather than the text of the message, so the wording may change
            // without touching this test.
            EXPECT_EQ(error.is(ErrorKind::too_deep), !c.accepted) << c.label << (strict ? " (strict)" : "")
                                                          << ": " << error;
        }
    }
}

TEST(BoundedParse, ReadsOneValueAndSaysWhereItFails) {
    struct Case {
        const char* label;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"unclosed object", "{", "EOF while parsing an object at line 1 column 1"},
        {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
        {"two values", "1 2", "trailing characters at line 1 column 3"},
        {"bad escape", "\"\\x\"", "invalid escape at line 1 column 3"},
        {"on a later line", "{\"a\":\n 1,\n}", "trailing comma at line 3 column 1"},
        {"a byte order mark before the value", "\xEF\xBB\xBF{\"a\":1}", nullptr},
        {"a byte order mark after the value", "{}\xEF\xBB\xBF", "trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases) {
        for (bool strict : {false, true}) {
            const Error error = refusal(c.text, strict);
            EXPECT_EQ(error.message(), c.error ? c.error : "") << c.label << (strict ? " (strict)" : "");
            // Holds for the accepted row too, because a default Error also has this kind.
            EXPECT_EQ(error.kind(), ErrorKind::other) << c.label << (strict ? " (strict)" : "");
        }
    }
    // Space around the value is accepted, and the integers reach from a negative one to
    // 18446744073709551615, the largest that fits in 64 unsigned bits.
    EXPECT_EQ(parse_bounded(R"( {"a":[1,2.5,"x",null,-3,18446744073709551615]} )").value(),
              Json({{"a", {1, 2.5, "x", nullptr, -3, 18446744073709551615ULL}}}));
}

// JSON text never holds a raw NUL byte, wherever it stands.
TEST(BoundedParse, RawNulByteIsRefusedWherever) {
    using namespace std::string_literals;
    struct Case {
        const char* label;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"after the value", "{\"a\":1}\0garbage"s, "trailing characters at line 1 column 8"},
        {"alone after the value", "[1]\0"s, "trailing characters at line 1 column 4"},
        {"on a later line", "{\"a\":\n 1}\n\0{}"s, "trailing characters at line 3 column 1"},
        {"inside a string", "[\"a\0b\"]"s,
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {"between tokens", "[1,\0 2]"s, "expected value at line 1 column 4"},
        {"escaped in a string", R"(["a\u0000b"])", nullptr},
    };
    for (const auto& c : cases) {
        for (bool strict : {false, true}) {
            const std::string error = refusal(c.text, strict).message();
            EXPECT_EQ(error, c.error ? c.error : "") << c.label << (strict ? " (strict)" : "");
        }
    }
}

// parse_strict accepts repeated keys but remembers them, and duplicated() looks one up by JSON
// Pointer.
TEST(StrictParse, FindsRepeatedMembersByPointer) {
    struct Case {
        const char* text;
        const char* pointer;
        bool duplicated;
    };
    // In a pointer ~1 stands for a slash and ~0 for a tilde, so /a~1b/c~0 names the key "c~"
    // inside "a/b". Numbers select array elements. The empty pointer names the whole document,
    // which is no member and so is never a repeat.
    const Case cases[] = {
        {R"({"a":1,"a":2})", "/a", true},
        {R"({"a":1,"b":2})", "/a", false},
        {R"({"x":[{"y":1},{"y":1,"y":2}]})", "/x/1/y", true},
        {R"({"x":[{"y":1},{"y":1,"y":2}]})", "/x/0/y", false},
        {R"({"a/b":{"c~":1,"c~":2}})", "/a~1b/c~0", true},
        {R"({"a":{"b":1}})", "/a/b/c", false},
        {R"([{"a":1,"a":1}])", "/0/a", true},
        {R"({"a":1,"a":2})", "", false},
        // The value keeps the last "a"; its members are the ones that count.
        {R"({"a":{"b":1,"b":2},"a":{"b":3}})", "/a/b", false},
        {R"({"a":{"b":1},"a":{"b":3,"b":4}})", "/a/b", true},
    };
    for (const auto& c : cases) {
        auto doc = parse_strict(c.text);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(doc->duplicated(c.pointer), c.duplicated) << c.text << " at " << c.pointer;
    }
}

TEST(StrictParse, FirstRepeatInDocumentOrder) {
    auto doc = parse_strict(R"({"z":{"q":1,"q":2},"b":1,"b":2})");
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->duplicates.empty());
    // "q" repeats inside "z" before the second "b" is reached, so the order is that of the text
    // and not of depth. The result is the bare key, not a pointer.
    EXPECT_EQ(doc->duplicates.first_key(), "q");
    // A repeat whose value holds repeats of its own comes first: its key is read before them.
    EXPECT_EQ(parse_strict(R"({"a":1,"a":{"b":1,"b":2}})")->duplicates.first_key(), "a");
    // Equal elements of an array are not repeats; only object keys count.
    EXPECT_TRUE(parse_strict(R"({"a":[1,1]})")->duplicates.empty());
}

TEST(StrictParse, RepeatsAtEveryLevelAreAllFound) {
    // A repeated key at each of the deepest allowed levels: each is found under its own path.
    std::string text;
    // Each level is an object holding "k" twice, with the next level as the second value. Depth 2
    // would give {"k":0,"k":{"k":0,"k":1}}, with repeats at /k and /k/k.
    const std::size_t depth = max_nesting_depth - 1;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"k":0,"k":)";
    text += "1";
    text += std::string(depth, '}');
    auto doc = parse_strict(text);
    ASSERT_TRUE(doc) << doc.error();
    std::string pointer;
    for (std::size_t i = 0; i < depth; ++i) {
        // Grown before the check, so round i looks at a pointer with i + 1 steps.
        pointer += "/k";
        ASSERT_TRUE(doc->duplicated(pointer)) << "level " << i;
    }
}

}  // namespace
}  // namespace velmora::json
