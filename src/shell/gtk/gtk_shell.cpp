#include "shell/gtk/gtk_shell.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "core/child_process.hpp"
#include "core/handle.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/test_seams.hpp"
#include "db/connection_gate.hpp"
#include "db/database.hpp"
#include "host/paths.hpp"
#include "keyring/secret_store.hpp"
#include "model/qa_mode.hpp"
#include "shell/content_policy.hpp"
#include "shell/gtk/gtk_app_handle.hpp"
#include "shell/gtk/rasteriser.hpp"

namespace velmora::shell::gtk {

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    host::WindowEvent event(host::WindowEvent::Kind::close_requested);
    for (auto& listener : shell.window_listeners) listener(core::MainThread{}, event);
    return event.close_prevented() ? TRUE : FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    shell.window = nullptr;
    shell.view = nullptr;
    request_quit(core::MainThread{}, shell, 0);
}

void create_main_window(ShellState& shell, bool selftest) {
    const host::AppContext& app = shell.options.app_context;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(app.product_name).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), app.width, app.height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    GdkGeometry geometry{};
    geometry.min_width = app.min_width;
    geometry.min_height = app.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (shell.icon) gtk_window_set_icon(GTK_WINDOW(window), shell.icon);

    shell.view = create_web_view(shell, selftest);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &shell);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);
    shell.window = window;
}

void close_main_window(ShellState& shell) {
    if (!shell.window) return;
    GtkWidget* window = shell.window;
    g_signal_handlers_disconnect_by_data(window, &shell);
    shell.window = nullptr;
    shell.view = nullptr;
    gtk_widget_destroy(window);
}

// How long the failure stays on screen when nobody answers it (a start with no one at the
// screen must still end); a test build may shorten it.
constexpr auto startup_failure_wait = std::chrono::minutes(5);

std::chrono::milliseconds startup_failure_bound() {
    if constexpr (core::test_seams_enabled) {
        if (const char* value = std::getenv("VELMORA_TEST_STARTUP_DIALOG_MS")) {
            const long long ms = std::atoll(value);
            if (ms > 0) return std::chrono::milliseconds(ms);
        }
    }
    return startup_failure_wait;
}

// The cause, and what the user can do about it: with a data file there, where it is, so it can
// be moved aside (nothing is deleted); without one (the folder could not be made), where the
// folder should be.
std::string startup_failure_text(const std::string& cause) {
    auto data_dir = host::resolve_app_data_dir();
    if (!data_dir) return cause;
    const auto file = *data_dir / db::database_file_name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return fmt::format(
            "{}\n\nVelmora keeps its data in {}\nMake sure that folder can be created and "
            "written (a file in its place, its permissions or a full disk can prevent it), then "
            "start Velmora again. Nothing has been deleted.",
            cause, data_dir->string());
    }
    return fmt::format(
        "{}\n\nThe data file is {}\nIf it is damaged, move it aside (rename it or move it to "
        "another folder) and start Velmora again; it starts with a new one. Nothing has been "
        "deleted.",
        cause, file.string());
}

struct FailureWait {
    GMainLoop* loop = nullptr;
    bool timed_out = false;
    // Closed by its window's close button, the dialog destroys itself.
    bool destroyed = false;
};

// A user who started the window from a menu never sees standard error: the cause goes on
// screen before the process ends. Closing the dialog or its bound running out ends the wait;
// no nested modal loop is left waiting for an answer that may never come.
void show_startup_failure(ShellState& shell, const std::string& cause) {
    const std::string text = startup_failure_text(cause);
    std::fprintf(stderr, "[startup] %s\n", text.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(shell.window ? GTK_WINDOW(shell.window) : nullptr,
                                               GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", "Velmora could not start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Velmora");
    FailureWait wait;
    wait.loop = g_main_loop_new(nullptr, FALSE);
    // Every way out (the button, the window's close, Escape) ends as a response.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer data) {
                         g_main_loop_quit(static_cast<FailureWait*>(data)->loop);
                     }),
                     &wait);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<FailureWait*>(data)->destroyed = true;
                     }),
                     &wait);
    const auto bound = startup_failure_bound();
    const guint timer = g_timeout_add(
        static_cast<guint>(bound.count()),
        +[](gpointer data) -> gboolean {
            auto& waiting = *static_cast<FailureWait*>(data);
            waiting.timed_out = true;
            g_main_loop_quit(waiting.loop);
            return G_SOURCE_REMOVE;
        },
        &wait);
    gtk_widget_show_all(dialog);
    g_main_loop_run(wait.loop);
    if (!wait.timed_out) g_source_remove(timer);
    if (wait.timed_out) std::fprintf(stderr, "[startup] nobody answered; ending\n");
    if (!wait.destroyed) gtk_widget_destroy(dialog);
    g_main_loop_unref(wait.loop);
}

}  // namespace

