#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/dispatch.hpp"
#include "host/tray_host.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_queue.hpp"

namespace velmora::shell::gtk {

class GtkAppHandle;
class GtkTrayHost;

// Everything the shell owns. It lives until the process ends (runtime tasks keep pointers to
// the handle); its GTK members are touched only on the main thread.
struct ShellState {
    MainQueue queue;
    GtkShellOptions options;
    std::filesystem::path executable;
    host::Context context;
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

    std::vector<std::function<void(host::WindowEvent&)>> window_listeners;
    std::optional<host::TrayDescription> tray;
    GObject* indicator = nullptr;
};

// Ends the main loop with `code` (main thread only); before the loop runs, it is never entered.
void request_quit(ShellState& shell, int code);
// Runs a script in the page of the main view (main thread only).
void run_page_script(ShellState& shell, const std::string& script);

// The default window icon, drawn once: 32 x 32 RGBA.
GdkPixbuf* create_app_icon();

}  // namespace velmora::shell::gtk
