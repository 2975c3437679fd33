/*
 * Drives the tray handlers with two fakes: ScriptedApp answers window questions from its fields
 * and logs the calls, and FakeTrayHost keeps the tray description and window listeners handed to
 * it. Comparing the log checks both which operations run and in what order. A left click released
 * on the icon hides a visible window and otherwise takes the show path, which is also reached from
 * the menu and from show_main_window. install_tray builds the tray first and listens to the window
 * only if that worked, so closing hides the window only when a tray can bring it back.
 */
#include "app/tray.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

using host::TrayIconEvent;
using Kind = host::TrayIconEvent::Kind;
using Button = host::TrayIconEvent::Button;
using State = host::TrayIconEvent::ButtonState;

// Window answers are scripted; every window operation and exit is logged in order.
class ScriptedApp final : public host::AppHandle {
  public:
    // has_main_window is not logged, so with this set to false an empty log proves that no further
    // window call was made.
    bool window = true;
    // Holding a Result lets a case script a failed answer as well as true or false.
    Result<bool> visible = true;
    Result<bool> minimized = false;
    // Makes the operations that go through op() fail; the questions still give their scripted
    // answers.
    bool fail_ops = false;
    std::vector<std::string> log;

    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    bool has_main_window() override { return window; }
    Result<bool> is_visible() override { return record("is_visible", visible); }
    Result<bool> is_minimized() override { return record("is_minimized", minimized); }
    Result<bool> is_focused() override { return record("is_focused", Result<bool>(false)); }
    Result<void> unminimize() override { return op("unminimize"); }
    Result<void> show() override { return op("show"); }
    Result<void> hide() override { return op("hide"); }
    Result<void> set_focus() override { return op("set_focus"); }
    Result<void> open(std::string_view) override { return {}; }
    void notify(std::string_view, std::string_view) override {}
    void restart() override {}
    // Only logs the code, so a test can go on after an exit and check what follows.
    void exit(int code) override { log.push_back("exit " + std::to_string(code)); }
    Result<std::filesystem::path> app_data_dir() override { return fail("unknown path"); }

  private:
    // Logs the name before answering, so a question that fails still shows in the log.
    Result<bool> record(const char* name, Result<bool> answer) {
        log.emplace_back(name);
        return answer;
    }
    // A failing operation is logged too, which lets a test tell a step that failed from one that
    // was skipped.
    Result<void> op(const char* name) {
        log.emplace_back(name);
        if (fail_ops) return fail("window gone");
        return {};
    }
};

class FakeTrayHost final : public host::TrayHost {
  public:
    bool icon = true;
    Result<void> create_answer{};
    // Stays empty until create_tray succeeds, so it also shows whether a tray was made.
    std::optional<host::TrayDescription> created;
    std::vector<host::WindowListener> listeners;

    bool has_default_window_icon() override { return icon; }
    Result<void> create_tray(host::TrayDescription tray) override {
        if (!create_answer) return create_answer;
        created = std::move(tray);
        return {};
    }
    void listen_main_window(host::WindowListener listener) override {
        listeners.push_back(std::move(listener));
    }
};

using Log = std::vector<std::string>;
// The show path for a window that is not minimised, or whose minimised state can't be read:
// unminimize is left out.
const Log show_sequence{"is_minimized", "show", "set_focus"};

TEST(TrayIconEvent, OnlyReleasedLeftClickActs) {
    struct Case {
        const char* name;
        host::TrayIconEvent event;
        Log expected;
    };
    // The window is visible by default, so a click that acts logs is_visible and hide. The double
    // click, enter, move and leave events also carry the left button and the up state, so only
    // their kind can rule them out.
    const std::vector<Case> cases{
        {"left up on a visible window hides it",
         {Kind::click, Button::left, State::up},
         {"is_visible", "hide"}},
        {"left down", {Kind::click, Button::left, State::down}, {}},
        {"right up", {Kind::click, Button::right, State::up}, {}},
        {"middle up", {Kind::click, Button::middle, State::up}, {}},
        {"double click", {Kind::double_click, Button::left, State::up}, {}},
        {"enter", {Kind::enter, Button::left, State::up}, {}},
        {"move", {Kind::move, Button::left, State::up}, {}},
        {"leave", {Kind::leave, Button::left, State::up}, {}},
    };
    for (const auto& c : cases) {
        ScriptedApp app;
        handle_tray_icon_event(app, c.event);
        EXPECT_EQ(app.log, c.expected) << c.name;
    }
}

TEST(TrayIconEvent, VisibilityDecidesBetweenHideAndShow) {
    struct Case {
        const char* name;
        Result<bool> visible;
        Result<bool> minimized;
        Log expected;
    };
    Log show_after_visibility{"is_visible"};
    show_after_visibility.insert(show_after_visibility.end(), show_sequence.begin(),
                                 show_sequence.end());
    Log unminimized{"is_visible", "is_minimized", "unminimize", "show", "set_focus"};
    // A visible window is never asked whether it is minimised, so the first log has no
    // is_minimized. A failed visibility answer counts as hidden: showing a window that is already
    // visible does less harm than hiding it.
    const std::vector<Case> cases{
        {"visible and minimised still hides", true, true, {"is_visible", "hide"}},
        {"hidden shows and focuses", false, false, show_after_visibility},
        {"hidden and minimised unminimises first", false, true, unminimized},
        {"unreadable visibility shows", fail("no answer"), false, show_after_visibility},
    };
    for (const auto& c : cases) {
        ScriptedApp app;
        app.visible = c.visible;
        app.minimized = c.minimized;
        handle_tray_icon_event(app, {Kind::click, Button::left, State::up});
        EXPECT_EQ(app.log, c.expected) << c.name;
    }
}

