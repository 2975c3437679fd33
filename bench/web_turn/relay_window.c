/* The relay floor of the turn benchmark: a bare GtkWindow + WebKitWebView of the app's size whose
 * page posts each command through a script message handler, as the app's page does, to one
 * `velmora --headless` process (the program $VELMORA_RELAY_PROGRAM names), and is answered through
 * the call the app uses: a fixed function called with the id, the outcome and the answer's JSON as
 * arguments. The page draws the user's bubble and, with the answer, the reply's, under the class
 * names the benchmark's turn script reads. Started by WebKitWebDriver like the app
 * ("--automation"). */
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

/* Used by the automation callback and by answer_line, both called from the main loop, which starts
   after main has set it. */
static WebKitWebView *view;
/* The write end of the program's standard input; on_relay writes requests to it and main closes it
   at the end. */
static int child_in = -1;
/* Reads the program's standard output by lines, with one read pending at a time. */
static GDataInputStream *child_out;

/* The body of a function whose id, ok and text are the arguments answer_line passes by name. The
   first test skips the call while the page hasn't defined its receiver yet. */
static const char answer_function[] = "window.__relayAnswer&&window.__relayAnswer(id,ok===1,text);";

/* Each call takes the next id, starting at 1, and stores its promise functions in pending under
   that id. The answer looks them up and removes them, so answers may come in any order, and one
   with an unknown or already answered id is ignored. The Enter handler draws the user's bubble
   before it sends, and swaps the typing indicator for the reply or the error. */
static const char page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>relay</title>"
    "<style>body{margin:0;font:15px sans-serif;background:#15131a;color:#eee;display:flex;"
    "flex-direction:column;height:100vh}.message-list{flex:1;overflow:auto;padding:16px}"
    ".row{display:flex;margin:8px 0}.row[data-role=user]{justify-content:flex-end}"
    ".bubble{max-width:60%;padding:10px 14px;border-radius:14px;background:#2a2633;white-space:pre-wrap}"
    ".row[data-role=user] .bubble{background:#4b3f72}.composer{padding:12px}"
    "textarea{width:100%;height:60px;background:#221f2b;color:#eee;border:0;border-radius:10px}</style>"
    "</head><body><div class=message-list></div><div class=composer><textarea></textarea></div><script>"
    "const pending = new Map(); let next = 1;"
    "window.__relay = (cmd, args) => new Promise((resolve, reject) => {"
    "  const id = next++; pending.set(id, [resolve, reject]);"
    "  window.webkit.messageHandlers.relay.postMessage(JSON.stringify({id, cmd, args}));"
    "});"
    "window.__relayAnswer = (id, ok, text) => {"
    "  const call = pending.get(id); if (!call) return; pending.delete(id);"
    "  const value = JSON.parse(text); ok ? call[0](value) : call[1](value);"
    "};"
    "const list = document.querySelector('.message-list');"
    "const bubble = (role, text) => { const row = document.createElement('div'); row.className = 'row';"
    "  row.dataset.role = role; const b = document.createElement('div'); b.className = 'bubble';"
    "  b.textContent = text; row.append(b); list.append(row); list.scrollTop = list.scrollHeight; };"
    "const area = document.querySelector('textarea');"
    "area.addEventListener('keydown', (e) => {"
    "  if (e.key !== 'Enter' || e.shiftKey) return; e.preventDefault();"
    "  const content = area.value.trim(); if (!content) return; area.value = '';"
    "  bubble('user', content);"
    "  const typing = document.createElement('div'); typing.dataset.testid = 'typing-indicator';"
    "  typing.textContent = '…'; list.append(typing);"
    "  window.__relay('send_message', {request: {conversationId: window.__relayConversation || 'talk-0',"
    "    content, thinkingLevel: 'off', attachmentIds: []}}).then("
    "    (answer) => { typing.remove(); bubble('assistant', answer.message.content); },"
    "    (error) => { typing.remove(); bubble('assistant', 'error: ' + JSON.stringify(error)); });"
    "});"
    "</script></body></html>";

/* The answer line of the headless program: {"id":N,"ok":true,"result":...} or {...,"error":...}. */
static void answer_line(const char *line) {
    unsigned long long id = 0;
    /* Lines that don't begin with an id are no answers and are dropped. */
    if (sscanf(line, "{\"id\":%llu", &id) != 1) return;
    const char *ok_at = strstr(line, ",\"ok\":");
    if (!ok_at) return;
    /* 6 is the length of the key text just found, so the comparison starts at the value. */
    const int ok = strncmp(ok_at + 6, "true", 4) == 0;
    const char *key = ok ? ",\"result\":" : ",\"error\":";
    const char *value = strstr(ok_at, key);
    /* The last brace closes the outer object, so braces inside the value stay in it. For
       {"id":7,"ok":true,"result":{"a":1}} the text passed on is {"a":1}. The value is cut out
       unparsed; the page parses it. */
    const char *end = strrchr(line, '}');
    if (!value || !end) return;
    value += strlen(key);
    if (end < value) return;
    char *text = g_strndup(value, (gsize)(end - value));
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    /* JavaScript numbers are doubles, so the id compares equal to the page's own counter, exact up
       to 2^53. */
    g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double((double)id));
    g_variant_builder_add(&builder, "{sv}", "ok", g_variant_new_int32(ok));
    g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(text));
    /* The builder returns a floating reference. Sinking it makes it ours, to be released once the
       call is made. */
    GVariant *arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    /* The length -1 means the body ends at its null byte. No callback is given, so nothing waits
       for the page to finish drawing. */
    webkit_web_view_call_async_javascript_function(view, answer_function, -1, arguments, NULL, NULL,
                                                   NULL, NULL, NULL);
    g_variant_unref(arguments);
    g_free(text);
}

