#pragma once

// The tray icon's menu and the window's close-to-tray behaviour.

#include <string_view>

#include "core/result.hpp"
#include "host/app_handle.hpp"
#include "host/tray_host.hpp"

namespace velmora::app {

inline constexpr std::string_view tray_show_id = "show";
inline constexpr std::string_view tray_quit_id = "quit";

// true when the tray icon was created, false when there is no default window icon.
Result<bool> build_tray_menu(host::TrayHost& host);

// Builds the tray and, when it exists, turns a close of the window "main" into hiding it.
// These are the tray steps of the setup hook.
Result<void> install_tray(host::AppHandle& app, host::TrayHost& host);

void handle_tray_menu_event(host::AppHandle& app, std::string_view item_id);
void handle_tray_icon_event(host::AppHandle& app, const host::TrayIconEvent& event);
void show_main_window(host::AppHandle& app);
void hide_main_window_on_close(host::AppHandle& app, host::WindowEvent& event);

}  // namespace velmora::app
