#include "shell/gtk/gtk_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/setup.hpp"
#include "core/child_process.hpp"
#include "core/handle.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/test_seams.hpp"
#include "host/paths.hpp"
#include "shell/content_policy.hpp"
#include "shell/gtk/gtk_app_handle.hpp"
#include "shell/gtk/rasteriser.hpp"

namespace velmora::shell::gtk {

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    host::WindowEvent event(host::WindowEvent::Kind::close_requested);
    for (auto& listener : shell.window_listeners) listener(event);
    return event.close_prevented() ? TRUE : FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    shell.window = nullptr;
    shell.view = nullptr;
    request_quit(shell, 0);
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

// A user who started the window from a menu never sees standard error: the cause goes on
// screen before the process ends.
void show_startup_failure(ShellState& shell, const std::string& cause) {
    GtkWidget* dialog = gtk_message_dialog_new(
        shell.window ? GTK_WINDOW(shell.window) : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
        GTK_BUTTONS_CLOSE, "%s", "Velmora could not start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", cause.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Velmora");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace

void request_quit(ShellState& shell, int code) {
    if (shell.quit_requested) return;
    shell.quit_requested = true;
    shell.exit_code = code;
    // Quitting never waits for a provider or a Codex child.
    core::http::cancel_all();
    core::cancel_children();
    if (shell.loop && g_main_loop_is_running(shell.loop)) g_main_loop_quit(shell.loop);
}

void run_page_script(ShellState& shell, const std::string& script) {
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
    shell->context = host::Context{shell->handle.get(), options.states, options.runtime};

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

    if (options.setup) {
        auto ready = options.setup(*shell->handle, *shell->tray_host);
        if (!ready) {
            const std::string message = app::setup_failure_message(ready.error());
            std::fprintf(stderr, "%s\n", message.c_str());
            show_startup_failure(*shell, ready.error());
            shell->queue.close();
            return 101;
        }
    }

    shell->loop = g_main_loop_new(nullptr, FALSE);
    if (!shell->quit_requested && shell->window) {
        webkit_web_view_load_uri(shell->view, std::string(app_start_url).c_str());
        gtk_widget_show_all(shell->window);
        gtk_window_present(GTK_WINDOW(shell->window));
        g_main_loop_run(shell->loop);
    }
    shell->queue.close();
    return shell->exit_code;
}

}  // namespace velmora::shell::gtk
