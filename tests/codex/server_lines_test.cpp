/*
 * Checks how text from outside becomes JSON, for lines from the app server and for the credential
 * file. Both readers refuse nesting beyond a fixed depth, and the second also reports where
 * reading stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "codex/app_server.hpp"
#include "codex/auth_file.hpp"

namespace velmora::codex {
namespace {

// Builds valid JSON of a chosen depth, such as [[]] for 2, so a refusal can only come from the
// bound.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(CodexServerLines, KeepsOnlyObjectsThatReadWithinTheDepthBound) {
    struct Case {
        const char* name;
        std::string line;
        bool kept;
    };
    const Case cases[] = {
        {"message", R"({"id":1,"result":{}})", true},
        {"padded", "  {\"method\":\"x\"}\r", true},
        {"blank", "   ", false},
        {"not JSON", "codex: warming up", false},
        {"an array", "[1]", false},
        {"a string", R"("text")", false},
        {"within the bound", R"({"params":)" + nested(250) + "}", true},
        // A peer's message nested this deep would be walked by every later dump of it.
        {"too deep", R"({"id":2,"error":)" + nested(5000) + "}", false},
    };
    for (const auto& c : cases) {
        auto message = read_server_message(c.line);
        EXPECT_EQ(message.has_value(), c.kept) << c.name;
        if (message) {
            EXPECT_TRUE(message->is_object()) << c.name;
        }
    }
}

TEST(CodexServerLines, TheCredentialFileIsReadWithTheSameBound) {
    EXPECT_TRUE(parse_auth_text(R"({"tokens":{"access_token":"a"}})").has_value());
    auto deep = parse_auth_text(R"({"tokens":)" + nested(5000) + "}");
    ASSERT_FALSE(deep.has_value());
    // The object is level 1 and its opening text takes 10 columns, so bracket 256 stands at column
    // 266 and would open level 257.
    EXPECT_EQ(deep.error().message(), "JSON nests deeper than 256 levels at line 1 column 266");
    auto broken = parse_auth_text("{\"tokens\":");
    ASSERT_FALSE(broken.has_value());
    // The text ends after 10 characters, and the column is that of the last one read.
    EXPECT_EQ(broken.error().message(), "EOF while parsing a value at line 1 column 10");
}

}  // namespace
}  // namespace velmora::codex
