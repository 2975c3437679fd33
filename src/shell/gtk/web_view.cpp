// The main view: the app scheme serving the embedded web build, the "asset" scheme, the page
// bridge, what the page may navigate to, and the permissions and settings the pages rely on.

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/handle.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "host/call.hpp"
#include "shell/access_rules.hpp"
#include "shell/asset_scope.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/content_policy.hpp"
#include "shell/content_type.hpp"
#include "shell/gtk/shell_state.hpp"
#include "shell/web_files.hpp"

namespace velmora::shell::gtk {

namespace {

using UserScriptPtr = core::Handle<WebKitUserScript*, &webkit_user_script_unref>;
using HeadersPtr = core::Handle<SoupMessageHeaders*, &soup_message_headers_unref>;
using WebsitePoliciesPtr = core::GObjectPtr<WebKitWebsitePolicies>;

// The name is also spelled out in the script below, as `messageHandlers.velmoraSelftest`; change
// both together.
constexpr const char* selftest_handler = "velmoraSelftest";
constexpr const char* test_hook_handler = "velmoraTest";

// Makes two calls one after the other and posts a single line such as `get_app_version => "1.2.3";
// nope => reason`. A rejection that is not a string is marked as such, because the page expects
// reasons to be strings.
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

// The address is null until the view has loaded something, which counts as not ours. The bridge,
// the permissions and the opening of web links all depend on this test.
bool page_is_ours(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(app_origin);
}

// The JSON text is newly allocated by JSC and owned by the GCharPtr; indent 0 keeps it on one
// line.
std::string value_to_json(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    return core::to_string(core::GCharPtr(jsc_value_to_json(value, 0)));
}

using VariantPtr = core::Handle<GVariant*, &g_variant_unref>;

// Returns a floating reference, which the builder it is added to takes over. With an explicit
// length the check also fails on an embedded NUL, so text that passes reaches GVariant whole
// through c_str().
GVariant* utf8_string(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return g_variant_new_string(text.c_str());
    }
    return g_variant_new_string(text::to_valid_utf8(text).c_str());
}

// The arguments of `answer_function`. A string value must be UTF-8; invalid bytes are replaced.
VariantPtr answer_arguments(std::uint64_t id, const host::Answer& answer) {
    // The dictionary's keys become the argument names of the script function, so "id", "ok" and
    // "text" must match the names that `answer_function` uses.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Ids are the page's own counters, far below 2^53, so a JS number holds them exactly.
    g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
    // A JS function's arguments take numbers and strings; a boolean argument is refused.
    g_variant_builder_add(&builder, "{sv}", "ok", g_variant_new_int32(answer.ok ? 1 : 0));
    g_variant_builder_add(&builder, "{sv}", "text", utf8_string(answer.body));
    // The finished variant is floating; ref_sink turns that into a real reference, which
    // VariantPtr releases.
    return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

// The page that asked may be gone by then.
VELMORA_ANY_THREAD void answer_call(ShellState& shell, std::uint64_t generation, std::uint64_t id,
                                    host::Answer answer) {
    // Calls may be resolved on any thread, but the view belongs to the main thread, so the work is
    // queued. The reference to the shell stays valid because the shell lives until the process
    // ends.
    shell.queue.post([&shell, generation, id, answer = std::move(answer)] {
        // Compared when the task runs, not when it is posted, since a page may commit in between.
        // A call made at generation 3 and answered at generation 4 is dropped; otherwise its id
        // could settle a call of the new page that counted up to the same number.
        if (shell.page_generation != generation || !shell.view) return;
        auto arguments = answer_arguments(id, answer);
        // Nothing waits for the call's outcome: a page that navigated away drops its answers.
        webkit_web_view_call_async_javascript_function(
            shell.view, answer_function.data(), static_cast<gssize>(answer_function.size()),
            arguments.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

// Takes a page's call through parsing, then either to the router for plugin keys or through the
// path check to command dispatch. Each refusal that has a call id is answered, so the page's
// promise does not stay pending.
void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (!shell.view || !page_is_ours(shell.view)) return;
    auto message = parse_bridge_message(value_to_json(result));
    // Taken while the asking page is still current; reading it at answer time would match
    // whichever page is loaded by then.
    auto generation = shell.page_generation;
    if (!message.request) {
        // A malformed message can still carry a readable id, and then the page gets the error.
        // Without an id there is no call to settle.
        if (message.id) {
            answer_call(shell, generation, *message.id, host::error_answer(message.error));
        }
        return;
    }
    auto& request = *message.request;
    // Holds copies of the id and the generation, because the parsed message is gone once this
    // handler returns and the answer may come later.
    host::Resolver resolve = [&shell, id = request.id, generation](host::Answer answer) {
        answer_call(shell, generation, id, std::move(answer));
    };
    // Plugin keys are the shell's own calls. They must be admitted for the main window before the
    // router sees them, and they never reach command dispatch.
    if (is_plugin_key(request.cmd)) {
        auto admitted = admit_call(request.cmd, host::main_window_label, true);
        if (!admitted) return resolve(host::error_answer(admitted.error()));
        shell.router->route(core::MainThread{}, request.cmd, request.args, std::move(resolve));
        return;
    }
    // Paths in the arguments are checked against those the router has handed out. This has to come
    // before the arguments are moved into the call below.
    if (auto handed = check_file_paths(request.cmd, request.args, shell.router->handed_paths());
        !handed) {
        return resolve(host::error_answer(handed.error()));
    }
    host::Call call;
    call.name = request.cmd;
    call.payload = std::move(request.args);
    call.resolve = std::move(resolve);
    // False means that no command has this name. The resolver is then used here, so dispatch must
    // leave it in the call whenever it returns false.
    if (!dispatch::dispatch_command(call, shell.context)) {
        call.resolve(host::error_answer(dispatch::not_found_message(call.name)));
    }
}

// Reads the value as a plain string; the JSON form would add quotes and escapes to the printed
// line.
void on_selftest_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    const std::string text = core::to_string(core::GCharPtr(jsc_value_to_string(value)));
    std::fprintf(stderr, "[bridge-selftest] %s\n", text.c_str());
    std::fflush(stderr);
}

// Messages that do not parse, or that are not JSON objects, are dropped without a reply.
void on_test_hook_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                          gpointer data) {
    auto parsed = json::parse_bounded(value_to_json(result));
    if (parsed && parsed->is_object()) on_test_hook(*static_cast<ShellState*>(data), *parsed);
}

// Completes a scheme request with an in-memory body. `page` adds the content security policy,
// which the app scheme sends even with its 404 answers and the asset scheme does not send.
void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                 std::string body, bool page) {
    const auto size = body.size();
    // g_malloc(0) returns null, so an empty body still gets one byte; the stream's length stays 0.
    auto* bytes = static_cast<char*>(g_malloc(size ? size : 1));
    std::memcpy(bytes, body.data(), size);
    // WebKit reads the stream after this function has returned and `body` is gone. The stream
    // therefore owns a copy and releases it with g_free.
    core::GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free));
    core::GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
    // These headers replace the response's own, the content type included.
    HeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_append(headers.get(), "Content-Type", std::string(content_type).c_str());
    if (page) {
        soup_message_headers_append(headers.get(), "Content-Security-Policy",
                                    std::string(content_security_policy).c_str());
    }
    // Makes the engine keep to the declared type instead of guessing one from the content.
    soup_message_headers_append(headers.get(), "X-Content-Type-Options", "nosniff");
    // The response keeps its own reference.
    webkit_uri_scheme_response_set_http_headers(response.get(),
                                                soup_message_headers_ref(headers.get()));
    // WebKit holds its own references from here on, so the local handles may release theirs on
    // return.
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Serves only from the embedded files, never from disk. An address outside the app's origin, or
// one without a path, gets the plain 404.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!uri || !std::string_view(uri).starts_with(app_origin) || !path) {
        return finish_with(request, 404, "text/plain", "Not Found", true);
    }
    auto found = resolve_web_request(embedded::web_files(), path);
    if (!found) return finish_with(request, 404, "text/plain", found.error().message(), true);
    finish_with(request, 200, found->content_type, std::move(found->body), true);
}

