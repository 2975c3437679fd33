#include "shell/gtk/gtk_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/setup.hpp"
#include "core/handle.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/content_type.hpp"
#include "shell/gtk/gtk_app_handle.hpp"
#include "shell/gtk/placeholder_page.hpp"

namespace velmora::shell::gtk {

namespace {

using UserScriptPtr = core::Handle<WebKitUserScript*, &webkit_user_script_unref>;
using ApplicationInfoPtr = core::Handle<WebKitApplicationInfo*, &webkit_application_info_unref>;

constexpr const char* scheme = "velmora";
constexpr const char* start_url = "velmora://localhost/index.html";
constexpr std::string_view scheme_origin = "velmora://localhost/";
constexpr const char* selftest_handler = "velmoraSelftest";

constexpr const char* selftest_script = R"js((async function () {
  const bridge = window.__VELMORA__;
  const outcome = async (cmd) => {
    try { return cmd + ' => ' + JSON.stringify(await bridge.invoke(cmd, {})); }
    catch (reason) {
      return cmd + ' => ' + (typeof reason === 'string' ? reason : '(not a string) ' + String(reason));
    }
  };
  const line = (await outcome('get_app_version')) + '; ' + (await outcome('nope'));
  window.webkit.messageHandlers.velmoraSelftest.postMessage(line);
})();
)js";

std::string value_to_json(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    return core::to_string(core::GCharPtr(jsc_value_to_json(value, 0)));
}

bool page_is_ours(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(scheme_origin);
}

// Callable from any thread; the page that asked may be gone by then.
void answer_call(ShellState& shell, std::uint64_t generation, std::uint64_t id,
                 const host::Answer& answer) {
    auto script = answer_script(id, answer);
    shell.queue.post([&shell, generation, script = std::move(script)] {
        if (shell.page_generation == generation) run_page_script(shell, script);
    });
}

void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (!shell.view || !page_is_ours(shell.view)) return;
    auto message = parse_bridge_message(value_to_json(result));
    if (!message.request) {
        if (message.id) {
            answer_call(shell, shell.page_generation, *message.id,
                        host::error_answer(message.error));
        }
        return;
    }
    auto& request = *message.request;
    auto generation = shell.page_generation;
    host::Call call;
    call.name = request.cmd;
    call.payload = std::move(request.args);
    call.resolve = [&shell, id = request.id, generation](host::Answer answer) {
        answer_call(shell, generation, id, answer);
    };
    if (!dispatch::dispatch_command(call, shell.context)) {
        call.resolve(host::error_answer(dispatch::not_found_message(call.name)));
    }
}

void on_selftest_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    const std::string text = core::to_string(core::GCharPtr(jsc_value_to_string(value)));
    std::fprintf(stderr, "[bridge-selftest] %s\n", text.c_str());
    std::fflush(stderr);
}

// Answers with bytes that outlive the request (static text or the embedded files).
void finish_with(WebKitURISchemeRequest* request, int status, const char* reason,
                 std::string_view content_type, std::string_view body) {
    core::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        body.data(), static_cast<gssize>(body.size()), nullptr));
    core::GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_not_found(WebKitURISchemeRequest* request) {
    finish_with(request, 404, "Not Found", "text/plain", "Not Found");
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    if (!uri || !std::string_view(uri).starts_with(scheme_origin) || !raw_path) {
        finish_not_found(request);
        return;
    }
    std::string_view path = raw_path;
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    for (const auto& file : placeholder_files()) {
        if (file.name != path) continue;
        finish_with(request, 200, "OK", content_type_for(file.name), file.contents);
        return;
    }
    finish_not_found(request);
}

// The window shows only our own pages: navigations to any other scheme are dropped, and no
// new windows are opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    const char* uri = target ? webkit_uri_request_get_uri(target) : nullptr;
    std::string_view text = uri ? uri : "";
    if (text.starts_with("velmora:") || text == "about:blank") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<ShellState*>(data)->page_generation;
}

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

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<ShellState*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const host::AppContext& app = static_cast<ShellState*>(data)->options.app_context;
    ApplicationInfoPtr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), std::string(app.product_name).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(app.version).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info.get(), major, minor, micro);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (shell.options.automation) request_quit(shell, 0);
}

WebKitWebView* create_view(ShellState& shell, bool selftest) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme, on_scheme_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), scheme);
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }

    core::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    std::string bridge(bridge_script());
    UserScriptPtr script(
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
    std::string signal = "script-message-received::" + std::string(bridge_handler_name);
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_bridge_message), &shell);
    webkit_user_content_manager_register_script_message_handler(
        content.get(), std::string(bridge_handler_name).c_str());
    if (selftest) {
        UserScriptPtr test(
            webkit_user_script_new(selftest_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));
        webkit_user_content_manager_add_script(content.get(), test.get());
        std::string test_signal = std::string("script-message-received::") + selftest_handler;
        g_signal_connect(content.get(), test_signal.c_str(), G_CALLBACK(on_selftest_message),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler(content.get(),
                                                                    selftest_handler);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(),
        "is-controlled-by-automation", shell.options.automation ? TRUE : FALSE, nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
    return view;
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

    shell.view = create_view(shell, selftest);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &shell);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);
    shell.window = window;
}

}  // namespace

void request_quit(ShellState& shell, int code) {
    if (shell.quit_requested) return;
    shell.quit_requested = true;
    shell.exit_code = code;
    // Quitting never waits for a provider.
    core::http::cancel_all();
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
    shell->icon = create_app_icon();
    if (shell->icon) gtk_window_set_default_icon(shell->icon);

    const char* selftest = std::getenv("VELMORA_BRIDGE_SELFTEST");
    create_main_window(*shell, selftest && std::strcmp(selftest, "1") == 0);

    if (options.setup) {
        auto ready = options.setup(*shell->handle, *shell->tray_host);
        if (!ready) {
            std::fprintf(stderr, "%s\n", app::setup_failure_message(ready.error()).c_str());
            shell->queue.close();
            return 101;
        }
    }

    shell->loop = g_main_loop_new(nullptr, FALSE);
    if (!shell->quit_requested && shell->window) {
        webkit_web_view_load_uri(shell->view, start_url);
        gtk_widget_show_all(shell->window);
        gtk_window_present(GTK_WINDOW(shell->window));
        g_main_loop_run(shell->loop);
    }
    shell->queue.close();
    return shell->exit_code;
}

}  // namespace velmora::shell::gtk
