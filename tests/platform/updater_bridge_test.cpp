// The page's updater calls through the shell's router: check, download-and-install with its
// channel, the resource of an offered update, and the restart.

#include <gtest/gtest.h>

#include <mutex>

#include "core/runtime.hpp"
#include "host/context.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/page_router.hpp"
#include "updater_fixture.hpp"

namespace velmora::shell {
namespace {

using nlohmann::ordered_json;

// Stands in for the real window: it keeps the scripts sent to the page in order and counts
// restarts and closes, so a test can tell which of the two a restart call chose. Dialogs are
// answered at once with null.
class RecordingWindow final : public WindowFacilities {
  public:
    void open_dialog(const nlohmann::json&, host::Resolver resolve) override {
        resolve(host::success_answer("null"));
    }
    Result<void> open_url(std::string_view) override { return {}; }
    void run_script(const std::string& script) override { page_script_sink()(script); }
    void call_back(std::uint64_t, const std::string&) override {}
    // The returned function holds a plain pointer to this window, so the window must outlive every
    // copy of it. The lock lets scripts arrive from a background thread; run_script goes through
    // the same path, so one list keeps the order of both.
    std::function<void(const std::string&)> page_script_sink() override {
        return [this](const std::string& script) {
            std::lock_guard lock(mutex);
            scripts.push_back(script);
        };
    }
    void restart_app() override { ++restarts; }
    void close_window() override { ++closes; }

    std::mutex mutex;
    std::vector<std::string> scripts;
    int restarts = 0;
    int closes = 0;
};

class UpdaterBridge : public testing::UpdaterFlow {
  protected:
    void SetUp() override {
        UpdaterFlow::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // router would be built from a config that was never filled in.
        if (IsSkipped()) return;
        router.emplace(window, host::build_generated_context(), &runtime,
                       std::make_shared<platform::Updater>(config));
    }

    // The answer as "ok <json>" or "error <json>", once the background work is done.
    std::string call(std::string_view key, const nlohmann::json& args) {
        // This text stays if the resolver is never called, so a lost answer shows up as a readable
        // mismatch. The callback writes to this local by reference, which is why the runtime must
        // be idle before returning.
        std::string out = "<no answer>";
        router->route(core::MainThread{}, key, args, [&out](host::Answer a) {
            out = std::string(a.ok ? "ok " : "error ") + a.body;
        });
        runtime.wait_idle();
        return out;
    }

    RecordingWindow window;
    core::Runtime runtime;
    // Declared last so that it is destroyed first, before the window and runtime it was given. It
    // is optional because the config is ready only after the base SetUp.
    std::optional<PageRouter> router;
};

TEST_F(UpdaterBridge, CheckThenDownloadOverTheChannelThenRestartIntoTheUpdate) {
    feed.offer_nothing(testing::installed_version);
    EXPECT_EQ(call("plugin:updater|check", nlohmann::json::object()), "ok null");

    EXPECT_EQ(call("plugin:process|restart", nlohmann::json::object()), "ok null");
    EXPECT_EQ(window.closes, 1) << "with nothing installed, restart closes the window";
    EXPECT_EQ(window.restarts, 0);

    offer(new_program);
    feed.serve_package(new_program);
    const auto checked = call("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(checked.starts_with(R"(ok {"rid":1,"currentVersion":")" +
                                    testing::installed_version + R"(","version":"0.2.0",)"))
        << checked;

    // A bare number is refused before the offer is used up: the next call succeeds with the same
    // rid, and its first message still has index 0.
    EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", 1}, {"onEvent", 5}}),
              "error \"invalid args `onEvent` for command `plugin:updater|download_and_install`: "
              "expected a channel\"");
    EXPECT_EQ(
        call("plugin:updater|download_and_install", {{"rid", 1}, {"onEvent", "__CHANNEL__:5"}}),
        "ok null");
    EXPECT_EQ(testing::read_file(program), new_program);

    // Numbered messages on channel 5, then its end marker.
    ASSERT_GE(window.scripts.size(), 4u);
    const auto started = channel_script(
        5, 0,
        ordered_json{{"event", "Started"}, {"data", {{"contentLength", new_program.size()}}}});
    EXPECT_EQ(window.scripts.front(), started);
    // The index of the last script. With the minimum of four, n is 3: Started at 0, one Progress
    // at 1, Finished at 2 and the end marker at 3, so the loop checks index 1 alone.
    const auto n = window.scripts.size() - 1;
    EXPECT_EQ(window.scripts[n - 1], channel_script(5, n - 1, ordered_json{{"event", "Finished"}}));
    EXPECT_EQ(window.scripts[n], channel_end_script(5, n));
    for (std::size_t i = 1; i + 1 < n; ++i) {
        EXPECT_NE(window.scripts[i].find("Progress"), std::string::npos) << window.scripts[i];
        // The quotes are escaped because the message is JSON inside a script string; the trailing
        // comma keeps index 1 from matching 10.
        EXPECT_NE(window.scripts[i].find("\\\"index\\\":" + std::to_string(i) + ","),
                  std::string::npos)
            << window.scripts[i];
    }

    EXPECT_EQ(call("plugin:process|restart", nlohmann::json::object()), "ok null");
    EXPECT_EQ(window.restarts, 1) << "an installed update starts the new program";
    EXPECT_EQ(window.closes, 1);
}

TEST_F(UpdaterBridge, AnOfferedUpdateIsAResourceUntilClosed) {
    offer(new_program);
    ASSERT_TRUE(call("plugin:updater|check", nlohmann::json::object()).starts_with("ok {"));
    EXPECT_EQ(call("plugin:resources|close", {{"rid", 1}}), "ok null");
    EXPECT_EQ(call("plugin:resources|close", {{"rid", 1}}), "error \"resource id 1 is invalid\"");
    EXPECT_EQ(
        call("plugin:updater|download_and_install", {{"rid", 1}, {"onEvent", "__CHANNEL__:2"}}),
        "error \"resource id 1 is invalid\"");
    // Even a refused download closes its channel.
    ASSERT_EQ(window.scripts.size(), 1u);
    // No message came before the end marker, so its index is 0.
    EXPECT_EQ(window.scripts[0], channel_end_script(2, 0));
    EXPECT_EQ(testing::read_file(program), old_program);
}

}  // namespace
}  // namespace velmora::shell
