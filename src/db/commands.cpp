#include "db/commands.hpp"

#include "db/opener_arg.hpp"
#include "db/secrets/key_commands.hpp"
#include "db/settings_store.hpp"

namespace velmora::db {

std::span<const host::CommandEntry> commands() {
    using namespace host;
    using enum Runs;
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("save_settings", ordered, save_settings_command, db::opener,
                        record<model::SettingsPayload>("payload")),
        VELMORA_COMMAND("save_chain_api_key", ordered, secrets::save_chain_api_key, text("provider"),
                        text("key")),
        VELMORA_COMMAND("get_provider_api_key", ordered, secrets::get_provider_api_key,
                        text("provider")),
    };
    return rows;
}

}  // namespace velmora::db
