#pragma once

// The start-up work run before any call is served.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "host/app_handle.hpp"
#include "host/state_registry.hpp"
#include "host/tray_host.hpp"

namespace velmora::app {

// The setup hook: creates or migrates the database, registers AppState, then builds the tray
// (when the shell has one) and, only when the tray exists, makes closing the window hide it.
Result<void> setup_app(host::AppHandle& app, host::StateRegistry& states, host::TrayHost* tray);

// The text start-up ends with when the setup hook fails.
std::string setup_failure_message(const Error& error);

}  // namespace velmora::app