// Reads a file under the data directory whole into memory. A path that is refused and a file that
// cannot be read give the same 404, so the page cannot tell them apart.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Without a data directory there is nothing to resolve against, so every asset request fails.
    auto file = path && !shell.data_dir.empty() ? resolve_asset_file(shell.data_dir, path)
                                                : Result<std::filesystem::path>(fail(""));
    gchar* contents = nullptr;
    gsize length = 0;
    // `contents` is allocated only on success, so the failure branch has nothing to free.
    if (!file || !g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
        return finish_with(request, 404, "text/plain", "Not Found", false);
    }
    // Built with the explicit length because images and other binary files may contain NUL bytes.
    std::string body(contents, length);
    g_free(contents);
    finish_with(request, 200, content_type_for(file->string()), std::move(body), false);
}

// Decides what may go to the system browser: other schemes, such as file: or mailto:, are not
// opened from a navigation.
bool is_web_address(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://");
}

// The main view never leaves the app's scheme. A link or window.open to the web goes to the
// system browser; data and blob addresses the page navigates to are downloads.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    // FALSE leaves the decision to WebKit's default handling. That covers response decisions,
    // which are not about where to go.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    const char* uri = target ? webkit_uri_request_get_uri(target) : nullptr;
    std::string_view text = uri ? uri : "";
    // Tells a navigation inside the view from a request for a new window; it does not look at
    // which frame navigates.
    const bool main_frame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    // Requires a navigation in the view, so window.open with an app address falls through and is
    // ignored rather than opening a second view.
    if (main_frame && (text.starts_with(app_origin) || text == "about:blank")) return FALSE;
    // Turned into a download, the address goes to the handlers set up by connect_downloads and the
    // page stays where it is.
    if (main_frame && (text.starts_with("data:") || text.starts_with("blob:"))) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    // A script that merely assigns a new location is neither a new window nor a clicked link, so
    // it cannot start the system browser this way.
    const bool by_user =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (by_user && is_web_address(text) && page_is_ours(shell.view)) {
        auto opened = shell.facilities->open_url(text);
        if (!opened) std::fprintf(stderr, "WARNING: %s\n", opened.error().message().c_str());
    }
    // Reached whether or not the browser was opened: for an https link the view itself stays on
    // the app's page, and an unknown scheme simply does nothing.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The microphone (never the camera or the screen), device names and the clipboard, for our own
