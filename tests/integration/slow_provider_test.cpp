#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/settings_store.hpp"
#include "dispatch/dispatch.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_secret_store.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using nlohmann::json;

// A turn held at the provider keeps its task until the HTTP limits end it, and the rest of the
// application must not wait for it.
class SlowProvider : public ::testing::Test {
  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        db::Opener state = db::testing_hook::opener_at(*path);
        m_states.manage(host::AppState{state.db_path()});
        model::SettingsPayload settings;
        settings.provider = "lmstudio";
        settings.base_url = m_server.base_url() + "/v1";
        settings.model = "local-model";
        settings.memory_enabled = false;
        auto saved = db::save_settings(state, settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    // Dispatches as a shell does; the answer arrives on the future.
    std::future<host::Answer> call(std::string name, json args) {
        auto promise = std::make_shared<std::promise<host::Answer>>();
        auto answered = promise->get_future();
        host::Call call{std::move(name), std::move(args),
                        [promise](host::Answer answer) { promise->set_value(answer); }};
        const command::Context context{&m_app, &m_states, &m_runtime};
        EXPECT_TRUE(dispatch::dispatch_command(call, context)) << call.name;
        return answered;
    }

    testing::TempDir m_dir;
    testing::ScopedMemorySecretStore m_secrets;
    testing::ScopedEnv m_no_qa{"VELMORA_QA_MODE", nullptr};
    testing::RecordingAppHandle m_app;
    host::StateRegistry m_states;
    testing::FakeHttpServer m_server;
    core::Runtime m_runtime;
};

TEST_F(SlowProvider, AQuickCommandAnswersWhileTurnsAreHeld) {
    // The fake server answers this many requests at once (its own pool of threads).
    constexpr std::size_t held_turns = 8;
    auto gate = std::make_shared<testing::ReplyGate>();
    auto reply = testing::FakeReply::json(
        json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "At last!"}}}}}}}
            .dump());
    reply.gate = gate;
    m_server.on("POST", "/v1/chat/completions", reply);

    std::vector<std::future<host::Answer>> turns;
    for (std::size_t i = 0; i < held_turns; ++i) {
        turns.push_back(call("send_message", {{"request",
                                               {{"conversationId", "c" + std::to_string(i)},
                                                {"content", "hello"},
                                                {"thinkingLevel", "off"},
                                                {"attachmentIds", json::array()}}}}));
    }
    // Whatever fails below, the held replies go out, so the turns end and the fixture can close.
    struct Release {
        std::shared_ptr<testing::ReplyGate> gate;
        ~Release() { gate->release(); }
    } release_on_exit{gate};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_server.request_count() < held_turns && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a poll, not a guess
    }
    ASSERT_EQ(m_server.request_count(), held_turns) << "turns that reached the provider in 30 s";

    auto quick = call("get_app_version", json::object());
    ASSERT_EQ(quick.wait_until(deadline), std::future_status::ready)
        << "get_app_version did not answer while the turns were held: they took every worker";
    const host::Answer version = quick.get();
    EXPECT_TRUE(version.ok);
    EXPECT_EQ(version.body, "\"" VELMORA_VERSION "\"");
    for (auto& turn : turns) {
        EXPECT_EQ(turn.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "a turn answered before its reply was released";
    }

    gate->release();
    for (auto& turn : turns) {
        ASSERT_EQ(turn.wait_until(deadline + std::chrono::seconds(30)), std::future_status::ready)
            << "a turn did not answer after its reply was released";
        const host::Answer answer = turn.get();
        ASSERT_TRUE(answer.ok) << answer.body;
        EXPECT_EQ(json::parse(answer.body)["message"]["content"], "At last!");
    }
    m_runtime.wait_idle();
    // Turns wait on the provider in a lane of their own, so the worker pool never had to grow
    // for them.
    EXPECT_LT(m_runtime.peak_worker_count(), held_turns)
        << "the held turns ran on the worker pool instead of their own lane";
}

}  // namespace
}  // namespace velmora
