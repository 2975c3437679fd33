/*
 * Puts the account functions behind a table of named commands. The four that act on the account
 * first check is_configured and fail with a fixed text if there is no service; otherwise they pass
 * on the result or error of the account call. Sign-in and session replies are built by
 * public_session_json, so the session's tokens do not travel with them.
 */
#include "platform/commands.hpp"

#include "platform/account.hpp"

namespace velmora::platform {

Result<PlatformSignUp> platform_sign_up(std::string email, std::string password) {
    if (!is_configured()) return fail(std::string(not_configured_text));
    auto reply = sign_up(email, password);
    if (!reply) return fail(std::move(reply.error()));
    return public_sign_up(*reply);
}

Result<json::OrderedJson> platform_sign_in(std::string email, std::string password) {
    if (!is_configured()) return fail(std::string(not_configured_text));
    auto session = sign_in(email, password);
    if (!session) return fail(std::move(session.error()));
    return public_session_json(*session);
}

Result<void> platform_sign_out() {
    if (!is_configured()) return fail(std::string(not_configured_text));
    return clear_platform_session();
}

Result<json::OrderedJson> platform_get_session() {
    if (!is_configured()) return fail(std::string(not_configured_text));
    auto session = load_platform_session();
    if (!session) return fail(std::move(session.error()));
    // A failed load was handled above; a success holding an empty optional means there is no
    // stored session.
    if (!*session) return json::OrderedJson(nullptr);
    return public_session_json(**session);
}

Result<bool> platform_is_configured() {
    return is_configured();
}

std::span<const command::CommandEntry> commands() {
    using namespace command;
    using enum Runs;
    // Static, because the returned span only points at the rows and must stay valid after the
    // call.
    static const CommandEntry rows[] = {
        VELMORA_COMMAND("platform_sign_up", held, platform_sign_up, text("email"),
                        text("password")),
        VELMORA_COMMAND("platform_sign_in", held, platform_sign_in, text("email"),
                        text("password")),
        VELMORA_COMMAND("platform_sign_out", async, platform_sign_out),
        VELMORA_COMMAND("platform_get_session", async, platform_get_session),
        stateless(VELMORA_COMMAND("platform_is_configured", sync, platform_is_configured)),
    };
    return rows;
}

}  // namespace velmora::platform
