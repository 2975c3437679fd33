#pragma once

// The settings record as rows of `profile` (category "settings", snake_case keys, one row per
// field) plus its two keys in the credential store.

#include <optional>
#include <string>
#include <string_view>

#include "command/row.hpp"
#include "core/result.hpp"
#include "db/connection.hpp"
#include "db/opener.hpp"
#include "model/settings.hpp"

namespace velmora::db {

// Writes one settings row; an existing row with the key, of any category, becomes this row.
Result<void> write_settings_row(Connection& db, std::string_view key, std::string_view value,
                                std::string_view updated_at);

// What a keyring left locked (its unlock prompt dismissed) means to a load: a failure, or, for
// reads that only show whether keys are stored (the page's settings, the dashboards' status),
// keys not stored, so the rest of the answer still comes.
enum class LockedKeys { fail, read_as_absent };

// The record from the rows over the defaults, with the real stored keys (for the back end's own
// use: never hand it to the page unmasked). nullopt when no settings row exists. Moves a key of
// the older layout into the credential store.
Result<std::optional<model::SettingsPayload>> load_settings(Connection& db,
                                                            LockedKeys locked = LockedKeys::fail);

// The same record with only the chat key read: a turn never uses the image key, and each
// credential store read is a round trip to the keyring.
Result<std::optional<model::SettingsPayload>> load_settings_with_chat_key(
    Connection& db, LockedKeys locked = LockedKeys::fail);

// The same record with both keys empty, read without touching the credential store and without
// writing anything, so a locked keyring cannot break a reader that drops the keys anyway.
Result<std::optional<model::SettingsPayload>> load_settings_without_keys(Connection& db);

// Writes all rows in one transaction, then the keys. The answer shows the keys masked: a key
// field holding the mask keeps the stored key, a blank one deletes it.
Result<model::SettingsPayload> save_settings(const db::Opener& opener,
                                             model::SettingsPayload payload);

// The command: the saved record as JSON.
Result<json::RawJson> save_settings_command(const db::Opener& opener,
                                            model::SettingsPayload payload);

}  // namespace velmora::db
