/*
 * Pins down what two JSON readers accept: a bounded one that gives a value, and a strict one that
 * also records repeated object members. Both must refuse too deep nesting and raw NUL bytes with
 * the same messages, so those texts run through a helper that reduces either outcome to its error
 * string. The strict reader's findings are then looked up by JSON pointer or taken as the first
 * repeat.
 */
#include "core/json_strict.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora::json {
namespace {

// A depth of 2 gives `[[]]`.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A depth of 2 gives `{"a":{"a":1}}`; the innermost number adds no level.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// What either reader says of a text; empty when it reads.
std::string refusal(std::string_view text, bool strict) {
    if (strict) {
        auto doc = parse_strict(text);
        return doc ? std::string() : doc.error();
    }
    auto value = parse_bounded(text);
    return value ? std::string() : value.error();
}

TEST(BoundedParse, NestingBeyondTheLimitIsRefused) {
    struct Case {
        const char* label;
        std::string text;
        bool accepted;
    };
    // The limit itself is still accepted. The unclosed arrays are also malformed, yet the depth
    // message must win, so the depth is judged while reading and not after the text has proved
    // complete.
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
            const std::string error = refusal(c.text, strict);
            EXPECT_EQ(error, c.accepted ? "" : too_deep_message())
                << c.label << (strict ? " (strict)" : "");
        }
    }
}

TEST(BoundedParse, OtherFailuresKeepTheParserMessage) {
    // Shallow but malformed texts: empty, unclosed, trailing comma, two values, and an unknown
    // escape.
    for (const char* text : {"", "{", "[1,]", "1 2", "\"\\x\""}) {
        auto value = parse_bounded(text);
        ASSERT_FALSE(value) << text;
        EXPECT_NE(value.error(), too_deep_message()) << text;
        EXPECT_NE(value.error().find("parse error"), std::string::npos) << value.error();
    }
    EXPECT_EQ(parse_bounded(R"( {"a":[1,2.5,"x",null]} )").value(),
              Json::parse(R"({"a":[1,2.5,"x",null]})"));
}

// The library's lexer ends the input at a NUL byte; a text holding one is never one JSON value.
TEST(BoundedParse, RawNulByteIsRefusedWherever) {
    using namespace std::string_literals;
    // A null error means the text must be accepted.
    struct Case {
        const char* label;
        std::string text;
        const char* error;
    };
    // The s suffix keeps the bytes after the NUL, which a plain C string would lose. Columns count
    // from 1: `{"a":1}` fills seven, so the NUL stands at 8, and after a newline the count starts
    // again. The last text spells the NUL as an escape and holds no raw one.
    const Case cases[] = {
        {"after the value", "{\"a\":1}\0garbage"s,
         "parse error at line 1, column 8: raw NUL byte, which JSON text never holds"},
        {"alone after the value", "[1]\0"s,
         "parse error at line 1, column 4: raw NUL byte, which JSON text never holds"},
        {"on a later line", "{\"a\":\n 1}\n\0{}"s,
         "parse error at line 3, column 1: raw NUL byte, which JSON text never holds"},
        // Where the library refuses the text already, its message stands.
        {"inside a string", "[\"a\0b\"]"s,
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing value - invalid string: control character U+0000 (NUL) must be escaped to "
         "\\u0000; last read: '\"a<U+0000>'"},
        {"between tokens", "[1,\0 2]"s,
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"escaped in a string", R"(["a\u0000b"])", nullptr},
    };
    for (const auto& c : cases) {
        for (bool strict : {false, true}) {
            const std::string error = refusal(c.text, strict);
            EXPECT_EQ(error, c.error ? c.error : "") << c.label << (strict ? " (strict)" : "");
        }
    }
}

TEST(StrictParse, FindsRepeatedMembersByPointer) {
    struct Case {
        const char* text;
        // A JSON pointer, in which ~1 stands for a slash and ~0 for a tilde: `/a~1b/c~0` is member
        // `c~` of member `a/b`. Array elements go by index, and the empty pointer is the whole
        // document, which is no member and so cannot be repeated.
        const char* pointer;
        bool duplicated;
    };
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
        // A repeated member does not make the parse fail; it is only recorded.
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(doc->duplicated(c.pointer), c.duplicated) << c.text << " at " << c.pointer;
    }
}

TEST(StrictParse, FirstRepeatInDocumentOrder) {
    auto doc = parse_strict(R"({"z":{"q":1,"q":2},"b":1,"b":2})");
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->duplicates.empty());
    // Both q and b repeat, but q does so earlier in the text, although it is nested deeper.
    EXPECT_EQ(doc->duplicates.first_key(), "q");
    // Equal array elements are not repeated members.
    EXPECT_TRUE(parse_strict(R"({"a":[1,1]})")->duplicates.empty());
}

TEST(StrictParse, RepeatsAtEveryLevelAreAllFound) {
    // A repeated key at each of the deepest allowed levels: each is found under its own path.
    std::string text;
    const std::size_t depth = max_nesting_depth - 1;
    // With two levels the text is `{"k":0,"k":{"k":0,"k":1}}`. The last value of a repeated key is
    // kept, so each path leads down through the second k.
    for (std::size_t i = 0; i < depth; ++i) text += R"({"k":0,"k":)";
    text += "1";
    text += std::string(depth, '}');
    auto doc = parse_strict(text);
    ASSERT_TRUE(doc) << doc.error();
    std::string pointer;
    // Checks /k, then /k/k, and so on, one pointer for each level.
    for (std::size_t i = 0; i < depth; ++i) {
        pointer += "/k";
        ASSERT_TRUE(doc->duplicated(pointer)) << "level " << i;
    }
}

}  // namespace
}  // namespace velmora::json
