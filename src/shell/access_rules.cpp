/*
 * Decides whether a page may make a shell call, by exact lookup in a table fixed at compile time.
 * admit_call is the gate: it checks the local-page flag and the window label, then granted_key
 * splits the key at its bar and searches the group of that name. A call that no list names is
 * refused, so adding a name to a list opens that call to the page. The opener's URL check and the
 * grant count stand apart from this path.
 */
#include "shell/access_rules.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "host/app_handle.hpp"

namespace velmora::shell {

namespace {

// Ties a group's name to its list without copying: the views point into the constexpr arrays
// below, which live as long as the program.
struct Group {
    std::string_view name;
    std::span<const std::string_view> commands;
};

constexpr std::string_view app[] = {
    "version",          "name", "identifier", "bundle_type", "register_listener", "remove_listener",
    "app_shell_version"};
constexpr std::string_view event[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view window[] = {"get_all_windows",    "scale_factor",
                                       "inner_position",     "outer_position",
                                       "inner_size",         "outer_size",
                                       "is_fullscreen",      "is_minimized",
                                       "is_maximized",       "is_focused",
                                       "is_decorated",       "is_resizable",
                                       "is_maximizable",     "is_minimizable",
                                       "is_closable",        "is_visible",
                                       "is_enabled",         "title",
                                       "current_monitor",    "primary_monitor",
                                       "monitor_from_point", "available_monitors",
                                       "cursor_position",    "theme",
                                       "is_always_on_top",   "internal_toggle_maximize"};
constexpr std::string_view webview[] = {"get_all_webviews", "webview_position", "webview_size",
                                        "internal_toggle_devtools"};
constexpr std::string_view image[] = {"new", "from_bytes", "from_path", "rgba", "size"};
// A grant holds for its own group only: "close" here admits "plugin:resources|close" but not
// "plugin:window|close". In the same way "new" is listed separately for image, menu and tray.
constexpr std::string_view resources[] = {"close"};
constexpr std::string_view path[] = {"resolve_directory", "resolve", "normalize", "join",
                                     "dirname",           "extname", "basename",  "is_absolute"};
constexpr std::string_view menu[] = {"new",
                                     "append",
                                     "prepend",
                                     "insert",
                                     "remove",
                                     "remove_at",
                                     "items",
                                     "get",
                                     "popup",
                                     "create_default",
                                     "set_as_app_menu",
                                     "set_as_window_menu",
                                     "text",
                                     "set_text",
                                     "is_enabled",
                                     "set_enabled",
                                     "set_accelerator",
                                     "set_as_windows_menu_for_nsapp",
                                     "set_as_help_menu_for_nsapp",
                                     "is_checked",
                                     "set_checked",
                                     "set_icon"};
constexpr std::string_view tray[] = {"new",
                                     "get_by_id",
                                     "remove_by_id",
                                     "set_icon",
                                     "set_menu",
                                     "set_tooltip",
                                     "set_title",
                                     "set_visible",
                                     "set_temp_dir_path",
                                     "set_icon_as_template",
                                     "set_show_menu_on_left_click"};
constexpr std::string_view dialog[] = {"ask", "confirm", "message", "save", "open"};
constexpr std::string_view notification[] = {"is_permission_granted",
                                             "request_permission",
                                             "notify",
                                             "register_action_types",
                                             "register_listener",
                                             "cancel",
                                             "get_pending",
                                             "remove_active",
                                             "get_active",
                                             "check_permissions",
                                             "show",
                                             "batch",
                                             "list_channels",
                                             "delete_channel",
                                             "create_channel",
                                             "permission_state"};
constexpr std::string_view opener[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view updater[] = {"check", "download", "install", "download_and_install"};
// The update banner's "Restart": into an installed update, else the window closes.
constexpr std::string_view process[] = {"restart"};

// A list above grants nothing until it has a row here. The 14 must follow the row count: more rows
// would not compile, fewer would leave empty groups at the end. Group names must be unique,
// because the lookup stops at the first match.
constexpr std::array<Group, 14> granted{{
    {"app", app},
    {"event", event},
    {"window", window},
    {"webview", webview},
    {"image", image},
    {"resources", resources},
    {"path", path},
    {"menu", menu},
    {"tray", tray},
    {"dialog", dialog},
    {"notification", notification},
    {"opener", opener},
    {"updater", updater},
    {"process", process},
}};

// For "plugin:event|listen", cutting the prefix leaves "event|listen"; the bar is at 5, so the
// group is "event" and the command "listen". Both are matched whole and case-sensitively, with no
// wildcards.
bool granted_key(std::string_view key) {
    // Has to come before the cut: remove_prefix on a view shorter than the prefix is undefined
    // behaviour.
    if (!is_plugin_key(key)) return false;
    key.remove_prefix(plugin_prefix.size());
    // The first bar splits, so "event|emit|x" gives the command "emit|x", which no list holds.
    auto bar = key.find('|');
    if (bar == std::string_view::npos) return false;
    const auto group_name = key.substr(0, bar);
    const auto command = key.substr(bar + 1);
    for (const auto& group : granted) {
        // The matching group's answer is final; a command it lacks is not looked for in later
        // groups.
        if (group.name == group_name)
            return std::ranges::find(group.commands, command) != group.commands.end();
    }
    return false;
}

}  // namespace

bool is_plugin_key(std::string_view key) {
    return key.starts_with(plugin_prefix);
}

std::string not_allowed_message(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

// All three conditions must hold, and each failure gives the same message, so the caller cannot
// tell which one it was. A plain application command fails here too, since granted_key wants the
// prefix; is_plugin_key tells the two kinds apart beforehand.
Result<void> admit_call(std::string_view key, std::string_view window_label, bool local_page) {
    if (!local_page || window_label != host::main_window_label || !granted_key(key)) {
        return fail(not_allowed_message(key));
    }
    return {};
}

bool url_in_opener_scope(std::string_view url) {
    constexpr std::string_view allowed[] = {"mailto:", "tel:", "http://", "https://"};
    return std::ranges::any_of(allowed, [&](std::string_view p) { return url.starts_with(p); });
}

// Sums the list sizes through the table, so a name listed twice counts twice.
std::size_t granted_key_count() {
    std::size_t n = 0;
    for (const auto& group : granted) n += group.commands.size();
    return n;
}

}  // namespace velmora::shell