/* Handles one line and then asks for the next, a chain that main starts. Lines thus reach the page
   in the order the program wrote them. */
static void on_line(GObject *source, GAsyncResult *result, gpointer data) {
    (void)data;
    gsize length = 0;
    char *line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, NULL);
    /* No further read is started, so the chain stops here. */
    if (!line) return; /* the program ended */
    answer_line(line);
    g_free(line);
    /* Asked for only now because the stream allows a single outstanding read. */
    g_data_input_stream_read_line_async(child_out, G_PRIORITY_DEFAULT, NULL, on_line, NULL);
}

/* Passes one page message to the program as one line. The page sends JSON.stringify output, which
   escapes line breaks inside strings, so the newline added here is the only one. */
static void on_relay(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data) {
    (void)manager;
    (void)data;
    char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const size_t length = strlen(text);
    /* The extra byte is for the newline, which takes the place of the terminator; the buffer is
       written by length, not as a string. */
    char *line = g_malloc(length + 1);
    memcpy(line, text, length);
    line[length] = '\n';
    /* A pipe may accept only part of the data: of 101 bytes, a first write of 60 leaves 41 for the
       next pass. The write runs on the main loop's thread, so a full pipe holds up the window too. */
    for (size_t done = 0; done < length + 1;) {
        const ssize_t n = write(child_in, line + done, length + 1 - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    g_free(line);
    g_free(text);
}

/* Gives the driver the view already in the window, not a new one. */
static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
    (void)session;
    (void)data;
    return view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session,
                                  gpointer data) {
    (void)context;
    (void)data;
    WebKitApplicationInfo *info = webkit_application_info_new();
    /* The name the benchmark's sessions ask for, as of the app. */
    webkit_application_info_set_name(info, "Velmora");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    /* The session asks for its view through this signal, so it is connected as soon as the session
       exists. */
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

/* Destroying the window ends the main loop, which lets main go on to stop the program. */
static void on_close(WebKitWebView *v, gpointer window) {
    (void)v;
    gtk_widget_destroy(GTK_WIDGET(window));
}

int main(int argc, char **argv) {
    gboolean automation = FALSE;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    }
    /* Checked before GTK starts, so a missing setting is reported even without a display. */
    const char *program = getenv("VELMORA_RELAY_PROGRAM");
    if (!program) {
        fprintf(stderr, "relay_window: VELMORA_RELAY_PROGRAM names no program\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    char *child_argv[] = {(char *)program, "--headless", NULL};
    int out_fd = -1;
    GPid child = 0;
    GError *error = NULL;
    /* The flag leaves the program as a direct child to be waited for; without it GLib would detach
       it and the waitpid at the end would have nothing to collect. PATH isn't searched, so the
       variable must hold a path to the program. */
    if (!g_spawn_async_with_pipes(NULL, child_argv, NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &child,
                                  &child_in, &out_fd, NULL, &error)) {
        fprintf(stderr, "relay_window: %s\n", error->message);
        return 2;
    }
    /* TRUE hands the descriptor to the stream, which closes it when it goes away. */
    child_out = g_data_input_stream_new(g_unix_input_stream_new(out_fd, TRUE));
    /* Starts the chain of reads. Its callback runs from the main loop, so the view exists by the
       time a line is handled, although it is created further down. */
    g_data_input_stream_read_line_async(child_out, G_PRIORITY_DEFAULT, NULL, on_line, NULL);

    WebKitWebContext *context = webkit_web_context_new();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    /* Creates window.webkit.messageHandlers.relay in the page. The name must match the signal
       detail below and the one in the page's script, and both calls come before the page is
       loaded. */
    webkit_user_content_manager_register_script_message_handler(content, "relay");
    g_signal_connect(content, "script-message-received::relay", G_CALLBACK(on_relay), NULL);
    /* These three properties are fixed at construction, so the content manager has to be ready
       first. */
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content,
                                        "is-controlled-by-automation", automation, NULL));
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 920);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(view, "close", G_CALLBACK(on_close), window);
    webkit_web_view_load_html(view, page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    /* The floor ends with its back end, as the app does, so the next subject finds the data
     * folder free: the back end is stopped, not left to wind down on its own after its input. */
    close(child_in);
    kill(child, SIGTERM);
    /* Returns once the program has exited, so this process doesn't end before it. */
    waitpid(child, NULL, 0);
    return 0;
}
