#include "core/quiesce.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "dispatch/dispatch.hpp"
#include "support/fake_http_server.hpp"
#include "support/recording_app_handle.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct ResumeOnExit {
    ~ResumeOnExit() { core::resume(); }
};

host::Answer dispatch_now(const command::Context& context, std::string name) {
    auto promise = std::make_shared<std::promise<host::Answer>>();
    auto answered = promise->get_future();
    host::Call call{std::move(name), json::object(),
                    [promise](host::Answer answer) { promise->set_value(std::move(answer)); }};
    EXPECT_TRUE(dispatch::dispatch_command(call, context));
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return answered.get();
}

// Before the process is replaced: a transfer waiting for its peer is cancelled, a write in
// flight is waited for, a new command is refused with the restart's message, and a wind-down
// that is called off serves again.
TEST(Quiesce, CancelsTransfersWaitsForWritesAndRefusesCommands) {
    ResumeOnExit resume_on_exit;
    testing::FakeHttpServer server;
    auto gate = std::make_shared<testing::ReplyGate>();
    auto reply = testing::FakeReply::json("{}");
    reply.gate = gate;
    server.on("GET", "/held", reply);
    struct Release {
        std::shared_ptr<testing::ReplyGate> gate;
        ~Release() { gate->release(); }
    } release_on_exit{gate};
    const auto held = [&] {
        core::http::Request request;
        request.url = server.base_url() + "/held";
        return core::http::send(request);
    };

    core::Runtime runtime;
    testing::RecordingAppHandle app;
    host::StateRegistry states;
    const command::Context context{&app, &states, &runtime};

    std::promise<bool> transfer_ok;
    auto transfer_ended = transfer_ok.get_future();
    runtime.spawn([&] { transfer_ok.set_value(held().has_value()); });
    gate->wait_reached();
    // A write that is still going when the wind-down begins, and ends some time after.
    std::atomic<bool> wrote = false;
    runtime.spawn([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (core::taking_commands() && Clock::now() < deadline) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
        wrote = true;
    });

    EXPECT_TRUE(core::quiesce(runtime));
    EXPECT_TRUE(wrote.load()) << "the wind-down ended before the write in flight";
    ASSERT_EQ(transfer_ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(transfer_ended.get()) << "the held transfer was not cancelled";
    const host::Answer refused = dispatch_now(context, "get_app_version");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body, "\"request cancelled: the app is restarting\"");

    // Called from a task, the wind-down does not wait for that task itself.
    core::resume();
    std::promise<bool> inner;
    auto inner_result = inner.get_future();
    runtime.spawn([&] { inner.set_value(core::quiesce(runtime)); });
    ASSERT_EQ(inner_result.wait_for(core::quiesce_limit * 2), std::future_status::ready);
    EXPECT_TRUE(inner_result.get()) << "a wind-down started by a task waited for itself";

    core::resume();
    gate->release();
    const host::Answer served = dispatch_now(context, "get_app_version");
    EXPECT_TRUE(served.ok) << served.body;
    auto again = held();
    EXPECT_TRUE(again.has_value()) << again.error();
}

}  // namespace
}  // namespace velmora
