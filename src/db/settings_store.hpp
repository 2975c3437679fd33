#pragma once

// The settings record as rows of `profile` (category "settings", snake_case keys, one row per
// field) plus its two keys in the credential store.

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "db/connection.hpp"
#include "db/settings.hpp"
#include "dispatch/command.hpp"

namespace velmora::db {

// Writes one settings row; an existing row with the key, of any category, becomes this row.
Result<void> write_settings_row(Connection& db, std::string_view key, std::string_view value,
                                std::string_view updated_at);

// The record from the rows over the defaults, with the real stored keys (for the back end's own
// use: never hand it to the page unmasked). nullopt when no settings row exists. Moves a key of
// the older layout into the credential store.
Result<std::optional<SettingsPayload>> load_settings(Connection& db);

// Writes all rows in one transaction, then the keys. The answer shows the keys masked: a key
// field holding the mask keeps the stored key, a blank one deletes it.
Result<SettingsPayload> save_settings(const app::AppState& state, SettingsPayload payload);

// The command: the saved record as JSON.
Result<dispatch::RawJson> save_settings_command(const app::AppState& state,
                                                SettingsPayload payload);

}  // namespace velmora::db