// pages only.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    // Starts as a refusal, so request types not named below are denied even for our own pages.
    bool allow = false;
    if (page_is_ours(view)) {
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
            auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
            // A request for microphone and camera together is refused as a whole, since one answer
            // covers both devices.
            allow = webkit_user_media_permission_is_for_audio_device(media) &&
                    !webkit_user_media_permission_is_for_video_device(media) &&
                    !webkit_user_media_permission_is_for_display_device(media);
        } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
                   WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
            allow = true;
        }
    }
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    // Marks the request as answered, so that WebKit's default handler does not answer it too.
    return TRUE;
}

// Commit is the point where the new document replaces the old one. Until then the old page still
// gets its answers; a reload also commits and so counts as a new page.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<ShellState*>(data)->page_generation;
}

// The automation session asks for a view to drive and gets the existing main view instead of a new
// one. It is read at call time, because the field is not yet filled while create_web_view runs.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<ShellState*>(data)->view;
}

// Runs when a WebDriver session begins. It reports the product's name and version, which the
// driver can match against the capabilities it asked for.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const host::AppContext& app = static_cast<ShellState*>(data)->options.app_context;
    core::Handle<WebKitApplicationInfo*, &webkit_application_info_unref> info(
        webkit_application_info_new());
    webkit_application_info_set_name(info.get(), std::string(app.product_name).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that are missing stay 0 and a suffix is ignored: "1.4" gives 1, 4, 0 and "1.4.2-beta"
    // gives 1, 4, 2.
    std::sscanf(std::string(app.version).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info.get(), major, minor, micro);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// Lets an automated run end with exit code 0 when its page is closed; in a normal run the signal
// has no effect here.
void on_view_close(WebKitWebView*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (shell.options.automation) request_quit(core::MainThread{}, shell, 0);
}

// The name is the signal's detail, so a callback receives only its own handler's messages.
// Connecting before registering ensures that no early message is missed.
void add_message_handler(WebKitUserContentManager* content, const char* name, GCallback callback,
                         gpointer data) {
    std::string signal = std::string("script-message-received::") + name;
    g_signal_connect(content, signal.c_str(), callback, data);
    webkit_user_content_manager_register_script_message_handler(content, name);
}

// Features are found by their identifier at run time. If the installed WebKit does not know it,
// the settings stay as they are and nothing is reported.
void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
    core::Handle<WebKitFeatureList*, &webkit_feature_list_unref> all(
        webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all.get(), i);
        // The feature belongs to the list, so it must be used while `all` is alive.
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
            return;
        }
    }
}

