#pragma once

// The platform account's commands.

#include <span>
#include <string>

#include "command/row.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/account.hpp"

namespace velmora::platform {

// Without an account service in the build every account command answers `not_configured_text`.
Result<PlatformSignUp> platform_sign_up(std::string email, std::string password);
Result<json::OrderedJson> platform_sign_in(std::string email, std::string password);
// Reports a credential store that could not delete the session.
Result<void> platform_sign_out();
// The public view of the stored session, or null.
Result<json::OrderedJson> platform_get_session();
Result<bool> platform_is_configured();

// The account commands.
std::span<const command::CommandEntry> commands();

}  // namespace velmora::platform
