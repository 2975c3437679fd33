/*
 * Runs the start-up steps in order, with the database first because the image sweep and the
 * registered state both need its path. A database or tray failure ends start-up with an error.
 */
#include "app/setup.hpp"

#include <fmt/format.h>

#include "app/orphan_images.hpp"
#include "app/tray.hpp"
#include "codex/auth_file.hpp"
#include "db/database.hpp"
#include "llm/provider.hpp"

namespace velmora::app {

Result<void> setup_app(host::AppHandle& app, host::StateRegistry& states, host::TrayHost* tray) {
    auto db_path = db::open_database(app.app_data_dir());
    if (!db_path) return fail(db_path.error());
    // Unused images do no harm to a start, so a failed sweep is only a warning.
    if (auto swept = remove_orphan_chat_images(db::Opener(*db_path)); !swept) {
        fmt::print(stderr, "WARNING: skipped removing unused chat images: {}\n",
                   swept.error().message());
    }
    states.manage(host::AppState{*db_path});
    llm::set_oauth_token_loader(codex::load_codex_oauth_token);
    // A shell without a tray is a complete setup, not a failure.
    if (tray == nullptr) return {};
    return install_tray(app, *tray);
}

std::string setup_failure_message(const Error& error) {
    return fmt::format("Failed to setup app: error encountered during setup hook: {}",
                       error.message());
}

}  // namespace velmora::app
