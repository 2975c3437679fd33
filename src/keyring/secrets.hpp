#pragma once

// Provider keys and named secrets in the credential store. Entry names: "provider:" + the key id
// trimmed and lower-cased, or a named secret as given, all under the service
// `com.quentrel.velmora`; the sign-in entries of the older service `velmora` are only deleted.
//
// When the Secret Service cannot be reached at all, reads answer "" and deletes succeed, each with
// one "WARNING: " line on stderr, so the application still starts and keyless settings still
// save; storing a key still fails. Nothing here ever writes a key or a secret to a log.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "keyring/secret_store.hpp"
#include "model/settings.hpp"

namespace velmora::keyring {

inline constexpr std::string_view key_service = "com.quentrel.velmora";
// The answers of a call the keyring never completed.
inline constexpr std::string_view locked_message =
    "secure storage is locked: its unlock prompt was dismissed";
inline constexpr std::string_view closing_message = "request cancelled: the app is closing";
inline constexpr std::string_view oauth_service = "velmora";

// "provider:" + the id without surrounding white space, in lower case.
std::string provider_entry_name(std::string_view key_id);

Result<Entry> open_provider_entry(std::string_view key_id);

// "" when no key is stored.
Result<std::string> load_api_key(std::string_view key_id);
// For reads that only show whether a key is stored (the settings a page reads): a keyring left
// locked, its unlock prompt dismissed, reads as nothing (nullopt) instead of failing, with one
// warning line, and is not asked again until a key is read or written through the others.
Result<std::optional<std::string>> load_api_key_unless_locked(std::string_view key_id);
// Stores the key trimmed; a key that is blank deletes the entry.
Result<void> save_api_key(std::string_view key_id, std::string_view key);
Result<void> clear_api_key(std::string_view key_id);

Result<std::string> load_secret(std::string_view name);
Result<void> save_secret(std::string_view name, std::string_view value);
Result<void> clear_secret(std::string_view name);

// Deletes an entry of the service `velmora`; a missing entry is success.
Result<void> clear_oauth_secret(std::string_view name);

// The wipe of all data: the listed keys, sign-in entries and session, then every other entry of
// both services. Never fails; an unreachable store leaves the entries where they were. False
// when a locked keyring (its unlock prompt dismissed) kept entries: they are still there.
bool clear_all_secrets();

// Whether the chat key is one OpenAI issued, so it may go to OpenAI's hosted services
// (embeddings, Responses, images, speech, transcription): the chat provider's row offers them
// and the chat is sent to OpenAI's own address (with no address typed, the row's fixed default).
// A key a compatible or local server issued never leaves for OpenAI.
bool chat_key_is_openai(const model::SettingsPayload& settings);

// The chat key, trimmed, when `chat_key_is_openai` holds; "" otherwise.
std::string openai_chat_key(const model::SettingsPayload& settings);

}  // namespace velmora::keyring
