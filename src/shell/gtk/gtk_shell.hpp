#pragma once

// Entry of the desktop shell:
//
//     int velmora::shell::gtk::run_gtk_shell(const GtkShellOptions& options);
//
// The shell is built as a module of its own (`gtk_shell_module_name`), carried compressed inside
// the executable, so only a process that shows the window loads GTK and WebKit;
// shell::run_window_shell loads it and calls `run_gtk_shell` through `gtk_shell_entry_name`. The module takes every other symbol
// from the executable, so both share one copy of the back end. Call it once, on the process's main
// thread. It creates the window "main" with its web view, calls `options.setup` (on the main
// thread, before any command is delivered), shows the window and runs the main loop until the
// application exits; the answer is the process's exit code. A failing setup prints "Failed to setup
// app: error encountered during setup hook: <error>" to stderr and answers 101 without showing the
// window. Calls of the page go to `dispatch::dispatch_command` with a Context made of the shell's
// AppHandle, `states` and `runtime`. The AppHandle stays valid until the process ends, so runtime
// tasks may outlive the main loop; after the loop has ended, its window operations answer errors
// and its events are dropped.
//
// Environment: VELMORA_BRIDGE_SELFTEST=1 makes the page call `get_app_version` and a command
// that does not exist, and the shell print the outcomes as one "[bridge-selftest] ..." line.

#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "host/app_handle.hpp"
#include "host/context.hpp"
#include "host/state_registry.hpp"
#include "host/tray_host.hpp"

namespace velmora::shell::gtk {

struct GtkShellOptions {
#ifdef VELMORA_UPDATE_TEST_LAYOUT
    // Only in the update test's second program: this record laid out differently from every
    // other build's, as a release that changes what both halves share would.
    std::string layout_probe = "next";
#endif
    // The application context built at start-up: the window's title and sizes come from it.
    host::AppContext app_context;
    // The process's arguments, argv[0] first; `restart` starts the program again with them.
    std::vector<std::string> argv;
    // Lets WebKitWebDriver drive the window (the `--automation` flag).
    bool automation = false;
    // The setup hook. The tray host builds the tray icon; see app::install_tray.
    std::function<Result<void>(host::AppHandle&, host::TrayHost&)> setup;
    const host::StateRegistry* states = nullptr;
    core::Runtime* runtime = nullptr;
};

int run_gtk_shell(const GtkShellOptions& options);

inline constexpr const char* gtk_shell_module_name = "velmora_gtk.so";
inline constexpr const char* gtk_shell_entry_name = "velmora_gtk_shell_main";
// The type of the entry; it calls run_gtk_shell.
using GtkShellEntry = int (*)(const GtkShellOptions& options);

}  // namespace velmora::shell::gtk
