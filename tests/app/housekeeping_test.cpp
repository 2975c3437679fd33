/*
 * Checks the reply notification and the data folder commands, mostly through a dispatch harness. A
 * test sets the state of the fake application in `h.app`, sends a command by name, and then
 * compares the answer's JSON text and what the fake recorded.
 */
#include <gtest/gtest.h>

#include "app/housekeeping.hpp"
#include "support/dispatch_harness.hpp"

namespace velmora {
namespace {

using nlohmann::json;

std::string repeat(std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

// The limit is 80 characters, the ellipsis included: 80 pass unchanged, 81 become 79 plus the
// ellipsis. The emoji takes four bytes in UTF-8, so a limit on bytes would already cut the
// 80-emoji case.
TEST(NotifyReply, BodyIsCutByCharacters) {
    struct Case {
        std::string preview;
        std::string body;
    };
    const Case cases[] = {
        {"", ""},
        {repeat("a", 80), repeat("a", 80)},
        {repeat("a", 81), repeat("a", 79) + "\u2026"},
        {repeat("\U0001F600", 80), repeat("\U0001F600", 80)},
        {repeat("\U0001F600", 81), repeat("\U0001F600", 79) + "\u2026"},
        {repeat("\u00e9", 200), repeat("\u00e9", 79) + "\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::notification_body(c.preview), c.body) << c.preview;
    }
}

TEST(NotifyReply, ShowsOnlyWhenTheWindowLacksFocus) {
    struct Case {
        const char* label;
        bool window_exists;
        Result<bool> focused;
        bool shown;
    };
    // An unreadable focus state is treated like a focused window, so nothing is shown.
    const Case cases[] = {
        {"not focused", true, false, true},
        {"focused", true, true, false},
        {"focus unreadable", true, fail("no"), false},
        {"no window", false, false, false},
    };
    for (const auto& c : cases) {
        // A new harness for each case, so earlier notifications are not counted.
        testing::DispatchHarness h;
        h.app.window_exists = c.window_exists;
        h.app.focused = c.focused;
        auto answer = h.call("notify_reply", json{{"companionName", ""}, {"preview", "Hello"}});
        ASSERT_TRUE(answer);
        // The command succeeds even when nothing is shown or the focus cannot be read.
        EXPECT_TRUE(answer->ok) << c.label;
        EXPECT_EQ(answer->body, "null") << c.label;
        auto shown = h.app.notifications();
        ASSERT_EQ(shown.size(), c.shown ? 1u : 0u) << c.label;
        if (c.shown) {
            EXPECT_EQ(shown[0].title, "") << "an empty name stays empty";
            EXPECT_EQ(shown[0].body, "Hello");
        }
    }
}

TEST(Housekeeping, DataFolder) {
    testing::DispatchHarness h;
    // The same field later holds a failure, which has to become the command's error.
    h.app.data_dir = std::filesystem::path("/home/u/.local/share/ai.quentrel.velmora");
    auto path = h.call("get_app_data_path");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->body, R"("/home/u/.local/share/ai.quentrel.velmora")");

    auto opened = h.call("open_app_data_folder");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->body, "null");
    EXPECT_EQ(h.app.opened(), std::vector<std::string>{"/home/u/.local/share/ai.quentrel.velmora"});

    h.app.open_result = fail("Failed to execute default application");
    auto refused = h.call("open_app_data_folder");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    // Errors arrive as a JSON string, quotes included.
    EXPECT_EQ(refused->body, R"("Failed to execute default application")");

    h.app.data_dir = fail("unknown path");
    auto unknown = h.call("open_app_data_folder");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->body, R"("unknown path")");
}

}  // namespace
}  // namespace velmora
