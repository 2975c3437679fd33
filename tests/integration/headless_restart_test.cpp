#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/live_headless.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::LiveHeadless;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(HeadlessRestart, ANewProcessTakesOverTheInputAndTheOldOneEnds) {
    testing::TempDir home;
    LiveHeadless app(home.path());
    const pid_t first = app.pid();

    app.send(R"({"id":1,"cmd":"delete_all_data","args":{}})");
    EXPECT_EQ(app.next_line(), json::parse(R"({"id":1,"ok":true,"result":null})"));
    EXPECT_EQ(app.next_line(), json::parse(R"({"shell":"restart"})"));
    EXPECT_EQ(app.reap(), 0) << "the old process ends once it reported the restart";
    EXPECT_NE(::kill(first, 0), 0) << "pid " << first << " is gone";

    // Whoever answers now was started by the restart, with the same input and output.
    app.send(R"({"id":2,"cmd":"get_app_version","args":{}})");
    app.send(R"({"id":3,"cmd":"get_app_data_path","args":{}})");
    app.finish_input();
    // Commands run side by side, so the two answers may come in either order.
    std::map<int, json> answers;
    for (int i = 0; i < 2; ++i) {
        const json answer = app.next_line();
        ASSERT_TRUE(answer.is_object()) << answer;
        answers[answer.value("id", 0)] = answer;
    }
    EXPECT_EQ(answers[2], json::parse(R"({"id":2,"ok":true,"result":")" VELMORA_VERSION R"("})"));
    EXPECT_EQ(answers[3]["result"], (home.path() / "data" / "ai.quentrel.velmora").string());
    EXPECT_EQ(app.next_line(), nullptr);

    const std::string errors = app.errors();
    EXPECT_EQ(count_of(errors, "[startup] SUPABASE_URL = "), 2u) << errors;
    EXPECT_EQ(count_of(errors, "failed to restart"), 0u) << errors;
    EXPECT_TRUE(
        std::filesystem::exists(home.path() / "data" / "ai.quentrel.velmora" / "velmora.sqlite3"))
        << "the new process set up its database";
}


TEST(HeadlessRestart, RequestsStillRunningAreAnsweredBeforeTheRestart) {
    testing::TempDir home;
    testing::TempDir bin;
    // A sign-in that never shows its code holds its request for half a minute.
    const auto program = bin.path() / "codex";
    std::ofstream(program.string()) << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    LiveHeadless app(home.path(), {{"CODEX_BIN", program.string()}});

    app.send(R"({"id":1,"cmd":"start_codex_oauth","args":{}})");
    app.send(R"({"id":2,"cmd":"delete_all_data","args":{}})");
    EXPECT_EQ(app.next_line(), json::parse(R"({"id":2,"ok":true,"result":null})"));
    EXPECT_EQ(app.next_line(), json::parse(R"({"id":1,"ok":false,
        "error":"request cancelled: the app is restarting"})"));
    EXPECT_EQ(app.next_line(), json::parse(R"({"shell":"restart"})"));
    EXPECT_EQ(app.reap(), 0);
    app.finish_input();
    EXPECT_EQ(app.next_line(), nullptr) << "nothing more is answered, by either process";
}

}  // namespace
}  // namespace velmora
