#pragma once

// The GTK shell's state, shared by its parts.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/thread_contract.hpp"
#include "dispatch/dispatch.hpp"
#include "host/tray_host.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/page_router.hpp"

namespace velmora::shell::gtk {

class GtkAppHandle;
class GtkTrayHost;

// Answers the automation tests give in place of a person (the `--automation` flag with
// VELMORA_SHELL_TEST_HOOKS=1): native dialogs cannot be driven through WebDriver.
struct TestHooks {
    bool enabled = false;
    // The next "open" dialog's answer (null, one path or a list), instead of the dialog.
    std::optional<nlohmann::json> open_answer;
    // The next save dialog's answer: a path, or empty for cancel.
    std::optional<std::string> save_answer;
    // Addresses the system opener was asked to open; nothing is launched.
    std::vector<std::string> opened;
    // The page is open to the engine's remote inspector (VELMORA_TEST_INSPECTABLE=1), which the
    // memory benchmark asks for a full collection of the page's script heap.
    bool inspectable = false;
};

// Everything the shell owns. It lives until the process ends (runtime tasks keep pointers to
// the handle); its GTK members are touched only on the main thread (`core::MainThread`).
struct ShellState {
    MainQueue queue;
    GtkShellOptions options;
    std::filesystem::path executable;
    command::Context context;
    std::unique_ptr<GtkAppHandle> handle;
    std::unique_ptr<GtkTrayHost> tray_host;

    GMainLoop* loop = nullptr;
    bool quit_requested = false;
    int exit_code = 0;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GdkPixbuf* icon = nullptr;
    // Bumped when a new page commits: answers to calls of an earlier page are dropped.
    std::uint64_t page_generation = 0;

    // The shell's own calls of the page; its window side is `facilities`.
    std::unique_ptr<WindowFacilities> facilities;
    std::unique_ptr<PageRouter> router;
    TestHooks hooks;
    // Where the webview keeps the page's storage (under the data directory).
    std::filesystem::path data_dir;

    std::vector<host::WindowListener> window_listeners;
    std::optional<host::TrayDescription> tray;
    GObject* indicator = nullptr;
};

// Ends the main loop with `code`; before the loop runs, it is never entered.
void request_quit(core::MainThread, ShellState& shell, int code);
// Runs a script in the page of the main view.
void run_page_script(core::MainThread, ShellState& shell, const std::string& script);
// Calls the page's callback with a value's JSON text.
void call_page_callback(core::MainThread, ShellState& shell, std::uint64_t callback,
                        const std::string& json_text);

// The default window icon, drawn once: 32 x 32 RGBA.
GdkPixbuf* create_app_icon();

// The main view with its schemes, policies and facilities (web_view.cpp).
WebKitWebView* create_web_view(ShellState& shell, bool selftest);
// The window side of the page's shell calls (page_facilities.cpp).
std::unique_ptr<WindowFacilities> make_window_facilities(ShellState& shell);
// Reports files dropped on the view to the page as "drag-*" events (page_facilities.cpp).
void connect_drops(ShellState& shell, WebKitWebView* view);
void report_drop(ShellState& shell, const std::vector<std::string>& paths, double x, double y);
// Saves downloads through a save dialog and reports "download-outcome" (page_facilities.cpp).
void connect_downloads(ShellState& shell, WebKitWebContext* context);
// Handles a posted message of the tests' hook handler (page_facilities.cpp).
void on_test_hook(ShellState& shell, const nlohmann::json& message);

}  // namespace velmora::shell::gtk
