/*
 * Pins down what the JSON layer promises its callers: how a parsed value is worded in error text,
 * how it decodes into scalars, containers and records, and how records are written back. The
 * records declared here pair key names with member pointers through json_fields, and the decode
 * and encode tests both run on them. Decode tests parse a text, decode it and compare the value or
 * the exact error message, so the wording itself is under test. Encode tests go the other way and
 * compare the dumped text, key order included.
 */
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::json {

// A small record covering each way a member can be absent. Keys are declared out of byte order
// ("Tags" sorts first, "name" after "count") so key order and declaration order differ.
struct Sample {
    std::string name;
    int64_t count = 0;
    std::optional<std::string> note;
    bool flag = false;
    std::vector<int64_t> tags;
};

// The specialisation has to be declared before anything decodes or encodes a Sample, since that
// use is what instantiates json_fields for it.
template <>
struct json_fields<Sample> {
    // Error messages quote this name, as in "expected struct Sample with 5 elements".
    static constexpr std::string_view name = "Sample";
    // The order of this tuple is visible in three places: it is the element order of the array
    // form, the order in which missing keys are reported, and the order of keys when encoding.
    // Moving a line changes all three. The third argument says what an absent key means; without
    // it the key is required.
    static constexpr auto fields = std::tuple{
        field("name", &Sample::name),
        field("count", &Sample::count),
        field("note", &Sample::note, Missing::optional),
        field("flag", &Sample::flag, Missing::defaulted),
        field("Tags", &Sample::tags, Missing::defaulted),
    };
};

// Covers two kinds of member that Sample lacks: a raw Json value that takes whatever was parsed,
// and an optional nested record whose own errors have to come through the outer decode.
struct Envelope {
    Json payload;
    std::optional<Sample> sample;
};

template <>
struct json_fields<Envelope> {
    static constexpr std::string_view name = "Envelope";
    // No Missing argument on payload makes it required, so the nested-record cases have to supply
    // it before they can reach an error inside sample.
    static constexpr auto fields = std::tuple{
        field("payload", &Envelope::payload),
        field("sample", &Envelope::sample, Missing::optional),
    };
};

// Written only: a member that already has its own key order.
struct Wrapped {
    std::string id;
    // Unlike Json, which sorts its keys, this type keeps them in the order they were read.
    OrderedJson body;
};

template <>
struct json_fields<Wrapped> {
    static constexpr std::string_view name = "Wrapped";
    static constexpr auto fields = std::tuple{
        field("id", &Wrapped::id),
        field("body", &Wrapped::body),
    };
};

namespace {

// These descriptions become the middle of "invalid type" messages. A double is written without an
// exponent and keeps a ".0" when whole, so it can't be mistaken for an integer. For 5e-324 the
// digit 5 lands on decimal place 324, which is why 323 zeros come before it.
TEST(Describe, NamesEveryKind) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // A fraction or exponent in the text makes a number floating point even if its value is whole,
    // as with 78.0 and 1e20. 18446744073709551615 is the largest unsigned 64-bit value and the
    // last one still held as an integer.
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"78.0", "floating point `78.0`"},
        {"0.1", "floating point `0.1`"},
        {"-0.0", "floating point `-0.0`"},
        {"1e20", "floating point `100000000000000000000.0`"},
        {"1.5e-7", "floating point `0.00000015`"},
        {"-123.456", "floating point `-123.456`"},
        {R"("a\"b")", R"(string "a\"b")"},
        {R"("tab\there")", R"(string "tab\there")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(Json::parse(c.text)), c.expected) << c.text;
    // The smallest denormal still comes out positionally.
    EXPECT_EQ(describe(Json::parse("5e-324")), "floating point `0." + std::string(323, '0') + "5`");
}

TEST(DecodeScalars, IntegersAreStrict) {
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    // Two different refusals are kept apart. 9223372036854775808 is one past the i64 maximum but
    // still an integer to the parser, so the value is wrong; 78.0 is a double, so the type is
    // wrong even though converting it would lose nothing.
    const Case cases[] = {
        {"0", "ok 0"},
        {"-9223372036854775808", "ok -9223372036854775808"},
        {"9223372036854775807", "ok 9223372036854775807"},
        {"78.0", "invalid type: floating point `78.0`, expected i64"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        // Past u64 the parser already holds a double.
        {"18446744073709551616",
         "invalid type: floating point `18446744073709552000.0`, expected i64"},
        {R"("5")", R"(invalid type: string "5", expected i64)"},
        {"null", "invalid type: null, expected i64"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode<int64_t>(Json::parse(c.text));
        // Success is folded into "ok N" so that one text column covers both outcomes, and the
        // value or the error is read only when the result holds it.
        EXPECT_EQ(decoded ? "ok " + std::to_string(*decoded) : decoded.error().message(),
                  c.outcome);
    }
}

TEST(DecodeScalars, DoublesAcceptIntegers) {
    EXPECT_EQ(decode<double>(Json::parse("1")), 1.0);
    EXPECT_EQ(decode<double>(Json::parse("-3")), -3.0);
    // A double can't hold this integer exactly. Both sides round to 18446744073709551616, so exact
    // equality still works.
    EXPECT_EQ(decode<double>(Json::parse("18446744073709551615")), 18446744073709551615.0);
    EXPECT_EQ(decode<double>(Json::parse("0.5")), 0.5);
    EXPECT_EQ(decode<double>(Json::parse("true")),
              Result<double>(fail("invalid type: boolean `true`, expected f64")));
}

TEST(DecodeScalars, StringsBooleansAndOptionals) {
    EXPECT_EQ(decode<std::string>(Json::parse(R"("hi")")), "hi");
    EXPECT_EQ(decode<std::string>(Json::parse("[]")),
              Result<std::string>(fail("invalid type: sequence, expected a string")));
    EXPECT_EQ(decode<bool>(Json::parse("1")),
              Result<bool>(fail("invalid type: integer `1`, expected a boolean")));

    using OptionalString = std::optional<std::string>;
    // Null is a success holding an empty optional, which differs from a failed result. Other
    // values go to the inner type's decoder, so the message for 5 speaks of a string and doesn't
    // mention the optional.
    EXPECT_EQ(decode<OptionalString>(Json::parse("null")), Result<OptionalString>(std::nullopt));
    EXPECT_EQ(decode<OptionalString>(Json::parse(R"("x")")), Result<OptionalString>("x"));
    EXPECT_EQ(decode<OptionalString>(Json::parse("5")),
              Result<OptionalString>(fail("invalid type: integer `5`, expected a string")));

    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(decode<std::vector<int64_t>>(Json::parse("[1,2]")), (std::vector<int64_t>{1, 2}));
    // The first bad element fails the whole vector, and its message is passed on without an index.
    EXPECT_EQ(decode<std::vector<int64_t>>(Json::parse("[1,\"2\"]")),
              Result<std::vector<int64_t>>(fail(R"(invalid type: string "2", expected i64)")));
    EXPECT_EQ(decode<std::vector<int64_t>>(Json::parse("{}")),
              Result<std::vector<int64_t>>(fail("invalid type: map, expected a sequence")));
}

TEST(DecodeRecord, ObjectFormErrors) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    // Together these fix two stages: keys that are present are decoded first, in byte order, and
    // only then are absent ones looked for, in declaration order. So {"count": true} complains
    // about the boolean although name is missing too.
    const Case cases[] = {
        // "count" sorts before "name": its failure is the one reported.
        {"first key in byte order wins", R"({"name": 5, "count": "x"})",
         R"(invalid type: string "x", expected i64)"},
        // Upper case sorts before lower case.
        {"byte order, not case order", R"({"count": "x", "Tags": 5})",
         "invalid type: integer `5`, expected a sequence"},
        {"type error beats missing field", R"({"count": true})",
         "invalid type: boolean `true`, expected i64"},
        {"missing in declaration order", "{}", "missing field `name`"},
        {"second missing", R"({"name": "a"})", "missing field `count`"},
        {"null is not absent", R"({"name": null, "count": 1})",
         "invalid type: null, expected a string"},
        {"nested record", R"({"payload": 1, "sample": {"name": "a"}})", "missing field `count`"},
    };
    for (const auto& c : cases) {
        const Json value = Json::parse(c.text);
        // The word "payload" in the text selects the record type, so a Sample case must not
        // contain it. Each case must also fail to decode, because error() is read directly.
        const std::string error = c.text.find("payload") != std::string_view::npos
                                      ? decode<Envelope>(value).error().message()
                                      : decode<Sample>(value).error().message();
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(DecodeRecord, ObjectFormAbsentMembersAndUnknownKeys) {
    // The unknown key "extra" is skipped along with its nested object. Of the three absent
    // members, note becomes empty while flag and tags keep their member defaults.
    auto minimal = decode<Sample>(Json::parse(R"({"count": 3, "name": "n", "extra": {"x": 1}})"));
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->name, "n");
    EXPECT_EQ(minimal->count, 3);
    EXPECT_EQ(minimal->note, std::nullopt);
    EXPECT_FALSE(minimal->flag);
    EXPECT_TRUE(minimal->tags.empty());

    auto full = decode<Sample>(
        Json::parse(R"({"name": "n", "count": -1, "note": "hi", "flag": true, "Tags": [4, 5]})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->note, "hi");
    EXPECT_TRUE(full->flag);
    EXPECT_EQ(full->tags, (std::vector<int64_t>{4, 5}));

    // For an optional member an explicit null means the same as leaving the key out, whereas a
    // required string refuses null.
    auto null_note = decode<Sample>(Json::parse(R"({"name": "n", "count": 1, "note": null})"));
    ASSERT_TRUE(null_note) << null_note.error();
    EXPECT_EQ(null_note->note, std::nullopt);
}

TEST(DecodeRecord, ArrayForm) {
    struct Case {
        std::string_view text;
        // Empty means the text has to decode successfully.
        std::optional<std::string_view> error;
    };
    // Three elements are the least accepted, since name, count and note each need one, and five
    // are the most. The too-short message still says 5, the full field count. Elements are decoded
    // as they are reached, so the two-element ["a", "1"] reports its bad count and not its length.
    const Case cases[] = {
        {"[]", "invalid length 0, expected struct Sample with 5 elements"},
        {R"(["a"])", "invalid length 1, expected struct Sample with 5 elements"},
        // An optional member still needs its element; defaulted ones do not.
        {R"(["a", 1])", "invalid length 2, expected struct Sample with 5 elements"},
        {R"(["a", 1, null])", std::nullopt},
        {R"(["a", 1, "n", true, [7]])", std::nullopt},
        {R"(["a", 1, "n", true, [7], 0])", "invalid length 6, expected fewer elements in array"},
        {R"(["a", "1"])", R"(invalid type: string "1", expected i64)"},
        // An element's own error comes before the length check.
        {R"([1, 1, null, true, [], 0])", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto decoded = decode<Sample>(Json::parse(c.text));
        if (c.error) {
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_EQ(decoded.error().message(), *c.error) << c.text;
        } else {
            EXPECT_TRUE(decoded) << c.text << ": " << decoded.error();
        }
    }
    auto full = decode<Sample>(Json::parse(R"(["a", 1, "n", true, [7]])"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->name, "a");
    EXPECT_EQ(full->note, "n");
    EXPECT_EQ(full->tags, (std::vector<int64_t>{7}));
}

TEST(DecodeRecord, OtherValuesAreInvalidTypes) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Only an object or an array can become a record; null in particular isn't treated as an empty
    // one.
    const Case cases[] = {
        {"5", "invalid type: integer `5`, expected struct Sample"},
        {"null", "invalid type: null, expected struct Sample"},
        {R"("x")", R"(invalid type: string "x", expected struct Sample)"},
        {"2.5", "invalid type: floating point `2.5`, expected struct Sample"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode<Sample>(Json::parse(c.text)).error().message(), c.error) << c.text;
    }
}

TEST(Encode, MembersInDeclarationOrderWithNullForAbsent) {
    Sample sample{.name = "a", .count = 2, .note = std::nullopt, .flag = true, .tags = {1, 2}};
    EXPECT_EQ(dump(encode(sample)),
              R"({"name":"a","count":2,"note":null,"flag":true,"Tags":[1,2]})");

    sample.note = "hi";
    // The payload is parsed with b before a and comes out as a before b, because Json sorts. The
    // record around it keeps payload before sample, and the nested Sample still writes "Tags" last
    // although it sorts first.
    const Envelope envelope{.payload = Json::parse(R"({"b":1,"a":[true]})"), .sample = sample};
    EXPECT_EQ(dump(encode(envelope)),
              R"({"payload":{"a":[true],"b":1},)"
              R"("sample":{"name":"a","count":2,"note":"hi","flag":true,"Tags":[1,2]}})");
    // A default-constructed Json is null, so an untouched payload and an absent sample are written
    // alike.
    EXPECT_EQ(dump(encode(Envelope{})), R"({"payload":null,"sample":null})");
}

TEST(Encode, OrderedJsonMembersKeepTheirShape) {
    const Wrapped wrapped{.id = "w", .body = OrderedJson::parse(R"({"z":1,"a":[2]})")};
    EXPECT_EQ(dump(encode(wrapped)), R"({"id":"w","body":{"z":1,"a":[2]}})");
}

TEST(Encode, InvalidUtf8IsReplacedNotThrown) {
    // 0xFF can't occur in UTF-8. It is replaced by the three bytes EF BF BD, which encode U+FFFD.
    EXPECT_EQ(dump(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
    const Envelope envelope{.payload = Json("bad \xC3"), .sample = std::nullopt};
    // Declared outside the assertion because the macro runs its statement in a block of its own.
    std::string text;
    ASSERT_NO_THROW(text = dump(encode(envelope)));
    EXPECT_EQ(text, "{\"payload\":\"bad \xEF\xBF\xBD\",\"sample\":null}");
}

}  // namespace
}  // namespace velmora::json