void request_quit(core::MainThread, ShellState& shell, int code) {
    if (shell.quit_requested) return;
    shell.quit_requested = true;
    shell.exit_code = code;
    // Quitting never waits for a provider, a Codex child or the keyring's prompt.
    core::http::cancel_all();
    core::cancel_children();
    keyring::cancel_secret_calls();
    if (shell.loop && g_main_loop_is_running(shell.loop)) g_main_loop_quit(shell.loop);
}

void run_page_script(core::MainThread, ShellState& shell, const std::string& script) {
    if (!shell.view) return;
    webkit_web_view_evaluate_javascript(shell.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

int run_gtk_shell(const GtkShellOptions& options) {
    // Runtime tasks may hold the handle until the process ends, so the state is never freed.
    static ShellState* shell = nullptr;
    if (shell) {
        std::fprintf(stderr, "error while running Velmora: the shell is already running\n");
        return 1;
    }
    shell = new ShellState();
    shell->queue.bind_main_thread();
    shell->options = options;
    shell->executable = core::current_executable();
    shell->handle = std::make_unique<GtkAppHandle>(*shell);
    shell->tray_host = std::make_unique<GtkTrayHost>(*shell);
    shell->context = command::Context{shell->handle.get(), options.states, options.runtime};
    // The page's first calls read keys: the keyring's connection is made while the window loads.
    if (!model::is_qa_mode()) {
        options.runtime->spawn_background(keyring::connect_secret_store_ahead);
    }

    g_set_prgname("velmora");
    g_set_application_name(std::string(options.app_context.product_name).c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running Velmora: cannot open the display\n");
        shell->queue.close();
        return 1;
    }
    choose_webkit_rasteriser();
    shell->icon = create_app_icon();
    if (shell->icon) gtk_window_set_default_icon(shell->icon);

    const char* hooks = std::getenv("VELMORA_SHELL_TEST_HOOKS");
    shell->hooks.enabled =
        core::test_seams_enabled && options.automation && hooks && std::strcmp(hooks, "1") == 0;
    const char* inspectable = std::getenv("VELMORA_TEST_INSPECTABLE");
    shell->hooks.inspectable = core::test_seams_enabled && options.automation && inspectable &&
                               std::strcmp(inspectable, "1") == 0;
    shell->facilities = make_window_facilities(*shell);
    shell->router =
        std::make_unique<PageRouter>(*shell->facilities, options.app_context, options.runtime);
    if (auto data_dir = host::resolve_app_data_dir()) {
        std::error_code error;
        std::filesystem::create_directories(*data_dir / "webview", error);
        if (!error) shell->data_dir = *data_dir;
    }

    const char* selftest = std::getenv("VELMORA_BRIDGE_SELFTEST");
    create_main_window(*shell,
                       core::test_seams_enabled && selftest && std::strcmp(selftest, "1") == 0);

    // The page loads and the window maps while the back end is set up: the page's calls are
    // handled by the loop below, which runs once the setup is done.
    shell->loop = g_main_loop_new(nullptr, FALSE);
    webkit_web_view_load_uri(shell->view, std::string(app_start_url).c_str());
    gtk_widget_show_all(shell->window);
    gtk_window_present(GTK_WINDOW(shell->window));

    if (options.setup) {
        auto ready = options.setup(*shell->handle, *shell->tray_host);
        if (!ready) {
            const std::string message = app::setup_failure_message(ready.error());
            std::fprintf(stderr, "%s\n", message.c_str());
            // The failure's dialog stands alone: the page behind it must not call a back end
            // that is not there.
            close_main_window(*shell);
            show_startup_failure(*shell, ready.error().message());
            shell->queue.close();
            return 101;
        }
    }

    if (!shell->quit_requested && shell->window) g_main_loop_run(shell->loop);
    shell->queue.close();
    // A clean quit leaves the database without its log once the last connection closes.
    db::close_idle_connection();
    return shell->exit_code;
}

}  // namespace velmora::shell::gtk
