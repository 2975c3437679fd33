#pragma once

// Renewing the Codex program's sign-in at OpenAI's identity provider with the refresh token of
// its credential file, and writing the new tokens back into that file.

#include <cstdint>
#include <string>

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

}  // namespace velmora::codex
