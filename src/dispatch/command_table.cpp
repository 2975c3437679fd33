#include "dispatch/command_table.hpp"

#include "app/data_commands.hpp"
#include "app/housekeeping.hpp"
#include "db/secrets/key_commands.hpp"
#include "db/settings_store.hpp"

namespace velmora::dispatch {

std::span<const CommandEntry> command_table() {
    using enum Runs;
    static const CommandEntry table[] = {
        VELMORA_COMMAND("get_app_data_path", async, app::get_app_data_path, app),
        VELMORA_COMMAND("open_app_data_folder", async, app::open_app_data_folder, app),
        VELMORA_COMMAND("get_app_version", async, app::get_app_version, app),
        VELMORA_COMMAND("notify_reply", async, app::notify_reply, app, text("companionName"),
                        text("preview")),
        VELMORA_COMMAND("export_all_data", async, app::export_all_data, state),
        VELMORA_COMMAND("delete_all_data", async, app::delete_all_data, state, app),
        VELMORA_COMMAND("save_settings", sync, db::save_settings_command, state,
                        record<db::SettingsPayload>("payload")),
        VELMORA_COMMAND("save_chain_api_key", sync, db::secrets::save_chain_api_key,
                        text("provider"), text("key")),
        VELMORA_COMMAND("get_provider_api_key", sync, db::secrets::get_provider_api_key,
                        text("provider")),
    };
    return table;
}

}  // namespace velmora::dispatch
