#include "dispatch/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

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

// The golden manifest pins sync or async; which async lane a command takes it cannot tell. The
// ordered lane keeps a save ahead of what follows it, the held one keeps long waits off the quick
// commands' workers: every command in either is pinned here.
TEST(CommandTable, LongWaitsAndOrderedCommandsRunInTheirLanes) {
    using enum Runs;
    const std::map<std::string, Runs> expected = {
        {"save_settings", ordered},
        {"save_chain_api_key", ordered},
        {"get_provider_api_key", ordered},
        {"platform_sign_up", held},
        {"platform_sign_in", held},
        {"get_history", ordered},
        {"get_saved_settings", ordered},
        {"get_start_history", ordered},
        {"get_conversation_messages", ordered},
        {"get_older_messages", ordered},
        {"check_connection", held},
        {"test_api_connection", held},
        {"send_message", held},
        {"regenerate_response", held},
        {"generate_conversation_opening", held},
        {"generate_tts", held},
        {"transcribe_audio", held},
        {"generate_chat_image", held},
        {"start_codex_oauth", held},
        {"get_codex_oauth_status", ordered},
        {"disconnect_codex_oauth", ordered},
        {"refresh_auth_token", held},
        {"start_game_session", ordered},
        {"resume_game_session", ordered},
        {"submit_game_turn", held},
        {"complete_game_session", ordered},
        {"get_games_dashboard", ordered},
        {"get_learning_dashboard", ordered},
        {"start_learning_session", ordered},
        {"submit_learning_turn", held},
        {"get_review_queue", ordered},
        {"rate_review_item", ordered},
    };
    std::map<std::string, Runs> actual;
    for (const auto& entry : command_table()) {
        if (entry.runs == held || entry.runs == ordered) actual.emplace(entry.name, entry.runs);
    }
    EXPECT_EQ(actual, expected);
}

// Only these answer ahead of ordered commands queued before them: they read nothing a command
// writes. Any other command marked so could read settings older than a save sent before it.
TEST(CommandTable, OnlyCommandsThatReadNoStateSkipTheOrderedLane) {
    const std::set<std::string_view> stateless = {
        "get_app_data_path", "open_app_data_folder", "get_app_version", "notify_reply",
        "platform_is_configured",
    };
    for (const auto& entry : command_table()) {
        EXPECT_EQ(entry.stateless, stateless.contains(entry.name)) << entry.name;
    }
}

// Each row's mode is pinned by the golden manifest (manifest_test.cpp). Here: with empty arguments
// and no managed state, every row answers exactly once, whether decoding stops it or not.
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
