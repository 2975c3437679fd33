#include "shell/gtk/gtk_app_handle.hpp"

#include <libnotify/notify.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "app/single_instance.hpp"
#include "core/handle.hpp"
#include "core/process.hpp"
#include "core/quiesce.hpp"
#include "core/text.hpp"
#include "host/paths.hpp"
#include "shell/bridge_protocol.hpp"

namespace velmora::shell::gtk {

namespace {

constexpr std::string_view no_window = "window not found";

bool is_url(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "file://"}) {
        if (text::starts_with_ignoring_ascii_case(target, scheme)) return true;
    }
    return false;
}

// Winds the back end down (no new command, transfers and children cancelled, a bounded wait
// for the writes and tasks in flight), then starts the new instance and ends this one at once,
// rather than through the main loop, which may be busy or gone. Returns only when the new
// instance could not be started.
void replace_process(ShellState& shell) {
    if (shell.options.runtime) core::quiesce(*shell.options.runtime);
    // The new instance must find the data folder free.
    app::release_data_folder();
    auto child = core::spawn_process(shell.executable, shell.options.argv);
    if (!child) {
        app::reclaim_data_folder();
        std::fprintf(stderr, "WARNING: restart failed: %s\n", child.error().message().c_str());
        std::fflush(stderr);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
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
    ShellState& shell = m_shell;
    shell.queue.post([&shell, event = std::string(event), payload] {
        if (shell.router) shell.router->deliver_event(core::MainThread{}, event, "", payload);
    });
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
        core::GCharPtr absolute(g_canonicalize_filename(path.c_str(), nullptr));
        core::GErrorPtr error;
        core::GCharPtr file_uri(g_filename_to_uri(absolute.get(), nullptr, error.out()));
        if (!file_uri) return fail(core::message_of(error, "invalid path"));
        uri = file_uri.get();
    }
    core::GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
        return fail(core::message_of(error, "failed to open"));
    }
    return {};
}

void GtkAppHandle::notify(std::string_view title, std::string_view body) {
    // The summary is plain text; the body may be read as markup by the daemon.
    std::string summary(title);
    std::string markup = core::to_string(
        core::GCharPtr(g_markup_escape_text(body.data(), static_cast<gssize>(body.size()))));
    std::string app_name(m_shell.options.app_context.product_name);
    m_shell.queue.post(
        [summary = std::move(summary), markup = std::move(markup), app_name = std::move(app_name)] {
            static bool initialised = notify_init(app_name.c_str());
            if (!initialised) return;
            core::GObjectPtr<NotifyNotification> note(
                notify_notification_new(summary.c_str(), markup.c_str(), nullptr));
            // Without a notification daemon this fails; there is nobody to tell.
            core::GErrorPtr error;
            (void)notify_notification_show(note.get(), error.out());
        });
}

void GtkAppHandle::restart() {
    ShellState& shell = m_shell;
    // The main loop must keep running while the back end winds down: work in flight may need
    // it (a window query, a sync command's answer). From there the wait goes to a thread.
    if (shell.queue.on_main_thread()) {
        try {
            std::thread([&shell] { replace_process(shell); }).detach();
            return;
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "WARNING: restart failed: %s\n", error.what());
            std::fflush(stderr);
            return;
        }
    }
    replace_process(shell);
}

void GtkAppHandle::exit(int code) {
    ShellState& shell = m_shell;
    if (shell.queue.on_main_thread()) {
        request_quit(core::MainThread{}, shell, code);
    } else {
        shell.queue.post([&shell, code] { request_quit(core::MainThread{}, shell, code); });
    }
}

Result<std::filesystem::path> GtkAppHandle::app_data_dir() {
    return host::resolve_app_data_dir();
}

}  // namespace velmora::shell::gtk
