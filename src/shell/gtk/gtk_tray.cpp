#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "core/handle.hpp"
#include "shell/gtk/gtk_app_handle.hpp"

namespace velmora::shell::gtk {

namespace {

constexpr const char* item_id_key = "velmora-item-id";

using CairoSurfacePtr = core::Handle<cairo_surface_t*, &cairo_surface_destroy>;
using CairoPtr = core::Handle<cairo_t*, &cairo_destroy>;
using CairoPatternPtr = core::Handle<cairo_pattern_t*, &cairo_pattern_destroy>;

std::string tray_icon_dir(std::string_view identifier) {
    return core::to_string(core::GCharPtr(
        g_build_filename(g_get_user_runtime_dir(), std::string(identifier).c_str(), nullptr)));
}

// AppIndicator takes icons as files, so the copy of the window icon is written out first.
// (A full path, not an icon-theme folder: the fallback status icon of libayatana reads past
// the theme's search path when a folder is set.)
Result<std::string> write_tray_icon(GdkPixbuf* icon, std::string_view identifier) {
    std::string dir = tray_icon_dir(identifier);
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("cannot create " + dir);
    const std::string path =
        core::to_string(core::GCharPtr(g_build_filename(dir.c_str(), "velmora-tray.png", nullptr)));
    const std::string temp = path + ".tmp";
    core::GErrorPtr error;
    if (!gdk_pixbuf_save(icon, temp.c_str(), "png", error.out(), nullptr)) {
        return fail(core::message_of(error, "cannot write the tray icon"));
    }
    if (g_rename(temp.c_str(), path.c_str()) != 0) return fail("cannot write the tray icon");
    return path;
}

// The indicator's "category" property takes the category's nick.
const char* category_nick(AppIndicatorCategory category) {
    auto* type = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
    const GEnumValue* value = g_enum_get_value(type, category);
    return value != nullptr ? value->value_nick : nullptr;
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* shell = static_cast<ShellState*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_id_key));
    if (shell->tray && shell->tray->on_menu_event && id)
        shell->tray->on_menu_event(*shell->handle, id);
}

// AppIndicator cannot deliver a left click; its secondary activation (middle click) stands in
// for the icon click instead.
void on_secondary_activate(GtkMenuItem*, gpointer data) {
    auto* shell = static_cast<ShellState*>(data);
    if (!shell->tray || !shell->tray->on_icon_event) return;
    host::TrayIconEvent click{host::TrayIconEvent::Kind::click, host::TrayIconEvent::Button::left,
                              host::TrayIconEvent::ButtonState::up};
    shell->tray->on_icon_event(*shell->handle, click);
}

}  // namespace

Result<void> GtkTrayHost::create_tray(host::TrayDescription tray) {
    ShellState& shell = m_shell;
    return shell.queue.call<Result<void>>(
        [&shell, tray = std::move(tray)]() mutable -> Result<void> {
            if (!shell.icon) return fail("no default window icon");
            if (shell.indicator) return fail("the tray icon exists already");
            const std::string identifier(shell.options.app_context.identifier);
            auto icon_file = write_tray_icon(shell.icon, identifier);
            if (!icon_file) return fail(icon_file.error());
            shell.tray = std::move(tray);

            GtkWidget* menu = gtk_menu_new();
            for (const auto& entry : shell.tray->menu) {
                GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
                g_object_set_data_full(G_OBJECT(item), item_id_key, g_strdup(entry.id.c_str()),
                                       g_free);
                gtk_widget_set_sensitive(item, entry.enabled);
                g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), &shell);
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
                gtk_widget_show(item);
            }
            GtkWidget* toggle = gtk_menu_item_new_with_label("Toggle");
            gtk_widget_set_no_show_all(toggle, TRUE);
            g_signal_connect(toggle, "activate", G_CALLBACK(on_secondary_activate), &shell);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), toggle);

            // Built from its properties: newer releases deprecate app_indicator_new, which
            // does only this.
            auto* indicator = static_cast<AppIndicator*>(g_object_new(
                APP_INDICATOR_TYPE, "id", identifier.c_str(), "icon-name", icon_file->c_str(),
                "category", category_nick(APP_INDICATOR_CATEGORY_APPLICATION_STATUS), nullptr));
            app_indicator_set_menu(indicator, GTK_MENU(menu));
            app_indicator_set_secondary_activate_target(indicator, toggle);
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
            shell.indicator = G_OBJECT(indicator);
            return {};
        },
        fail("the shell has stopped"));
}

void GtkTrayHost::listen_main_window(std::function<void(host::WindowEvent&)> listener) {
    ShellState& shell = m_shell;
    shell.queue.call<bool>(
        [&shell, listener = std::move(listener)]() mutable {
            shell.window_listeners.push_back(std::move(listener));
            return true;
        },
        false);
}

GdkPixbuf* create_app_icon() {
    constexpr int size = 32;
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    CairoPtr context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    CairoPatternPtr fill(cairo_pattern_create_linear(0, 0, size, size));
    cairo_pattern_add_color_stop_rgb(fill.get(), 0, 0.55, 0.36, 0.96);
    cairo_pattern_add_color_stop_rgb(fill.get(), 1, 0.93, 0.33, 0.60);
    cairo_arc(cr, size / 2.0, size / 2.0, size / 2.0 - 1, 0, 2 * G_PI);
    cairo_set_source(cr, fill.get());
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 9, 10);
    cairo_line_to(cr, 16, 23);
    cairo_line_to(cr, 23, 10);
    cairo_stroke(cr);
    context.reset();
    return gdk_pixbuf_get_from_surface(surface.get(), 0, 0, size, size);
}

}  // namespace velmora::shell::gtk
