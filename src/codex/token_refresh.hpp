#pragma once

// Renewing the Codex program's sign-in at OpenAI's identity provider with the refresh token of
// its credential file, and writing the new tokens back into that file.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::codex {

// The Codex program's public OAuth client.
inline constexpr std::string_view codex_client_id = "app_EMoamEEZ73f0CkXaXp7hrann";

// The one renewal: the new access token, or the failure's message. Touches only the file.
Result<std::string> refresh_codex_auth_file(std::int64_t now_ms);
Result<std::string> refresh_codex_auth_file();

// The token a chat turn uses: renewed first when due; a failed renewal falls back to the stored
// token with one line on stderr.
Result<std::string> refresh_codex_token();

// The command: renews at once, whatever the mode and the due time.
Result<std::string> refresh_auth_token();

// The file's text as a renewal writes it: keys sorted, two blanks per level.
std::string auth_file_text(const json::Json& file);

struct RenewedAuth {
    std::string access_token;
    std::string file_text;  // the credential file with the new tokens, ready to be written
};

// The identity provider's reply to a renewal read into `file` (whose `tokens.refresh_token` is
// the one that was sent): the new access token, a new refresh token when the reply gives one, and
// the expiry from `expires_in` (an hour without one); or the step's message.
Result<RenewedAuth> apply_refresh_reply(json::Json& file, std::string_view reply_text,
                                        std::int64_t now_ms);

}  // namespace velmora::codex
