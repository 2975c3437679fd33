#pragma once

#include <functional>

#include "app/state_registry.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::app {

struct TrayHooks {
    // true when a tray icon was created, false when there is no icon to show.
    std::function<Result<bool>()> build_tray_menu;
    // Turns a close request of the window "main" into hiding it.
    std::function<void()> hide_main_window_on_close;
};

// The setup hook: creates or migrates the database, registers AppState, builds the tray and,
// only when the tray exists, makes closing the window hide it.
Result<void> setup_app(shell::AppHandle& app, StateRegistry& states, const TrayHooks& tray);

// The text start-up ends with when the setup hook fails.
std::string setup_failure_message(std::string_view error);

}  // namespace velmora::app