TEST(TrayIconEvent, NoWindowDoesNothing) {
    ScriptedApp app;
    // Not even visibility is asked when there is no window.
    app.window = false;
    handle_tray_icon_event(app, {Kind::click, Button::left, State::up});
    EXPECT_TRUE(app.log.empty());
}

TEST(ShowMainWindow, StepsRunWhateverTheEarlierOnesAnswered) {
    struct Case {
        const char* name;
        Result<bool> minimized;
        bool fail_ops;
        Log expected;
    };
    // With fail_ops set, unminimize and show both fail, yet set_focus is still logged: no step
    // returns early.
    const std::vector<Case> cases{
        {"not minimised", false, false, show_sequence},
        {"minimised", true, false, {"is_minimized", "unminimize", "show", "set_focus"}},
        {"minimised state unreadable: no unminimise", fail("x"), false, show_sequence},
        {"failing show and unminimise still focus",
         true,
         true,
         {"is_minimized", "unminimize", "show", "set_focus"}},
    };
    for (const auto& c : cases) {
        ScriptedApp app;
        app.minimized = c.minimized;
        app.fail_ops = c.fail_ops;
        show_main_window(app);
        EXPECT_EQ(app.log, c.expected) << c.name;
    }
    ScriptedApp without;
    without.window = false;
    show_main_window(without);
    EXPECT_TRUE(without.log.empty());
}

TEST(TrayMenuEvent, QuitExitsShowShowsOthersIgnored) {
    struct Case {
        const char* id;
        Log expected;
    };
    // Ids must match exactly. A capital letter or a leading space is enough for the event to be
    // ignored.
    const std::vector<Case> cases{
        {"quit", {"exit 0"}}, {"show", show_sequence}, {"Quit", {}}, {" show", {}}, {"", {}},
        {"hide", {}},
    };
    for (const auto& c : cases) {
        ScriptedApp app;
        handle_tray_menu_event(app, c.id);
        EXPECT_EQ(app.log, c.expected) << "id '" << c.id << "'";
    }
}

TEST(BuildTrayMenu, MenuShowThenQuitWithHandlers) {
    FakeTrayHost host;
    auto built = build_tray_menu(host);
    ASSERT_TRUE(built.has_value());
    EXPECT_TRUE(*built);
    // Stops here if no tray was made, since the lines below read through the optional.
    ASSERT_TRUE(host.created);
    const auto& menu = host.created->menu;
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].id, "show");
    EXPECT_EQ(menu[0].text, "Show Velmora");
    EXPECT_EQ(menu[1].id, "quit");
    EXPECT_EQ(menu[1].text, "Quit Velmora");
    EXPECT_TRUE(menu[0].enabled && menu[1].enabled);
    // The left click belongs to the icon handler, which hides or shows the window, so it must not
    // open the menu.
    EXPECT_FALSE(host.created->menu_on_left_click);

    ScriptedApp app;
    // Calls the handlers stored in the description, as a host would, to show they are wired to the
    // right functions. Both write to one log, so the order is exit, then the click's two entries.
    host.created->on_menu_event(app, "quit");
    host.created->on_icon_event(app, {Kind::click, Button::left, State::up});
    EXPECT_EQ(app.log, (Log{"exit 0", "is_visible", "hide"}));
}

TEST(InstallTray, CloseHidesOnlyWhenTheTrayExists) {
    FakeTrayHost host;
    ScriptedApp app;
    ASSERT_TRUE(install_tray(app, host).has_value());
    ASSERT_EQ(host.listeners.size(), 1u);

    host::WindowEvent other(host::WindowEvent::Kind::other);
    // Events other than a close request must neither stop the window nor touch it.
    host.listeners[0](core::MainThread{}, other);
    EXPECT_FALSE(other.close_prevented());
    EXPECT_TRUE(app.log.empty());

    app.fail_ops = true;  // a failing hide still keeps the window from closing
    host::WindowEvent close(host::WindowEvent::Kind::close_requested);
    host.listeners[0](core::MainThread{}, close);
    EXPECT_TRUE(close.close_prevented());
    EXPECT_EQ(app.log, (Log{"hide"}));

    FakeTrayHost no_icon;
    no_icon.icon = false;
    // A missing icon is not an error: build_tray_menu succeeds with false, and install_tray
    // succeeds without adding a listener. A close request then has nothing to turn it into a hide.
    auto built = build_tray_menu(no_icon);
    ASSERT_TRUE(built.has_value());
    EXPECT_FALSE(*built);
    ASSERT_TRUE(install_tray(app, no_icon).has_value());
    EXPECT_FALSE(no_icon.created);
    EXPECT_TRUE(no_icon.listeners.empty());
}

TEST(InstallTray, TrayErrorIsReturnedAsIs) {
    FakeTrayHost host;
    host.create_answer = fail("indicator refused");
    ScriptedApp app;
    auto installed = install_tray(app, host);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message(), "indicator refused");
    // If a listener were added despite the failure, closing would hide the window with no tray
    // icon to show it again.
    EXPECT_TRUE(host.listeners.empty());
}

}  // namespace
}  // namespace velmora::app
