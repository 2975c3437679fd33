// What the page asks of the window: the native file dialogs, the system opener, files dropped
// on the view, downloads saved through a save dialog, and the automation tests' stand-ins.

#include <cstdio>
#include <string>
#include <vector>

#include "core/handle.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/gtk_app_handle.hpp"
#include "shell/gtk/shell_state.hpp"

namespace velmora::shell::gtk {

namespace {

using NativePtr = core::GObjectPtr<GtkFileChooserNative>;

// A missing key and a value of another type both give the fallback. On a value that is not an
// object, find returns end, so that gives the fallback too.
std::string text_or(const nlohmann::json& options, const char* key, const char* fallback) {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts: a missing key, a number or a string such as "true" reads as false.
bool flag(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// A filter's extensions match in either case ("PNG" as well as "png").
void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& entry : *filters) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_or(entry, "name", "").c_str());
        auto extensions = entry.find("extensions");
        if (extensions != entry.end() && extensions->is_array()) {
            for (const auto& ext : *extensions) {
                if (!ext.is_string()) continue;
                // Each letter becomes a two-case bracket and every other character stays as it is:
                // "mp3" gives "*.[mM][pP]3". Only ASCII letters are folded.
                std::string pattern = "*.";
                for (char c : ext.get<std::string>()) {
                    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
                    pattern +=
                        lower == upper ? std::string(1, c) : std::string{'[', lower, upper, ']'};
                }
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Carries one open request from open_dialog to on_open_response, which deletes it. It owns the
// dialog, so the dialog lives as long as the request does.
struct OpenDialog {
    ShellState* shell;
    host::Resolver resolve;
    bool multiple;
    NativePtr dialog;
};

// Shapes the page's answer: null when nothing was chosen, even with `multiple` set, else an array
// for `multiple` and a single string otherwise. Every path is entered in the router's handed paths
// before the answer goes out, so the page never holds a path that is not yet recorded there.
nlohmann::json open_result(ShellState& shell, const std::vector<std::string>& paths,
                           bool multiple) {
    for (const auto& path : paths) shell.router->handed_paths().add(path);
    if (paths.empty()) return nullptr;
    if (multiple) return paths;
    return paths.front();
}

void on_open_response(GtkNativeDialog*, gint response, gpointer data) {
    // Takes back the request that open_dialog released to the signal; the dialog's reference is
    // dropped with it when this handler returns.
    std::unique_ptr<OpenDialog> request(static_cast<OpenDialog*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The caller owns both the list and its strings, so each string is freed once copied and
        // the list after the loop.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(request->dialog.get()));
        for (GSList* it = files; it; it = it->next) {
            paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
    }
    auto result = open_result(*request->shell, paths, request->multiple);
    request->resolve(host::success_answer(result.dump()));
}

// Carries out the router's requests against the GTK window. It borrows the ShellState, which also
// owns this object through `facilities`.
class GtkWindowFacilities final : public WindowFacilities {
  public:
    explicit GtkWindowFacilities(ShellState& shell) : m_shell(shell) {}

    void open_dialog(const nlohmann::json& options, host::Resolver resolve) override {
        const bool multiple = flag(options, "multiple");
        if (m_shell.hooks.enabled && m_shell.hooks.open_answer) {
            // A prepared answer serves one dialog only: the exchange empties it, so the next
            // request shows a real dialog unless another answer is set. A string stands for one
            // path and an array for several; any other value leaves no paths and so answers null,
            // like a cancelled dialog.
            auto answer = std::exchange(m_shell.hooks.open_answer, std::nullopt);
            std::vector<std::string> paths;
            if (answer->is_string()) paths.push_back(answer->get<std::string>());
            if (answer->is_array()) {
                for (const auto& p : *answer) {
                    if (p.is_string()) paths.push_back(p.get<std::string>());
                }
            }
            resolve(host::success_answer(open_result(m_shell, paths, multiple).dump()));
            return;
        }
        const bool directory = flag(options, "directory");
        NativePtr dialog(gtk_file_chooser_native_new(
            text_or(options, "title", "Open").c_str(), GTK_WINDOW(m_shell.window),
            directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            nullptr, nullptr));
        auto* chooser = GTK_FILE_CHOOSER(dialog.get());
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        // The answer is made of file names, so places that have no local path are kept out of the
        // choice.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        add_filters(chooser, options);
        // Taken as a folder to start in; without it the chooser picks its own starting place.
        auto default_path = text_or(options, "defaultPath", "");
        if (!default_path.empty())
            gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
        // The raw pointer is taken before `dialog` is moved into the request, since `dialog` is
        // empty afterwards and the signal and the show call still need the object.
        auto* native = GTK_NATIVE_DIALOG(dialog.get());
        // Owned by nobody but the signal until on_open_response runs, because this method returns
        // while the dialog is still on screen.
        auto* request = new OpenDialog{&m_shell, std::move(resolve), multiple, std::move(dialog)};
        g_signal_connect(native, "response", G_CALLBACK(on_open_response), request);
        gtk_native_dialog_show(native);
    }

    Result<void> open_url(std::string_view url) override {
        if (m_shell.hooks.enabled) {
            // With the test hooks on, the URL is only recorded for the "opened" hook and nothing
            // is launched.
            m_shell.hooks.opened.emplace_back(url);
            return {};
        }
        return m_shell.handle->open(url);
    }

    void run_script(const std::string& script) override {
        // The script is run directly, with no hop through the queue, so the caller must already be
        // on the main thread. Other threads go through page_script_sink.
        run_page_script(core::MainThread{}, m_shell, script);
    }

    void call_back(std::uint64_t callback, const std::string& json_text) override {
        call_page_callback(core::MainThread{}, m_shell, callback, json_text);
    }

    // Must be called on the main thread, where it reads the page's generation. The function it
    // returns may be called from any thread, as it only posts to the queue.
    std::function<void(const std::string&)> page_script_sink() override {
        ShellState& shell = m_shell;
        return [&shell, generation = shell.page_generation](const std::string& script) {
            shell.queue.post([&shell, generation, script] {
                // The generation is compared when the task runs, not when it is posted, because
                // the page may change in between. A sink made for generation 3 falls silent once
                // the shell is at 4, so a new page never receives scripts meant for the one before
                // it.
                if (shell.page_generation == generation) {
                    run_page_script(core::MainThread{}, shell, script);
                }
            });
        };
    }

    void restart_app() override { m_shell.handle->restart(); }

    void close_window() override {
        // This asks for the close rather than forcing it: GTK raises "delete-event", where the
        // window's listeners may still prevent it.
        if (m_shell.window) gtk_window_close(GTK_WINDOW(m_shell.window));
    }

  private:
    ShellState& m_shell;
};

// Drops ------------------------------------------------------------------------------------

struct DropState {
    // Set by the first motion of a drag and cleared by the drop or the delayed leave; it separates
    // the request behind "drag-enter" from the later "drag-over" reports.
    bool inside = false;
    // Set once the drop has happened, so that on_drag_data_received knows which of the two data
    // requests it is answering.
    bool dropping = false;
    // Source id of the delayed leave, or 0 when none is waiting; GLib never gives out 0 as an id.
    guint pending_leave = 0;
    double x = 0, y = 0;
};

DropState& drop_state() {
    // One state is enough because the pointer carries one drag at a time, and it needs no lock
    // because GTK calls the handlers on the main thread.
    static DropState state;
    return state;
}

nlohmann::ordered_json position(double x, double y) {
    return {{"x", x}, {"y", y}};
}

void emit_to_window(ShellState& shell, std::string_view event,
                    const nlohmann::ordered_json& payload) {
    shell.router->deliver_event(core::MainThread{}, event, host::main_window_label, payload);
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** it = uris; it && *it; ++it) {
        // A URI that does not name a local file converts to null and is left out, so a drag of web
        // links gives an empty list.
        core::GCharPtr path(g_filename_from_uri(*it, nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
    }
    g_strfreev(uris);
    return paths;
}

// The first motion only asks for the dragged data; "drag-enter" follows from
// on_drag_data_received, because the paths are not known before. If the pointer enters at (10, 20)
// and then moves to (15, 20), the first motion sends nothing itself and the second sends
// "drag-over" with x 15 and y 20.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    auto& state = drop_state();
    // The pointer is over the view again, so the leave still waiting must not reach the page.
    if (state.pending_leave) {
        g_source_remove(state.pending_leave);
        state.pending_leave = 0;
    }
    state.x = x;
    state.y = y;
    if (!state.inside) {
        state.inside = true;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else {
        emit_to_window(shell, "drag-over", {{"position", position(x, y)}});
    }
    // GTK needs a status for each motion it is told was handled; without it the drag source would
    // not learn that a copy is accepted here.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// GTK reports a leave right before every drop: wait a moment before telling the page.
gboolean emit_leave(gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    auto& state = drop_state();
    state.pending_leave = 0;
    // A leave that belonged to a drop is not reported, since the page gets "drag-drop" instead,
    // and neither is one for a drag the page is no longer told about.
    if (state.dropping || !state.inside) return G_SOURCE_REMOVE;
    state.inside = false;
    emit_to_window(shell, "drag-leave", nullptr);
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto& state = drop_state();
    // The data argument is the ShellState, passed on for emit_leave. A second leave within the 100
    // ms keeps the first timer.
    if (!state.pending_leave) state.pending_leave = g_timeout_add(100, emit_leave, data);
    // Handlers connected to the view run before its built-in one; stopping the emission keeps the
    // web view from treating the drag as its own.
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer) {
    auto& state = drop_state();
    // Set before the data is requested, as the answer is handled by what this flag says. It also
    // silences the leave timer that on_drag_leave has just started.
    state.dropping = true;
    state.x = x;
    state.y = y;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

// Answers both data requests. While `dropping` is false the data belongs to the first motion and
// becomes "drag-enter"; after on_drag_drop it becomes "drag-drop", and the drag is finished.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    auto& state = drop_state();
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto paths = dropped_paths(selection);
    if (!state.dropping) {
        emit_to_window(shell, "drag-enter",
                       {{"paths", paths}, {"position", position(state.x, state.y)}});
        return;
    }
    // Copied first, because the reset on the next line clears the coordinates.
    const auto where = position(state.x, state.y);
    // Starts the next drag afresh. With `inside` cleared, a leave timer firing after the drop
    // finds nothing to report.
    state = DropState{};
    // Paths are recorded only on a real drop, before the page hears of it; hovering files are
    // shown to the page but not entered.
    for (const auto& path : paths) shell.router->handed_paths().add(path);
    emit_to_window(shell, "drag-drop", {{"paths", paths}, {"position", where}});
    // Reports success only if at least one path came through. The FALSE tells the source not to
    // delete its data, as this is a copy.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

// Downloads --------------------------------------------------------------------------------

struct DownloadState {
    // One record for each download, shared by its three signal handlers and deleted by
    // on_download_finished.
    ShellState* shell;
    std::string path;
    // Empty together with `failed` means the user cancelled; report_download tells the two
    // outcomes apart by this alone.
    std::string error;
    bool failed = false;
};

void report_download(DownloadState& download) {
    nlohmann::ordered_json payload;
    if (!download.failed) {
        payload["outcome"] = "saved";
        payload["path"] = download.path;
    } else if (download.error.empty()) {
        payload["outcome"] = "cancelled";
    } else {
        payload["outcome"] = "failed";
        payload["error"] = download.error;
    }
    emit_to_window(*download.shell, "download-outcome", payload);
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto& download = *static_cast<DownloadState*>(data);
    download.failed = true;
    const bool cancelled =
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    // Nothing is sent to the page yet: the outcome is only stored here, and on_download_finished
    // reports it, so each download gives one report.
    download.error = cancelled ? "" : (error && error->message ? error->message : "failed");
}

// Always follows "failed" when there was one.
void on_download_finished(WebKitDownload*, gpointer data) {
    // Last use of the state: it is reported and then freed here, so no handler may touch it after
    // "finished".
    std::unique_ptr<DownloadState> download(static_cast<DownloadState*>(data));
    report_download(*download);
}

// An empty path is the sign for cancel. The cancellation comes back through on_download_failed as
// cancelled by the user, and the page is told "cancelled".
void save_to(WebKitDownload* download, DownloadState& state, const std::string& path) {
    if (path.empty()) {
        webkit_download_cancel(download);
        return;
    }
    state.path = path;
    // The save dialog has already asked about replacing an existing file; without this WebKit
    // would refuse to write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path.c_str());
}

struct SaveDialog {
    // A counted reference, taken in on_decide_destination and given back in on_save_response, so
    // the download outlives the wait for the user. `state` is only borrowed.
    WebKitDownload* download;
    DownloadState* state;
    NativePtr dialog;
};

void on_save_response(GtkNativeDialog*, gint response, gpointer data) {
    std::unique_ptr<SaveDialog> request(static_cast<SaveDialog*>(data));
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
        path = core::to_string(
            core::GCharPtr(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(request->dialog.get()))));
    }
    // The download is used first and its reference released after; any response other than accept
    // leaves `path` empty and so cancels.
    save_to(request->download, *request->state, path);
    g_object_unref(request->download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto& state = *static_cast<DownloadState*>(data);
    auto& shell = *state.shell;
    if (shell.hooks.enabled && shell.hooks.save_answer) {
        // Used once, like the open answer; an empty string here cancels the download.
        save_to(download, state, *std::exchange(shell.hooks.save_answer, std::nullopt));
        return TRUE;
    }
    NativePtr dialog(gtk_file_chooser_native_new("Save File", GTK_WINDOW(shell.window),
                                                 GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (suggested && *suggested) gtk_file_chooser_set_current_name(chooser, suggested);
    auto* native = GTK_NATIVE_DIALOG(dialog.get());
    gtk_native_dialog_set_modal(native, TRUE);
    auto* request =
        new SaveDialog{WEBKIT_DOWNLOAD(g_object_ref(download)), &state, std::move(dialog)};
    g_signal_connect(native, "response", G_CALLBACK(on_save_response), request);
    gtk_native_dialog_show(native);
    // TRUE claims the decision although the dialog is still open; on_save_response sets the
    // destination or cancels later.
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    // Made before any handler can run and handed to all three, so the outcome gathered by one is
    // there for the next.
    auto* state = new DownloadState{static_cast<ShellState*>(data), {}, {}, false};
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

std::vector<std::string> string_list(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        // Items that are not strings are skipped, so ["a", 1, "b"] gives "a" and "b".
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

double number_or_zero(const nlohmann::json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

std::unique_ptr<WindowFacilities> make_window_facilities(ShellState& shell) {
    return std::make_unique<GtkWindowFacilities>(shell);
}

void connect_drops(ShellState& shell, WebKitWebView* view) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &shell);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
}

// Plays a whole drop without a pointer, sending the events in the order enter, over, drop, and
// records the paths before the last one, as on_drag_data_received does.
void report_drop(ShellState& shell, const std::vector<std::string>& paths, double x, double y) {
    emit_to_window(shell, "drag-enter", {{"paths", paths}, {"position", position(x, y)}});
    emit_to_window(shell, "drag-over", {{"position", position(x, y)}});
    for (const auto& path : paths) shell.router->handed_paths().add(path);
    emit_to_window(shell, "drag-drop", {{"paths", paths}, {"position", position(x, y)}});
}

void connect_downloads(ShellState& shell, WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
}

// {hook: "open_answer", answer}, {hook: "save_answer", path} (empty: cancel),
// {hook: "drop", paths, x, y}, {hook: "opened"} (answers through the callback `reply`),
// {hook: "channel", channel, order: [indices], end} (message i is {"n": i}),
// {hook: "zoom", level} (the view's page zoom, as a person's Ctrl+plus would set it).
void on_test_hook(ShellState& shell, const nlohmann::json& message) {
    // A message that is not an object gives an empty hook and matches no branch, so the `value`
    // calls below, which throw on anything but an object, see objects only.
    const std::string hook = text_or(message, "hook", "");
    if (hook == "open_answer") {
        // A missing answer is stored as null, which still counts as a prepared answer and makes
        // the next open dialog act as cancelled.
        shell.hooks.open_answer = message.value("answer", nlohmann::json());
    } else if (hook == "save_answer") {
        shell.hooks.save_answer = text_or(message, "path", "");
    } else if (hook == "drop") {
        report_drop(shell, string_list(message.value("paths", nlohmann::json())),
                    number_or_zero(message, "x"), number_or_zero(message, "y"));
    } else if (hook == "opened") {
        if (auto reply = message.find("reply");
            reply != message.end() && reply->is_number_unsigned()) {
            // Replies with all URLs recorded so far; the list is not cleared here, so a later call
            // repeats them.
            run_page_script(core::MainThread{}, shell,
                            callback_script(reply->get<std::uint64_t>(), shell.hooks.opened));
        }
    } else if (hook == "zoom") {
        const auto level = message.find("level");
        // A level of zero or below is ignored, as is one that arrives while there is no view.
        if (shell.view && level != message.end() && level->is_number() &&
            level->get<double>() > 0) {
            webkit_web_view_set_zoom_level(shell.view, level->get<double>());
        }
    } else if (hook == "channel") {
        auto channel = channel_reference(message.value("channel", nlohmann::json()));
        auto order = message.value("order", nlohmann::json::array());
        if (!channel || !order.is_array()) return;
        // The indices are sent just as listed, so a test can deliver messages out of order: [2, 0,
        // 1] sends {"n": 2} as message 2 first, then messages 0 and 1. Entries that are not
        // unsigned numbers are skipped.
        for (const auto& index : order) {
            if (!index.is_number_unsigned()) continue;
            const auto i = index.get<std::uint64_t>();
            run_page_script(core::MainThread{}, shell, channel_script(*channel, i, {{"n", i}}));
        }
        // The end goes out after all the listed messages, and only if given, so a channel can also
        // be left open.
        if (auto end = message.find("end"); end != message.end() && end->is_number_unsigned()) {
            run_page_script(core::MainThread{}, shell,
                            channel_end_script(*channel, end->get<std::uint64_t>()));
        }
    }
}

}  // namespace velmora::shell::gtk
