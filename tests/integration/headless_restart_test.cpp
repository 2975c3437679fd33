/*
 * Checks how the app replaces its own process after delete_all_data while the test keeps talking
 * over the same input and output. In each test the old process answers what it still holds,
 * reports the restart as a shell line and ends, and whatever comes later belongs to the new
 * process. The tests differ in what is under way at the delete: nothing, a burst of message sends,
 * or a sign-in that hangs. Answers are gathered by id where their order is open, while the restart
 * line must come after them.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "support/fake_http_server.hpp"
#include "support/live_headless.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::LiveHeadless;

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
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
    // Taken before the restart, so that the old process can still be looked up by its id after it
    // has ended.
    const pid_t first = app.pid();

    app.send(R"({"id":1,"cmd":"delete_all_data","args":{}})");
    EXPECT_EQ(app.next_line(), json::parse(R"({"id":1,"ok":true,"result":null})"));
    EXPECT_EQ(app.next_line(), json::parse(R"({"shell":"restart"})"));
    EXPECT_EQ(app.reap(), 0) << "the old process ends once it reported the restart";
    // Signal 0 delivers nothing and only asks whether the process exists. It has to follow reap,
    // because an ended child that has not been waited for still counts as existing.
    EXPECT_NE(::kill(first, 0), 0) << "pid " << first << " is gone";

    // Whoever answers now was started by the restart, with the same input and output.
    app.send(R"({"id":2,"cmd":"get_app_version","args":{}})");
    app.send(R"({"id":3,"cmd":"get_app_data_path","args":{}})");
    app.finish_input();
    // Commands run side by side, so the two answers may come in either order.
    std::map<int, json> answers;
    // Exactly two lines are read and filed under their ids. An answer without an id would land
    // under 0 and leave a gap that the checks below notice.
    for (int i = 0; i < 2; ++i) {
        const json answer = app.next_line();
        ASSERT_TRUE(answer.is_object()) << answer;
        answers[answer.value("id", 0)] = answer;
    }
    EXPECT_EQ(answers[2], json::parse(R"({"id":2,"ok":true,"result":")" VELMORA_VERSION R"("})"));
    EXPECT_EQ(answers[3]["result"], (home.path() / "data" / "ai.quentrel.velmora").string());
    // A null line stands for the end of the output, so the new process wrote nothing beyond its
    // two answers.
    EXPECT_EQ(app.next_line(), nullptr);

    const std::string errors = app.errors();
    // Each process writes this line once as it starts, so two of them mean one restart and no
    // more.
    EXPECT_EQ(count_of(errors, "[startup] SUPABASE_URL = "), 2u) << errors;
    EXPECT_EQ(count_of(errors, "failed to restart"), 0u) << errors;
    EXPECT_TRUE(
        std::filesystem::exists(home.path() / "data" / "ai.quentrel.velmora" / "velmora.sqlite3"))
        << "the new process set up its database";
}

// Sends that race a delete of everything: one already waiting for its model, and a burst
// right behind the delete. None may store anything nor meet a database without tables.
TEST(HeadlessRestart, SendsRacingADeleteAnswerTheRestartAndStoreNothing) {
    testing::TempDir home;
    testing::FakeHttpServer server;
    auto gate = std::make_shared<testing::ReplyGate>();
    auto reply = testing::FakeReply::json(
        json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "Too late"}}}}}}}
            .dump());
    reply.gate = gate;
    server.on("POST", "/v1/chat/completions", reply);
    // Opens the gate on every way out, including a failed ASSERT that returns early. Being
    // declared after the server, it is destroyed before it, so the server does not shut down with
    // a reply still held.
    struct Release {
        std::shared_ptr<testing::ReplyGate> gate;
        ~Release() { gate->release(); }
    } release_on_exit{gate};
    {
        // The settings are saved from the test's own process before the app starts, so the app
        // finds a provider that points at the fake server. The block ends the in-memory secret
        // store before the launch.
        testing::ScopedMemorySecretStore secrets;
        auto path = db::open_database(home.path() / "data" / "ai.quentrel.velmora");
        ASSERT_TRUE(path.has_value()) << path.error();
        model::SettingsPayload settings;
        settings.provider = "lmstudio";
        settings.base_url = server.base_url() + "/v1";
        settings.model = "local-model";
        settings.memory_enabled = false;
        auto saved = db::save_settings(db::testing_hook::opener_at(*path), settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    LiveHeadless app(home.path(), {{"VELMORA_QA_MODE", "0"}});
    // Builds one send_message line. Each id gets a conversation of its own, for instance "c3" for
    // id 3.
    const auto send = [](int id) {
        return json{{"id", id},
                    {"cmd", "send_message"},
                    {"args",
                     {{"request",
                       {{"conversationId", "c" + std::to_string(id)},
                        {"content", "hello"},
                        {"thinkingLevel", "off"},
                        {"attachmentIds", json::array()}}}}}}
            .dump();
    };
    app.send(send(1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The burst may only go out once the first send is held at the model, otherwise the case of a
    // send already waiting would not be covered.
    while (!gate->reached() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a poll, not a guess
    }
    ASSERT_TRUE(gate->reached()) << "the first send never reached the model: " << app.errors();

    // One write, so the old process reads the delete and every send behind it.
    constexpr int racing = 20;
    std::string burst = R"({"id":2,"cmd":"delete_all_data","args":{}})";
    // With racing at 20 this adds the ids 3 to 22, each on a line of its own behind the delete.
    for (int id = 3; id < 3 + racing; ++id) burst += "\n" + send(id);
    app.send(burst);

    std::map<int, json> answers;
    // Reads until the restart line, however the answers are ordered. If the output ends early, the
    // line is null and the assertion stops the loop.
    for (;;) {
        const json line = app.next_line();
        ASSERT_TRUE(line.is_object()) << "the old process ended without the restart";
        if (line == json::parse(R"({"shell":"restart"})")) break;
        answers[line.value("id", 0)] = line;
    }
    EXPECT_EQ(answers[2], json::parse(R"({"id":2,"ok":true,"result":null})"));
    // Covers ids 1 to 22 except the delete. An id that was never answered yields null from the map
    // and fails the comparison.
    for (int id = 1; id < 3 + racing; ++id) {
        if (id == 2) continue;
        EXPECT_EQ(answers[id], (json{{"id", id},
                                     {"ok", false},
                                     {"error", "request cancelled: the app is restarting"}}))
            << "send " << id;
    }

    // The new process finds a migrated, empty database.
    app.send(R"({"id":100,"cmd":"get_history","args":{}})");
    // The restart line has already been read, so this answer comes from the new process.
    const json history = app.next_line();
    ASSERT_EQ(history.value("ok", false), true) << history;
    EXPECT_EQ(history["result"]["conversations"], json::array());
    EXPECT_EQ(history["result"]["messages"], json::array());
    app.finish_input();
    EXPECT_EQ(app.next_line(), nullptr);
    const std::string errors = app.errors();
    // The error text is searched as a whole, so a send that met a dropped table fails the test
    // even if its answer looked right.
    EXPECT_EQ(count_of(errors, "no such table"), 0u) << errors;
}

TEST(HeadlessRestart, RequestsStillRunningAreAnsweredBeforeTheRestart) {
    testing::TempDir home;
    testing::TempDir bin;
    // A sign-in that never shows its code holds its request for half a minute.
    const auto program = bin.path() / "codex";
    // With exec the sleep takes the place of the shell, so ending the program's process ends the
    // sleep as well.
    std::ofstream(program.string()) << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    LiveHeadless app(home.path(), {{"CODEX_BIN", program.string()}});

    app.send(R"({"id":1,"cmd":"start_codex_oauth","args":{}})");
    app.send(R"({"id":2,"cmd":"delete_all_data","args":{}})");
    // The sign-in is cancelled as the delete winds the process down, or answered by the restart.
    std::map<int, json> answers;
    for (int i = 0; i < 2; ++i) {
        const json answer = app.next_line();
        ASSERT_TRUE(answer.is_object()) << answer;
        answers[answer.value("id", 0)] = answer;
    }
    EXPECT_EQ(answers[2], json::parse(R"({"id":2,"ok":true,"result":null})"));
    EXPECT_EQ(answers[1], json::parse(R"({"id":1,"ok":false,
        "error":"request cancelled: the app is restarting"})"));
    // Both answers were read before this line, which proves that the restart waits for the request
    // still running.
    EXPECT_EQ(app.next_line(), json::parse(R"({"shell":"restart"})"));
    EXPECT_EQ(app.reap(), 0);
    app.finish_input();
    EXPECT_EQ(app.next_line(), nullptr) << "nothing more is answered, by either process";
}

}  // namespace
}  // namespace velmora
