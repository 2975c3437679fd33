#include "shell/gtk/gtk_app_handle.hpp"

#include <libnotify/notify.h>
#include <spawn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/identity.hpp"
#include "host/paths.hpp"
#include "shell/bridge_protocol.hpp"

extern char** environ;

namespace velmora::shell::gtk {

namespace {

constexpr std::string_view no_window = "window not found";

std::string take_error(GError* error, std::string_view fallback) {
    if (!error) return std::string(fallback);
    std::string message = error->message ? error->message : std::string(fallback);
    g_error_free(error);
    return message;
}

bool is_url(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "file://"}) {
        if (target.size() >= scheme.size() &&
            g_ascii_strncasecmp(target.data(), scheme.data(), scheme.size()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

template <class R>
R GtkAppHandle::on_window(std::move_only_function<R(GtkWindow*)> fn) {
    ShellState& shell = m_shell;
    return shell.queue.call<R>(
        [&shell, fn = std::move(fn)]() mutable -> R {
            if (!shell.window) return fail(std::string(no_window));
            return fn(GTK_WINDOW(shell.window));
        },
        fail(std::string(no_window)));
}

void GtkAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    auto script = event_script(event, payload);
    ShellState& shell = m_shell;
    shell.queue.post([&shell, script = std::move(script)] { run_page_script(shell, script); });
}

bool GtkAppHandle::has_main_window() {
    ShellState& shell = m_shell;
    return shell.queue.call<bool>([&shell] { return shell.window != nullptr; }, false);
}

Result<bool> GtkAppHandle::is_visible() {
    return on_window<Result<bool>>([](GtkWindow* window) -> Result<bool> {
        return gtk_widget_get_visible(GTK_WIDGET(window));
    });
}

Result<bool> GtkAppHandle::is_minimized() {
    return on_window<Result<bool>>([](GtkWindow* window) -> Result<bool> {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        if (!gdk_window) return false;
        return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

Result<bool> GtkAppHandle::is_focused() {
    return on_window<Result<bool>>(
        [](GtkWindow* window) -> Result<bool> { return gtk_window_is_active(window) != FALSE; });
}

Result<void> GtkAppHandle::unminimize() {
    return on_window<Result<void>>([](GtkWindow* window) -> Result<void> {
        gtk_window_deiconify(window);
        return {};
    });
}

Result<void> GtkAppHandle::show() {
    return on_window<Result<void>>([](GtkWindow* window) -> Result<void> {
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_present(window);
        return {};
    });
}

Result<void> GtkAppHandle::hide() {
    return on_window<Result<void>>([](GtkWindow* window) -> Result<void> {
        gtk_widget_hide(GTK_WIDGET(window));
        return {};
    });
}

Result<void> GtkAppHandle::set_focus() {
    return on_window<Result<void>>([](GtkWindow* window) -> Result<void> {
        gtk_window_present(window);
        return {};
    });
}

Result<void> GtkAppHandle::open(std::string_view target) {
    std::string uri;
    if (is_url(target)) {
        uri = std::string(target);
    } else {
        std::string path(target);
        g_autofree gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
        GError* error = nullptr;
        g_autofree gchar* file_uri = g_filename_to_uri(absolute, nullptr, &error);
        if (!file_uri) return fail(take_error(error, "invalid path"));
        uri = file_uri;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return fail(take_error(error, "failed to open"));
    }
    return {};
}

void GtkAppHandle::notify(std::string_view title, std::string_view body) {
    // The summary is plain text; the body may be read as markup by the daemon.
    std::string summary(title);
    g_autofree gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    std::string markup = escaped ? escaped : "";
    m_shell.queue.post([summary = std::move(summary), markup = std::move(markup)] {
        static bool initialised = notify_init(std::string(host::product_name).c_str());
        if (!initialised) return;
        NotifyNotification* note =
            notify_notification_new(summary.c_str(), markup.c_str(), nullptr);
        GError* error = nullptr;
        if (!notify_notification_show(note, &error) && error) g_error_free(error);
        g_object_unref(note);
    });
}

void GtkAppHandle::restart() {
    ShellState& shell = m_shell;
    std::vector<std::string> args = shell.options.argv;
    if (args.empty()) args.push_back(shell.executable.string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int rc = posix_spawn(&child, shell.executable.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        std::fprintf(stderr, "WARNING: restart failed: %s\n", std::strerror(rc));
    }
    exit(0);
}

void GtkAppHandle::exit(int code) {
    ShellState& shell = m_shell;
    if (shell.queue.on_main_thread()) {
        request_quit(shell, code);
    } else {
        shell.queue.post([&shell, code] { request_quit(shell, code); });
    }
}

Result<std::filesystem::path> GtkAppHandle::app_data_dir() {
    return host::resolve_app_data_dir();
}

}  // namespace velmora::shell::gtk
