/*
 * Runs PageRouter against a window that records calls in place of acting on them. A call goes in
 * through route() and its answer comes back through a callback; an event goes in through
 * deliver_event() or an emit call and comes out as call_back() on the window for each matching
 * listener. The last test checks, without a router, that file paths in command arguments were
 * handed out before.
 */
#include "shell/page_router.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/context.hpp"

namespace velmora::shell {
namespace {

class FakeWindow final : public WindowFacilities {
  public:
    // Answers at once with a fixed path, so the answer is there when route() returns. The body is
    // JSON text, which is why the path carries its own quotes.
    void open_dialog(const nlohmann::json& options, host::Resolver resolve) override {
        dialog_options = options;
        resolve(host::success_answer(R"("/picked.png")"));
    }
    // Succeeds for any address, so a refusal in the tests comes from the router, and the recorded
    // list shows which addresses got this far.
    Result<void> open_url(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    void run_script(const std::string& script) override { scripts.push_back(script); }
    void call_back(std::uint64_t callback, const std::string& json_text) override {
        calls.emplace_back(callback, json_text);
    }
    // The sink captures this and must not be called after the window is gone.
    std::function<void(const std::string&)> page_script_sink() override {
        return [this](const std::string& script) { scripts.push_back(script); };
    }
    void restart_app() override {}
    void close_window() override {}

    // Empty until a dialog is opened, then the options of the last one.
    std::optional<nlohmann::json> dialog_options;
    std::vector<std::string> opened;
    std::vector<std::string> scripts;
    // Events reach their handlers as calls with the value's text, not as scripts of their own:
    // the page's engine keeps the compiled source of every script it runs a while.
    std::vector<std::pair<std::uint64_t, std::string>> calls;
};

class Router : public ::testing::Test {
  protected:
    // The answer as "ok <json>" or "error <json>".
    std::string call(std::string_view key, const nlohmann::json& args) {
        // Stays if the router gives no answer before route() returns. The callback holds a
        // reference to this local, so it must not run later than that.
        std::string out = "<no answer>";
        router.route(core::MainThread{}, key, args, [&out](host::Answer a) {
            out = std::string(a.ok ? "ok " : "error ") + a.body;
        });
        return out;
    }

    FakeWindow window;
    // Declared after the window it is given, so the window is built first and destroyed last. Each
    // test gets a new router, and its event ids start at 1.
    PageRouter router{window, host::build_generated_context()};
};

TEST_F(Router, EventsReachTheirListenersUntilUnlistened) {
    // Two numbers are in play: handler is the page's callback, which a delivery names, while the
    // answer is the listener's id, which unlisten takes. Here handlers 7, 8 and 9 get the ids 1, 2
    // and 3.
    const auto any =
        call("plugin:event|listen",
             {{"event", "context-update"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
    const auto main =
        call("plugin:event|listen", {{"event", "drag-drop"},
                                     {"target", {{"kind", "Window"}, {"label", "main"}}},
                                     {"handler", 8}});
    const auto other = call(
        "plugin:event|listen",
        {{"event", "drag-drop"}, {"target", {{"kind", "Window"}, {"label", "x"}}}, {"handler", 9}});
    EXPECT_EQ(any, "ok 1");
    EXPECT_EQ(main, "ok 2");
    EXPECT_EQ(other, "ok 3");

    router.deliver_event(core::MainThread{}, "context-update", "", {{"conversationId", "c"}});
    // The message is built on failure alone, so scripts[0] is not touched while the list is empty.
    EXPECT_TRUE(window.scripts.empty()) << window.scripts[0];
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0],
              std::make_pair(std::uint64_t{7},
                             std::string(R"({"event":"context-update","id":1,"payload":{"conversationId":"c"}})")));

    window.calls.clear();
    // Addressed to main: handler 8 gets it, and handler 9, registered for x under the same event
    // name, does not.
    router.deliver_event(core::MainThread{}, "drag-drop", "main", nullptr);
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0].first, 8u);

    window.calls.clear();
    EXPECT_EQ(call("plugin:event|emit", {{"event", "drag-drop"}, {"payload", {{"a", 1}}}}),
              "ok null");
    EXPECT_EQ(window.calls.size(), 2u) << "a global emit reaches every target";

    window.calls.clear();
    EXPECT_EQ(call("plugin:event|emit_to",
                   {{"target", {{"kind", "Window"}, {"label", "x"}}}, {"event", "drag-drop"}}),
              "ok null");
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0].first, 9u);

