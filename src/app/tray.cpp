/*
 * Puts an icon with a two-entry menu in the tray and lets the main window hide instead of close.
 * Menu and icon events reach two handlers, which exit the app or show and hide its window. The
 * close hook is added only once the tray exists, as the tray is the way back to a hidden window.
 */
#include "app/tray.hpp"

#include <utility>

namespace velmora::app {

using host::TrayIconEvent;

Result<bool> build_tray_menu(host::TrayHost& host) {
    if (!host.has_default_window_icon()) return false;

    host::TrayMenuItem quit{std::string(tray_quit_id), "Quit Velmora", true};
    host::TrayMenuItem show{std::string(tray_show_id), "Show Velmora", true};
    host::TrayDescription tray;
    tray.menu = {std::move(show), std::move(quit)};
    tray.menu_on_left_click = false;
    tray.on_menu_event = &handle_tray_menu_event;
    tray.on_icon_event = &handle_tray_icon_event;

    auto created = host.create_tray(std::move(tray));
    if (!created) return fail(created.error());
    return true;
}

Result<void> install_tray(host::AppHandle& app, host::TrayHost& host) {
    auto tray = build_tray_menu(host);
    if (!tray) return fail(tray.error());
    if (*tray && app.has_main_window()) {
        // The listener keeps a reference, so `app` must outlive it.
        host.listen_main_window([&app](core::MainThread, host::WindowEvent& event) {
            hide_main_window_on_close(app, event);
        });
    }
    return {};
}

void handle_tray_menu_event(host::AppHandle& app, std::string_view item_id) {
    if (item_id == tray_quit_id) {
        app.exit(0);
    } else if (item_id == tray_show_id) {
        show_main_window(app);
    }
}

void handle_tray_icon_event(host::AppHandle& app, const host::TrayIconEvent& event) {
    // Only the release counts, so the press and release of one click toggle the window once.
    if (event.kind != host::TrayIconEvent::Kind::click ||
        event.button != host::TrayIconEvent::Button::left ||
        event.state != host::TrayIconEvent::ButtonState::up) {
        return;
    }
    if (!app.has_main_window()) return;
    auto visible = app.is_visible();
    // A failed visibility query counts as hidden, so the click shows the window.
    if (visible && *visible) {
        (void)app.hide();
        return;
    }
    show_main_window(app);
}

void show_main_window(host::AppHandle& app) {
    if (!app.has_main_window()) return;
    auto minimized = app.is_minimized();
    if (minimized && *minimized) (void)app.unminimize();
    (void)app.show();
    (void)app.set_focus();
}

void hide_main_window_on_close(host::AppHandle& app, host::WindowEvent& event) {
    if (event.kind() != host::WindowEvent::Kind::close_requested) return;
    event.prevent_close();
    (void)app.hide();
}

}  // namespace velmora::app
