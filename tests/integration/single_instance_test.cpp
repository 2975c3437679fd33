/*
 * Checks that a data folder serves one running process at a time: while a long-lived process holds
 * it, a second run on the same home exits with code 1 and gives no answers, and it succeeds once
 * the first has ended.
 */
#include <gtest/gtest.h>

#include "support/headless.hpp"
#include "support/live_headless.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::HeadlessApp;
using testing::LiveHeadless;

TEST(SingleInstance, ASecondProcessOnOneDataFolderIsRefusedWhileTheFirstRuns) {
    HeadlessApp second;  // its home is the first one's too
    LiveHeadless first(second.home());
    first.send(R"({"id":1,"cmd":"create_conversation","args":{"request":{}}})");
    // Waiting for this answer proves that the first process is up and holds the folder; without it
    // the two starts would race.
    ASSERT_TRUE(first.next_line()["ok"].get<bool>());

    auto refused = second.run({R"({"id":1,"cmd":"get_history","args":{}})"});
    EXPECT_EQ(refused.process.exit_code, 1);
    EXPECT_NE(refused.process.err.find("Velmora is already running with the data folder " +
                                       second.data_dir().string() +
                                       ": only one can use it at a time."),
              std::string::npos)
        << refused.process.err;
    EXPECT_TRUE(refused.lines.empty()) << "nothing of the folder was read or written";

    // The first one goes on as before; once it ends, the folder is free.
    first.send(R"({"id":2,"cmd":"get_history","args":{}})");
    EXPECT_EQ(first.next_line()["result"]["conversations"].size(), 1u);
    first.finish_input();
    // The process must have ended, not just lost its input, before the folder is tried again.
    EXPECT_EQ(first.reap(), 0);
    auto after = second.run({R"({"id":1,"cmd":"get_history","args":{}})"});
    ASSERT_EQ(after.process.exit_code, 0) << after.process.err;
    EXPECT_EQ(after.lines.at(0)["result"]["conversations"].size(), 1u);
}

}  // namespace
}  // namespace velmora
