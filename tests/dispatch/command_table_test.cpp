#include "dispatch/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <sstream>

#include "dispatch/dispatch.hpp"
#include "support/dispatch_harness.hpp"

namespace velmora::dispatch {
namespace {

using host::Runs;
using nlohmann::json;

TEST(CommandTable, JoinedSlicesGiveEachNameOnce) {
    auto index = index_commands(command_slices());
    ASSERT_TRUE(index.has_value()) << index.error();
    std::set<std::string_view> names;
    for (const auto& entry : command_table()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        ASSERT_TRUE(index->contains(entry.name)) << entry.name;
        EXPECT_EQ(index->at(entry.name)->invoke, entry.invoke) << entry.name;
    }
    EXPECT_EQ(index->size(), command_table().size());

    std::ostringstream err;
    EXPECT_TRUE(command_table_ready(command_slices(), err));
    EXPECT_EQ(err.str(), "");
}

// Each row's mode is pinned by the golden manifest (manifest_test.cpp). Here: with empty arguments
// and no managed state, every row answers exactly once, whether decoding stops it or not, and
// nothing is written.
TEST(CommandTable, EveryRowAnswersExactlyOnceToEmptyArguments) {
    testing::DispatchHarness h;
    for (const auto& entry : command_table()) {
        auto answers = std::make_shared<std::atomic<int>>(0);
        host::Call call{std::string(entry.name), json::object(),
                        [answers](host::Answer) { ++*answers; }};
        ASSERT_TRUE(dispatch_command(call, h.context())) << entry.name;
        h.runtime.wait_idle();
        EXPECT_EQ(*answers, 1) << entry.name;
    }
}

Result<std::string> answer_first() {
    return std::string("first");
}
Result<std::string> answer_second() {
    return std::string("second");
}

const host::CommandEntry first_slice[] = {
    VELMORA_COMMAND("probe_a", Runs::sync, answer_first),
    VELMORA_COMMAND("probe_b", Runs::async, answer_first),
};
const host::CommandEntry clashing_slice[] = {
    VELMORA_COMMAND("probe_c", Runs::sync, answer_second),
    VELMORA_COMMAND("probe_b", Runs::sync, answer_second),
};
const host::CommandEntry distinct_slice[] = {
    VELMORA_COMMAND("probe_c", Runs::sync, answer_second),
};
const host::CommandEntry self_clashing_slice[] = {
    VELMORA_COMMAND("probe_d", Runs::sync, answer_first),
    VELMORA_COMMAND("probe_d", Runs::async, answer_second),
};

TEST(CommandTable, ANameListedTwiceStopsStartUp) {
    struct Case {
        const char* label;
        std::vector<CommandSlice> slices;
        std::string error;  // empty: the slices join
    };
    const Case cases[] = {
        {"two slices give one name",
         {first_slice, clashing_slice},
         "the command `probe_b` is listed twice"},
        {"one slice gives a name twice",
         {self_clashing_slice},
         "the command `probe_d` is listed twice"},
        {"distinct names", {first_slice, distinct_slice}, ""},
    };
    for (const auto& c : cases) {
        auto index = index_commands(c.slices);
        std::ostringstream err;
        const bool ready = command_table_ready(c.slices, err);
        if (c.error.empty()) {
            ASSERT_TRUE(index.has_value()) << c.label << ": " << index.error();
            EXPECT_EQ(index->size(), 3u) << c.label;
            EXPECT_TRUE(ready) << c.label;
            EXPECT_EQ(err.str(), "") << c.label;
        } else {
            ASSERT_FALSE(index.has_value()) << c.label;
            EXPECT_EQ(index.error(), c.error) << c.label;
            EXPECT_FALSE(ready) << c.label;
            EXPECT_EQ(err.str(), "error while running Velmora: " + c.error + "\n") << c.label;
        }
    }
}

}  // namespace
}  // namespace velmora::dispatch
