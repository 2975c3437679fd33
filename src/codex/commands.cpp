/*
 * Ties four command names to their functions and run modes in a static table, so the returned span
 * stays valid for as long as the program runs.
 */
#include "codex/commands.hpp"

#include "codex/auth_file.hpp"
#include "codex/device_login.hpp"
#include "codex/token_refresh.hpp"

namespace velmora::codex {

std::span<const command::CommandEntry> commands() {
    using namespace command;
    using enum Runs;
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("start_codex_oauth", held, start_codex_oauth, handle),
        VELMORA_COMMAND("get_codex_oauth_status", ordered, get_codex_oauth_status),
        VELMORA_COMMAND("disconnect_codex_oauth", ordered, disconnect_codex_oauth),
        VELMORA_COMMAND("refresh_auth_token", held, refresh_auth_token),
    };
    return rows;
}

}  // namespace velmora::codex
