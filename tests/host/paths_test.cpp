/*
 * Checks how the app's data directory is chosen: an absolute XDG base wins, otherwise
 * ".local/share" under an absolute home is used, and with neither there is an error instead of a
 * path relative to the working directory.
 */
#include "host/paths.hpp"

#include <gtest/gtest.h>

namespace velmora::host {
namespace {

TEST(ResolveAppDataDir, XdgFirstThenHome) {
    struct Case {
        const char* name;
        const char* xdg;
        const char* home;
        const char* expected;  // null: "unknown path"
    };
    const Case cases[] = {
        {"absolute XDG_DATA_HOME", "/data", "/home/u", "/data/ai.quentrel.velmora"},
        {"relative XDG_DATA_HOME is ignored", "rel/data", "/home/u",
         "/home/u/.local/share/ai.quentrel.velmora"},
        {"empty XDG_DATA_HOME", "", "/home/u", "/home/u/.local/share/ai.quentrel.velmora"},
        {"unset XDG_DATA_HOME", nullptr, "/home/u", "/home/u/.local/share/ai.quentrel.velmora"},
        {"no usable base", nullptr, "", nullptr},
        {"relative home", nullptr, "home", nullptr},
    };
    // The name is printed with each check, as the loop gives all cases the same line.
    for (const auto& c : cases) {
        auto dir = resolve_app_data_dir(c.xdg, c.home);
        if (c.expected) {
            ASSERT_TRUE(dir.has_value()) << c.name;
            EXPECT_EQ(dir->string(), c.expected) << c.name;
        } else {
            // Asserted first because error() may only be read when there is no value.
            ASSERT_FALSE(dir.has_value()) << c.name;
            EXPECT_EQ(dir.error().message(), "unknown path") << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora::host