// Injects into the top frame only, so embedded frames do not get the script. The two null lists
// put no limit on page addresses; the manager keeps its own reference to the script.
void add_script(WebKitUserContentManager* content, const char* source,
                WebKitUserScriptInjectionTime when) {
    UserScriptPtr script(webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when,
                                                nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

// The page's storage (local storage, IndexedDB) persists under the data directory. The window
// shows one local page and never navigates away from it: WebKit's caches for browsing (the
// memory cache sized for many pages, the back-forward page cache) only hold memory here.
WebKitWebContext* create_context(ShellState& shell) {
    WebKitWebContext* context = nullptr;
    // Without a data directory the default context is used, and the page's storage is not placed
    // by this code.
    if (shell.data_dir.empty()) {
        context = webkit_web_context_get_default();
    } else {
        const auto data = (shell.data_dir / "webview").string();
        // The cache goes to the user's cache directory under the app's identifier, apart from the
        // data, so clearing it leaves the page's storage intact.
        const auto cache =
            (std::filesystem::path(g_get_user_cache_dir()) / shell.options.app_context.identifier)
                .string();
        // Both live as long as the process.
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
    }
    // Applies to both kinds of context; the document viewer model keeps the least cached.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

}  // namespace

// Runs at once instead of going through the queue, since the MainThread argument says the caller
// is already on that thread. The keys "callback" and "text" must match the names
// `callback_function` uses.
void call_page_callback(core::MainThread, ShellState& shell, std::uint64_t callback,
                        const std::string& json_text) {
    if (!shell.view) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Callback ids are the page's own counters, as call ids are.
    g_variant_builder_add(&builder, "{sv}", "callback",
                          g_variant_new_double(static_cast<double>(callback)));
    g_variant_builder_add(&builder, "{sv}", "text", utf8_string(json_text));
    VariantPtr arguments(g_variant_ref_sink(g_variant_builder_end(&builder)));
    webkit_web_view_call_async_javascript_function(
        shell.view, callback_function.data(), static_cast<gssize>(callback_function.size()),
        arguments.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Prepares the context, schemes, scripts and handlers first and builds the view from them, then
// applies settings and connects signals. The handlers keep a pointer to `shell`, which must
// outlive the view. The result is a floating widget, to be taken over by the container it is put
// in.
WebKitWebView* create_web_view(ShellState& shell, bool selftest) {
    WebKitWebContext* context = create_context(shell);
    webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), on_app_request,
                                           nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(asset_scheme).c_str(),
                                           on_asset_request, &shell, nullptr);
    // Marks both schemes as secure, so assets do not count as mixed content and the page may use
    // features limited to secure contexts, such as the microphone.
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(asset_scheme).c_str());
    // Allowing automation on the context and marking the view as controlled further down are both
    // needed before a driver can use the page.
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }

    // This handle releases its reference on return; the view holds its own from construction.
    core::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // Runs before any script of the page, so `window.__VELMORA__` is there when the page first
    // looks for it.
    add_script(content.get(), std::string(bridge_script()).c_str(),
               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    add_message_handler(content.get(), std::string(bridge_handler_name).c_str(),
                        G_CALLBACK(on_bridge_message), &shell);
    if (selftest) {
        // Runs at document end, when the bridge it uses has been installed.
        add_script(content.get(), selftest_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
        add_message_handler(content.get(), selftest_handler, G_CALLBACK(on_selftest_message),
                            nullptr);
    }
    // Without the hooks the handler is not registered, so an ordinary page cannot reach the test
    // code.
    if (shell.hooks.enabled) {
        add_message_handler(content.get(), test_hook_handler, G_CALLBACK(on_test_hook_message),
                            &shell);
    }

    // WebKitGTK refuses play() without a gesture unless the view's policies allow it.
    WebsitePoliciesPtr policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    // These properties can only be given at construction, which is why the context, the content
    // manager and the policies had to be ready by now.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(),
        "website-policies", policies.get(), "is-controlled-by-automation",
        shell.options.automation ? TRUE : FALSE, nullptr));
    connect_downloads(shell, context);

    // The settings object belongs to the view and is not released here.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Only makes capture available to scripts; each use still goes through on_permission_request.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // Works together with the autoplay policy above.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // A scrolled list on its own compositing layer keeps tiles for far more than the window shows
    // (about 20 MB with a long conversation and sidebar); scrolled in the page's own layer it
    // looks the same.
    set_feature(settings, "AsyncOverflowScrolling", false);
    // Automation runs have no microphone: WebKit's mock devices let the tests record.
    if (shell.options.automation) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    if (shell.hooks.inspectable) webkit_settings_set_enable_developer_extras(settings, TRUE);

    // Connected before the view is returned, so the first page the caller loads is already
    // covered: its commit moves the generation from 0 to 1.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
    connect_drops(shell, view);
    return view;
}

}  // namespace velmora::shell::gtk
