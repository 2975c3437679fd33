/*
 * Answers whether a ChatGPT sign-in is present, hands out its access token and tells when that
 * token is due for renewal. Two sources feed it: the JSON credential file under the home folder
 * and the entries in the credential store. The stored mode marker picks between them: with the
 * ChatGPT mode set, the token comes from the file, otherwise from the plain stored entry. Nothing
 * is cached here, so a credential file rewritten by another program is seen on the next call.
 */
#include "codex/auth_file.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <limits>
#include <system_error>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "keyring/secret_store.hpp"
#include "keyring/secrets.hpp"

namespace velmora::codex {
namespace {

using keyring::StoreError;

Result<keyring::Entry> open_oauth_entry(std::string_view name) {
    // The store's own cause is replaced by a fixed text here; store_auth_mode_marker opens its
    // entry directly so that it can pass the cause on.
    auto entry = keyring::secret_store().open(keyring::oauth_service, name);
    if (!entry) return fail("failed to open secure storage entry");
    return std::move(*entry);
}

// The whole file as text; the error is the system's text.
Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno still holds the reason of the failed open, so nothing that could overwrite it may
        // come between the open and this line.
        return fail(std::error_code(errno, std::generic_category()).message());
    }
    std::ostringstream text;
    // For an empty file this sets the failbit of `text`, not of `in`, so the result is an empty
    // string and the JSON parser has to judge it.
    text << in.rdbuf();
    if (in.bad()) return fail("read failed");
    return text.str();
}

// The prefixes let each caller word its message for a read error and for a parse error;
// codex_token_due passes empty ones because it drops the text.
Result<json::Json> read_auth_json(std::string_view read_prefix, std::string_view parse_prefix) {
    auto path = codex_auth_path();
    if (!path) return fail("no home");
    auto text = read_text(*path);
    if (!text) return fail(std::move(text.error()).context(read_prefix));
    auto parsed = parse_auth_text(*text);
    if (!parsed) return fail(std::move(parsed.error()).context(parse_prefix));
    return std::move(*parsed);
}

// A failed load counts as not being in this mode, so callers go on to the plain token entry, whose
// own load can then report the trouble.
bool is_chatgpt_mode() {
    auto mode = load_oauth_secret(auth_mode_entry);
    return mode && text::trim(*mode) == chatgpt_mode;
}

}  // namespace

Result<json::Json> parse_auth_text(std::string_view text) {
    return json::parse_bounded(text);
}

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home);
    }
    // The strings of the password record live in this buffer, so pw_dir is valid just until
    // return; the path made from it holds its own copy.
    std::vector<char> buffer(16384);
    passwd record{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> codex_auth_path() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".codex" / "auth.json";
}

// Absence is a success with an empty string, so callers have to test for blank text as well as for
// an error, as codex_oauth_connected does.
Result<std::string> load_oauth_secret(std::string_view name) {
    auto entry = open_oauth_entry(name);
    if (!entry) return fail(entry.error());
    auto value = keyring::secret_store().get(*entry);
    if (value) return std::move(*value);
    switch (value.error().kind) {
        // An unreachable service reads as not stored, as for every other entry of ours.
        case StoreError::no_entry:
        case StoreError::unavailable:
            return std::string();
        case StoreError::locked:
            return fail(std::string(keyring::locked_message));
        case StoreError::cancelled:
            return fail(std::string(keyring::closing_message));
        case StoreError::failed:
            break;
    }
    return fail("failed to load OAuth token from secure storage");
}

Result<void> clear_oauth_secret(std::string_view name) {
    return keyring::clear_oauth_secret(name);
}

// Sets the switch that is_chatgpt_mode reads; run_codex_login calls it after a token could be read
// from the file.
Result<void> store_auth_mode_marker() {
    auto& store = keyring::secret_store();
    auto entry = store.open(keyring::oauth_service, auth_mode_entry);
    if (!entry) return fail(entry.error().cause);
    if (auto stored = store.set(*entry, chatgpt_mode); !stored) return fail(stored.error().cause);
    return {};
}

