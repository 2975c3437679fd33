#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <string>

#include "core/handle.hpp"
#include "shell/gtk/gtk_app_handle.hpp"

namespace velmora::shell::gtk {

namespace {

constexpr const char* item_id_key = "velmora-item-id";
constexpr const char* icon_target_key = "velmora-icon-target";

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

void icon_click(ShellState& shell) {
    if (!shell.tray || !shell.tray->on_icon_event) return;
    host::TrayIconEvent click{host::TrayIconEvent::Kind::click, host::TrayIconEvent::Button::left,
                              host::TrayIconEvent::ButtonState::up};
    shell.tray->on_icon_event(*shell.handle, click);
}

// AppIndicator passes nothing of a click on its icon to the program but the secondary
// activation (a middle click), and that only as the "activate" of a visible menu item, the
// same signal the item's own choice in the menu gives. The tray's calls are seen on the bus
// before the library handles them: a secondary activation is counted, so the item's next
// "activate" is the icon's; a host's Activate (a left click), which the library answers with an
// error, is answered here and goes to the icon-click handler.
std::atomic<int> icon_activations = 0;

GDBusMessage* on_bus_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                             gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0) {
        return message;
    }
    const char* member = g_dbus_message_get_member(message);
    if (g_strcmp0(member, "SecondaryActivate") == 0 ||
        g_strcmp0(member, "XAyatanaSecondaryActivate") == 0) {
        ++icon_activations;
        return message;
    }
    if (g_strcmp0(member, "Activate") != 0) return message;
    auto& shell = *static_cast<ShellState*>(data);
    core::GObjectPtr<GDBusMessage> reply(g_dbus_message_new_method_reply(message));
    g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                   nullptr, nullptr);
    shell.queue.post([&shell] { icon_click(shell); });
    g_object_unref(message);
    return nullptr;
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* shell = static_cast<ShellState*>(data);
    if (!shell->tray) return;
    if (g_object_get_data(G_OBJECT(item), icon_target_key) != nullptr) {
        for (int seen = icon_activations; seen > 0;) {
            if (icon_activations.compare_exchange_weak(seen, seen - 1)) return icon_click(*shell);
        }
    }
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_id_key));
    if (shell->tray->on_menu_event && id) shell->tray->on_menu_event(*shell->handle, id);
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
            GtkWidget* icon_target = nullptr;
            for (const auto& entry : shell.tray->menu) {
                GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
                g_object_set_data_full(G_OBJECT(item), item_id_key, g_strdup(entry.id.c_str()),
                                       g_free);
                gtk_widget_set_sensitive(item, entry.enabled);
                g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), &shell);
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
                gtk_widget_show(item);
                if (icon_target == nullptr && entry.enabled) icon_target = item;
            }
            if (icon_target != nullptr) {
                g_object_set_data(G_OBJECT(icon_target), icon_target_key, GINT_TO_POINTER(1));
            }
            // The library's own connection: the process's shared session bus.
            if (core::GObjectPtr<GDBusConnection> bus(
                    g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
                bus) {
                g_dbus_connection_add_filter(bus.get(), on_bus_message, &shell, nullptr);
            }

            // Built from its properties: newer releases deprecate app_indicator_new, which
            // does only this.
            auto* indicator = static_cast<AppIndicator*>(g_object_new(
                APP_INDICATOR_TYPE, "id", identifier.c_str(), "icon-name", icon_file->c_str(),
                "category", category_nick(APP_INDICATOR_CATEGORY_APPLICATION_STATUS), nullptr));
            app_indicator_set_menu(indicator, GTK_MENU(menu));
            if (icon_target != nullptr) {
                app_indicator_set_secondary_activate_target(indicator, icon_target);
            }
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
            shell.indicator = G_OBJECT(indicator);
            return {};
        },
        fail("the shell has stopped"));
}

void GtkTrayHost::listen_main_window(host::WindowListener listener) {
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
