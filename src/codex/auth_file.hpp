#pragma once

// The ChatGPT sign-in as the Codex program keeps it: its credential file ~/.codex/auth.json,
// which we read for the access token, and our two entries in the credential store (service
// "velmora"): the sign-in mode marker and an optional plain OpenAI token.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::codex {

inline constexpr std::string_view auth_mode_entry = "openai_auth_mode";
inline constexpr std::string_view oauth_token_entry = "openai_oauth_token";
inline constexpr std::string_view chatgpt_mode = "chatgpt";

// The user's home folder: $HOME when it is an absolute path, else the password database's.
std::optional<std::filesystem::path> home_dir();
// ~/.codex/auth.json, or nullopt without a home folder.
std::optional<std::filesystem::path> codex_auth_path();

// An entry of the service "velmora"; a missing entry reads as "".
Result<std::string> load_oauth_secret(std::string_view name);
Result<void> clear_oauth_secret(std::string_view name);
// The error is the store's own text.
Result<void> store_auth_mode_marker();

// The access token of the credential file (possibly empty), or the reader's message.
Result<std::string> read_codex_auth_file();
// The text of the credential file read as JSON (nesting bounded); the error is the parser's.
Result<json::Json> parse_auth_text(std::string_view text);
// The token out of the parsed file, in the file's order of token locations.
Result<std::string> codex_token_of(const json::Json& file);

// Milliseconds since 1970 by the system clock (0 before it).
std::int64_t now_millis();
// Whether the file's token must be renewed before use, at the given time.
bool codex_token_due(std::int64_t now_ms);
bool codex_token_due();

bool codex_oauth_connected();
Result<std::string> load_codex_oauth_token();

struct CodexOAuthStatus {
    bool connected = false;
};

// Both commands always succeed.
Result<CodexOAuthStatus> get_codex_oauth_status();
Result<void> disconnect_codex_oauth();

}  // namespace velmora::codex

template <>
struct velmora::json::json_fields<velmora::codex::CodexOAuthStatus> {
    static constexpr std::string_view name = "CodexOAuthStatus";
    static constexpr auto fields =
        std::tuple{field("connected", &velmora::codex::CodexOAuthStatus::connected)};
};