Result<std::string> codex_token_of(const json::Json& file) {
    if (file.is_object()) {
        // The nested token wins over the top-level keys: with both tokens.access_token "a" and
        // OPENAI_API_KEY "b" the result is "a". A value that is null or not a string is passed
        // over, and the search goes on.
        if (auto tokens = file.find("tokens"); tokens != file.end() && tokens->is_object()) {
            if (auto t = tokens->find("access_token"); t != tokens->end() && t->is_string()) {
                return t->get<std::string>();
            }
        }
        for (const char* key : {"OPENAI_API_KEY", "accessToken", "access_token"}) {
            if (auto t = file.find(key); t != file.end() && t->is_string()) {
                return t->get<std::string>();
            }
        }
    }
    // The message gives key names and the auth_mode text, not the other values, which keeps tokens
    // out of error output. A file with auth_mode "chatgpt" and an empty tokens object yields
    // "auth_mode=chatgpt, keys: auth_mode, tokens".
    std::string mode = "unknown";
    std::string keys;
    if (file.is_object()) {
        if (auto m = file.find("auth_mode"); m != file.end() && m->is_string()) {
            mode = m->get<std::string>();
        }
        // nlohmann::json keeps object keys in byte order.
        for (const auto& [key, value] : file.items()) {
            if (!keys.empty()) keys += ", ";
            keys += key;
        }
    }
    return fail(fmt::format("No token found in auth.json (auth_mode={}, keys: {})", mode, keys));
}

Result<std::string> read_codex_auth_file() {
    // Tested first so that a missing home folder gets this wording instead of the short one in
    // read_auth_json.
    if (!home_dir()) return fail("Could not find home directory");
    auto file = read_auth_json("Could not read ~/.codex/auth.json: ", "Invalid auth.json format: ");
    if (!file) return fail(file.error());
    return codex_token_of(*file);
}

std::int64_t now_millis() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(since.count(), 0);
}

// A missing home folder or a file that cannot be read or parsed counts as due. A parsed file
// without a usable integer expiry counts as not due, since there is no time to compare with.
bool codex_token_due(std::int64_t now_ms) {
    if (!home_dir()) return true;
    auto file = read_auth_json("", "");
    if (!file) return true;
    if (!file->is_object()) return false;
    auto tokens = file->find("tokens");
    if (tokens == file->end() || !tokens->is_object()) return false;
    auto expires = tokens->find("expires_at");
    if (expires == tokens->end()) return false;
    std::int64_t expires_at = 0;
    // The JSON library keeps non-negative integers as unsigned, so both kinds need a branch.
    // Values above the signed 64-bit maximum, fractions and strings end in the last branch.
    if (expires->is_number_integer() && !expires->is_number_unsigned()) {
        expires_at = expires->get<std::int64_t>();
    } else if (expires->is_number_unsigned() &&
               expires->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        expires_at = static_cast<std::int64_t>(expires->get<std::uint64_t>());
    } else {
        return false;
    }
    // Five minutes in milliseconds: an expiry of 1,000,000 makes the token due from 700,000 on.
    constexpr std::int64_t lead_ms = 300'000;
    // Saturating: an expiry near the lowest value must not wrap round.
    if (expires_at < std::numeric_limits<std::int64_t>::min() + lead_ms) return true;
    return now_ms >= expires_at - lead_ms;
}

bool codex_token_due() {
    return codex_token_due(now_millis());
}

// Load failures read as not connected, which is why get_codex_oauth_status has no error to return.
bool codex_oauth_connected() {
    if (is_chatgpt_mode()) return read_codex_auth_file().has_value();
    auto token = load_oauth_secret(oauth_token_entry);
    return token && !text::trim(*token).empty();
}

Result<std::string> load_codex_oauth_token() {
    if (is_chatgpt_mode()) return read_codex_auth_file();
    return load_oauth_secret(oauth_token_entry);
}

Result<CodexOAuthStatus> get_codex_oauth_status() {
    return CodexOAuthStatus{codex_oauth_connected()};
}

// Leaves the credential file in place. Once the marker is gone, token loads stop consulting that
// file and turn to the plain entry.
Result<void> disconnect_codex_oauth() {
    (void)clear_oauth_secret(auth_mode_entry);
    (void)clear_oauth_secret(oauth_token_entry);
    return {};
}

}  // namespace velmora::codex
