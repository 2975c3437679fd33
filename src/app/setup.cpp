#include "app/setup.hpp"

#include <fmt/format.h>

#include "db/database.hpp"

namespace velmora::app {

Result<void> setup_app(shell::AppHandle& app, StateRegistry& states, const TrayHooks& tray) {
    auto db_path = db::open_database(app.app_data_dir());
    if (!db_path) return fail(db_path.error());
    states.manage(AppState{*db_path});

    bool has_tray = false;
    if (tray.build_tray_menu) {
        auto built = tray.build_tray_menu();
        if (!built) return fail(built.error());
        has_tray = *built;
    }
    if (has_tray && app.has_main_window() && tray.hide_main_window_on_close) {
        tray.hide_main_window_on_close();
    }
    return {};
}

std::string setup_failure_message(std::string_view error) {
    return fmt::format("Failed to setup app: error encountered during setup hook: {}", error);
}

}  // namespace velmora::app
