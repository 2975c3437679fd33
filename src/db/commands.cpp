/*
 * Builds the table that ties each storage command's name to its handler and to the arguments that
 * handler takes, with the key commands' handlers coming from the keyring module.
 */
#include "db/commands.hpp"

#include "db/opener_arg.hpp"
#include "db/settings_store.hpp"
#include "keyring/key_commands.hpp"

namespace velmora::db {

std::span<const command::CommandEntry> commands() {
    using namespace command;
    using enum Runs;
    // Static because the returned span only points at the rows; they are built on the first call
    // and shared by later ones.
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("save_settings", ordered, save_settings_command, db::opener,
                        record<model::SettingsPayload>("payload")),
        VELMORA_COMMAND("save_chain_api_key", ordered, keyring::save_chain_api_key,
                        text("provider"), text("key")),
        VELMORA_COMMAND("get_provider_api_key", ordered, keyring::get_provider_api_key,
                        text("provider")),
    };
    return rows;
}

}  // namespace velmora::db