    window.calls.clear();
    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "context-update"}, {"eventId", 1}}),
              "ok null");
    router.deliver_event(core::MainThread{}, "context-update", "", nullptr);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(window.scripts.empty());
}

TEST_F(Router, CallsAndTheirAnswers) {
    struct Case {
        const char* name;
        const char* key;
        nlohmann::json args;
        const char* answer;
    };
    // The rows run in order on one router. The wording tells two refusals apart: an address out of
    // scope is reported as not allowed, although open_url itself is served, and a command the
    // router does not serve is reported as not found.
    const Case cases[] = {
        {"listen without a handler",
         "plugin:event|listen",
         {{"event", "e"}},
         "error \"invalid args `handler` for command `plugin:event|listen`: expected a "
         "non-negative integer\""},
        {"listen without a name",
         "plugin:event|listen",
         {{"handler", 1}},
         "error \"invalid args `event` for command `plugin:event|listen`: expected a string\""},
        {"web address", "plugin:opener|open_url", {{"url", "https://example.com/"}}, "ok null"},
        {"mail address",
         "plugin:opener|open_url",
         {{"url", "mailto:a@b.c"}, {"with", nullptr}},
         "ok null"},
        {"file address",
         "plugin:opener|open_url",
         {{"url", "file:///etc/passwd"}},
         "error \"Command plugin:opener|open_url not allowed by ACL\""},
        {"updater check without a feed", "plugin:updater|check", nlohmann::json::object(),
         "ok null"},
        {"updater install of nothing offered",
         "plugin:updater|download_and_install",
         {{"rid", 1}, {"onEvent", "__CHANNEL__:3"}},
         "error \"resource id 1 is invalid\""},
        {"updater download alone", "plugin:updater|download", nlohmann::json::object(),
         "error \"Command plugin:updater|download not found\""},
        {"unknown resource",
         "plugin:resources|close",
         {{"rid", 4}},
         "error \"resource id 4 is invalid\""},
        {"version", "plugin:app|version", nlohmann::json::object(), "ok \"" VELMORA_VERSION "\""},
        {"identifier", "plugin:app|identifier", nlohmann::json::object(),
         "ok \"ai.quentrel.velmora\""},
        {"granted but not served", "plugin:menu|new", nlohmann::json::object(),
         "error \"Command plugin:menu|new not found\""},
        {"dialog", "plugin:dialog|open", {{"options", {{"multiple", true}}}}, "ok \"/picked.png\""},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.key, c.args), c.answer) << c.name;
    // Both addresses in call order; the file address was refused before it could reach the window.
    EXPECT_EQ(window.opened, (std::vector<std::string>{"https://example.com/", "mailto:a@b.c"}));
    // The window gets the value of options, not the argument object around it.
    EXPECT_EQ(window.dialog_options, (nlohmann::json{{"multiple", true}}));
}

TEST(FilePaths, OnlyPathsTheShellHandedOutComeBack) {
    HandedPaths handed;
    handed.add("/home/u/cat.png");
    struct Case {
        const char* name;
        const char* command;
        nlohmann::json args;
        const char* refusal;  // null: passed on
    };
    // The path is read from request.filePath for the attachment and avatar commands; send_message
    // passes with /etc/passwd there. A handed path is good for either of the two, and more than
    // once.
    const Case cases[] = {
        {"handed attachment",
         "stage_message_attachment",
         {{"request", {{"conversationId", "c"}, {"filePath", "/home/u/cat.png"}}}},
         nullptr},
        {"other attachment",
         "stage_message_attachment",
         {{"request", {{"filePath", "/home/u/.ssh/id_rsa"}}}},
         "The file was not chosen in this window: /home/u/.ssh/id_rsa"},
        {"other avatar",
         "import_companion_avatar",
         {{"request", {{"filePath", "/etc/passwd"}}}},
         "The file was not chosen in this window: /etc/passwd"},
        {"handed avatar",
         "import_companion_avatar",
         {{"request", {{"filePath", "/home/u/cat.png"}}}},
         nullptr},
        {"missing path left to the decoder", "import_companion_avatar", {{"request", {}}}, nullptr},
        {"other command", "send_message", {{"request", {{"filePath", "/etc/passwd"}}}}, nullptr},
    };
    for (const auto& c : cases) {
        auto checked = check_file_paths(c.command, c.args, handed);
        if (c.refusal) {
            // Reading error() below needs a refusal, so the test ends here if the call was passed
            // on.
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().message(), c.refusal) << c.name;
        } else {
            EXPECT_TRUE(checked) << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora::shell
