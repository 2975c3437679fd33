/* The floor of the window start-up benchmark: a plain GtkWindow with one WebKitWebView of the
 * app's size loading a small HTML string, started by WebKitWebDriver like the app. It takes the
 * same "--automation" flag and answers the driver the same way. For measuring WebKit's memory
 * settings one at a time it also takes "--document-viewer" (cache model), "--no-page-cache" and
 * "--memory-limit=MB" (the web process's memory pressure settings). */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Shared with the automation callback, which has to hand out this very view. It is set before the
   main loop starts. */
static WebKitWebView *view;

/* The styles are inline and nothing external is referenced, so loading it waits for neither
   network nor disk. */
static const char page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
    "<style>body{margin:0;font:15px sans-serif;background:#15131a;color:#eee}"
    "nav{height:56px;display:flex;align-items:center;gap:16px;padding:0 20px;background:#221f2b}"
    "main{padding:24px}</style></head><body>"
    "<nav class=topnav><b>Floor</b><a href=#>Chat</a><a href=#>Games</a><a href=#>Learn</a>"
    "<button class=settings>Settings</button></nav>"
    "<main><p>A bare WebKit window.</p></main></body></html>";

/* Answers the driver's request for a view with the one already in the window, so the session
   controls what is on screen instead of a second view. */
static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
    (void)session;
    (void)data;
    return view;
}

/* Runs when the driver opens a session. The session object first exists here, so its own signal
   can't be connected earlier. */
static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session,
                                  gpointer data) {
    (void)context;
    (void)data;
    WebKitApplicationInfo *info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare-window");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    /* The session keeps its own reference, so this one can go. */
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

/* Closing the view destroys the window, whose "destroy" handler ends the main loop, and main then
   returns. */
static void on_close(WebKitWebView *v, gpointer window) {
    (void)v;
    gtk_widget_destroy(GTK_WIDGET(window));
}

int main(int argc, char **argv) {
    gboolean automation = FALSE, document_viewer = FALSE, no_page_cache = FALSE;
    guint memory_limit = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
        if (strcmp(argv[i], "--document-viewer") == 0) document_viewer = TRUE;
        if (strcmp(argv[i], "--no-page-cache") == 0) no_page_cache = TRUE;
        /* 15 is the length of the prefix: "--memory-limit=300" leaves "300". Text that isn't a
           number gives 0, which counts as no limit. */
        if (strncmp(argv[i], "--memory-limit=", 15) == 0) memory_limit = (guint)atoi(argv[i] + 15);
    }
    gtk_init(&argc, &argv);
    WebKitWebContext *context;
    /* The pressure settings can be given only while the context is constructed, hence g_object_new
       here and the plain constructor otherwise. The context takes a copy, so the settings are
       freed straight after. */
    if (memory_limit > 0) {
        WebKitMemoryPressureSettings *pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(pressure, memory_limit);
        context = WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, NULL));
        webkit_memory_pressure_settings_free(pressure);
    } else {
        context = webkit_web_context_new();
    }
    if (document_viewer) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        /* Connected before the main loop runs, so the first session isn't missed. */
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    /* The context and the automation flag are fixed at construction. WebKit accepts a view for an
       automation session only if it was created with this flag. */
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "is-controlled-by-automation", automation, NULL));
    /* Set before the page is loaded, so the page cache is off from the first load. */
    if (no_page_cache) webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), FALSE);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 920);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(view, "close", G_CALLBACK(on_close), window);
    webkit_web_view_load_html(view, page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
