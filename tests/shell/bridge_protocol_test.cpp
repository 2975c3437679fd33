/*
 * Checks the text that passes between the page and the shell. Incoming JSON becomes an optional
 * id, an optional request and an error text; outgoing values become JavaScript literals and
 * scripts that call back into the page. A last table maps file names to content types.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/content_type.hpp"

namespace velmora::shell {
namespace {

TEST(ParseBridgeMessage, ReadsCallsAndNamesWhatIsWrong) {
    // Well-formed JSON, yet far over 256 levels, so it is the depth limit that has to stop it and
    // not a syntax error.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string too_deep = "invalid bridge message: JSON nests deeper than 256 levels";
    struct Case {
        const char* name;
        std::string text;
        // Whether an id could be read. This is separate from the request: a call with bad args
        // still yields its id, so the error can be matched to the call.
        bool answerable;
        const char* cmd;  // null: no request
        const char* args;
        std::string error;
    };
    // Columns count bytes from 1. In the deep args row 30 bytes come first and two objects are
    // open, so 254 brackets fit and the 255th, at column 285, is one too many. With a deep id, 6
    // bytes and one object come first, which puts the 256th bracket at 262. An id counts as read
    // once something follows it: 8 and a comma is finished, while 8 at the end of the text could
    // be the start of a longer number.
    const Case cases[] = {
        {"full call", R"({"id":7,"cmd":"get_history","args":{"a":1}})", true, "get_history",
         R"({"a":1})", ""},
        {"args absent", R"({"id":1,"cmd":"x"})", true, "x", "{}", ""},
        {"args null", R"({"id":1,"cmd":"x","args":null})", true, "x", "{}", ""},
        {"empty name is passed on", R"({"id":1,"cmd":""})", true, "", "{}", ""},
        {"args an array", R"({"id":2,"cmd":"x","args":[1]})", true, nullptr, "",
         "invalid bridge call: args must be an object"},
        {"cmd not a string", R"({"id":3,"cmd":5})", true, nullptr, "",
         "invalid bridge call: cmd must be a string"},
        {"no id", R"({"cmd":"x"})", false, nullptr, "", "invalid bridge message"},
        {"negative id", R"({"id":-1,"cmd":"x"})", false, nullptr, "", "invalid bridge message"},
        {"fractional id", R"({"id":1.5,"cmd":"x"})", false, nullptr, "", "invalid bridge message"},
        {"not JSON", "{", false, nullptr, "", "invalid bridge message: EOF while parsing an object at line 1 column 1"},
        {"not an object", "[1]", false, nullptr, "", "invalid bridge message"},
        {"deep args, readable id", R"({"id":4,"cmd":"x","args":{"a":)" + deep + R"(}})", true,
         nullptr, "", too_deep + " at line 1 column 285"},
        {"deep id", R"({"id":)" + deep + R"(,"cmd":"x"})", false, nullptr, "",
         too_deep + " at line 1 column 262"},
        {"deep and not JSON", R"({"id":4,"args":)" + std::string(100'000, '['), true, nullptr, "",
         too_deep + " at line 1 column 271"},
        // Half of an emoji left by a backspace, as the page's JSON.stringify writes it.
        {"lone surrogate in args", R"({"id":5,"cmd":"x","args":{"t":"\udc00"}})", true, nullptr,
         "", "invalid bridge message: lone leading surrogate in hex escape at line 1 column 37"},
        {"lone high surrogate, id last", R"({"cmd":"x","args":{"t":"a\ud83d"},"id":6})", true,
         nullptr, "", "invalid bridge message: unexpected end of hex escape at line 1 column 31"},
        {"invalid UTF-8", "{\"id\":7,\"cmd\":\"x\",\"args\":{\"t\":\"\xff\"}}", true, nullptr, "",
         "invalid bridge message: invalid UTF-8 in a string at line 1 column 32"},
        {"cut short after the id", R"({"id":8,"cmd":"x)", true, nullptr, "",
         "invalid bridge message: EOF while parsing a string at line 1 column 16"},
        {"the id itself cut short", R"({"id":8)", false, nullptr, "",
         "invalid bridge message: EOF while parsing an object at line 1 column 7"},
    };
    for (const auto& c : cases) {
        auto message = parse_bridge_message(c.text);
        EXPECT_EQ(message.id.has_value(), c.answerable) << c.name;
        // Null and not an empty string marks a refusal, for the empty command name gives a request
        // too.
        if (c.cmd) {
            ASSERT_TRUE(message.request) << c.name;
            EXPECT_EQ(message.request->cmd, c.cmd) << c.name;
            EXPECT_EQ(message.request->args.dump(), c.args) << c.name;
        } else {
            EXPECT_FALSE(message.request) << c.name;
            EXPECT_EQ(message.error, c.error) << c.name;
        }
    }
}

TEST(JsStringLiteral, NothingBreaksOutOfTheLiteral) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // U+2028 and U+2029 are escaped because older JavaScript engines take them for line ends
    // inside a literal. The C++ string is split before the b, which the hex escape would otherwise
    // swallow as one more digit. An invalid byte becomes U+FFFD.
    const Case cases[] = {
        {"quotes and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"control characters", "l1\nl2\t\x01", R"("l1\nl2\t\u0001")"},
        {"line separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         R"("a\u2028b\u2029")"},
        {"other non-ASCII kept", "\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"invalid UTF-8 replaced", "a\xFF", "\"a\xEF\xBF\xBD\""},
        {"script end tag is inert", "</script>", R"("</script>")"},
    };
    for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.text), c.expected) << c.name;
}

TEST(BridgeScripts, EventsCarryJsonAsText) {
    // The value is serialized twice, first to JSON and then to a literal, so the callback receives
    // JSON text and not an object.
    EXPECT_EQ(callback_script(3, {{"n", "\xE2\x80\xA8"}}),
              R"(window.__VELMORA__&&window.__VELMORA__._callback(3,"{\"n\":\"\u2028\"}");)");
    EXPECT_EQ(
        channel_script(9, 2, {{"a", 1}}),
        R"(window.__VELMORA__&&window.__VELMORA__._callback(9,"{\"index\":2,\"message\":{\"a\":1}}");)");
    // The end marker takes the next index of the channel, 3 after message 2, and carries end in
    // place of a message.
    EXPECT_EQ(
        channel_end_script(9, 3),
        R"(window.__VELMORA__&&window.__VELMORA__._callback(9,"{\"index\":3,\"end\":true}");)");
}

TEST(ContentType, ByExtension) {
    struct Case {
        const char* file;
        const char* type;
    };
    // The extension is matched whatever its case, and a dot in a folder name does not start one:
    // dir.v1/file has none and gets the fallback type.
    const Case cases[] = {
        {"index.html", "text/html"},
        {"assets/index-abc.js", "text/javascript"},
        {"APP.JS", "text/javascript"},
        {"assets/app.css", "text/css"},
        {"fonts/inter.woff2", "font/woff2"},
        {"README", "application/octet-stream"},
        {"dir.v1/file", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.file), c.type) << c.file;
}

}  // namespace
}  // namespace velmora::shell
