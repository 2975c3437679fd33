/*
 * Checks functions that take JSON text and give back JSON text: the value of a top-level member,
 * the id of a message too deep to parse, and the same text without white space. The results are
 * compared as written, so 1.50 has to stay 1.50 and not become 1.5.
 */
#include "shell/member_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::shell {
namespace {

TEST(TopLevelMemberText, FindsTheValueTextTheParserKeeps) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"number as written", R"({"id":1.50,"cmd":"x"})", "1.50"},
        {"white space around", " { \"cmd\" : \"x\" ,\t\"id\" :\r\n -2e3 \n} ", "-2e3"},
        {"string with escapes and a brace", R"({"id":"a\"}\\","x":1})", R"("a\"}\\")"},
        {"nested value kept whole", R"({"id":[1,{"id":2,"s":"]"}],"cmd":"x"})",
         R"([1,{"id":2,"s":"]"}])"},
        {"only the top level counts", R"({"args":{"id":3},"cmd":"x"})", std::nullopt},
        {"a string that looks like the key", R"({"cmd":"\"id\":4"})", std::nullopt},
        {"repeated: the last one", R"({"id":1,"id":[2]})", "[2]"},
        {"key written with an escape", R"({"\u0069d":true})", "true"},
        {"longer key with the same start", R"({"idx":1})", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"not an object", "[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = top_level_member_text(c.text, "id");
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.id) << c.name;
    }
}

TEST(ShallowIdText, ReadsTheIdOfAMessageTooDeepToParse) {
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    const std::string deep = nested(100'000);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> id;
    };
    // An answer wraps the id in one more level: 255 levels and the wrapper make 256, which is the
    // limit, while 256 would make 257. The rest of the message still has to be valid JSON here, so
    // a missing last brace loses the id 12.
    const Case cases[] = {
        {"deep elsewhere", R"({"id":12,"args":)" + deep + "}", "12"},
        {"the id itself deep", R"({"id":)" + deep + "}", std::nullopt},
        {"id one level short of the limit", R"({"id":)" + nested(255) + R"(,"a":)" + deep + "}",
         nested(255)},
        {"id at the limit: too deep inside an answer", R"({"id":)" + nested(256) + "}",
         std::nullopt},
        {"not valid JSON", R"({"id":12,"args":)" + deep, std::nullopt},
        {"no id", R"({"args":)" + deep + "}", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = shallow_id_text(c.text);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.id) << c.name;
    }
}

TEST(WithoutWhiteSpace, DropsOnlyTheSpaceBetweenTokens) {
    // White space inside a string stays, and an escaped quote does not end the string. The 30
    // digits pass unchanged, which a trip through a built-in numeric type would not allow.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[ 1,\r\n2 ]", "[1,2]"},
        {"{ \"a b\" : \" x\\\" y \" }", "{\"a b\":\" x\\\" y \"}"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"\t\"\"\t", "\"\""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(without_white_space(text), expected) << text;
}

}  // namespace
}  // namespace velmora::shell
