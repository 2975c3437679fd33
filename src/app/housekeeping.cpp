/*
 * Answers small requests about the program through the shell's app handle: version, data folder
 * and reply notifications. Opening the folder goes through the same path lookup that reports it,
 * so both fail with the same error.
 */
#include "app/housekeeping.hpp"

#include "core/text.hpp"
#include "host/identity.hpp"

namespace velmora::app {

Result<std::string> get_app_version(host::AppHandle&) {
    return std::string(host::program_version());
}

Result<std::string> get_app_data_path(host::AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return fail(dir.error());
    // A Linux path may hold arbitrary bytes, while the answer has to be text.
    return text::to_valid_utf8(dir->native());
}

Result<void> open_app_data_folder(host::AppHandle& app) {
    auto dir = get_app_data_path(app);
    if (!dir) return fail(dir.error());
    return app.open(*dir);
}

std::string notification_body(std::string_view preview) {
    constexpr std::size_t limit = 80;
    if (text::char_count(preview) <= limit) return std::string(preview);
    // One character is kept free for the ellipsis: 80 characters pass unchanged, 81 become 79 plus
    // the ellipsis.
    std::string body(text::take_chars(preview, limit - 1));
    body += "\u2026";
    return body;
}

Result<void> notify_reply(host::AppHandle& app, std::string companion_name, std::string preview) {
    if (!app.has_main_window()) return {};
    // No notification while the user is looking at the window, or when that cannot be told.
    auto focused = app.is_focused();
    if (!focused || *focused) return {};
    app.notify(companion_name, notification_body(preview));
    return {};
}

}  // namespace velmora::app
