#pragma once

// Stored keys never travel to the page. Wherever a result would carry one, it carries
// `stored_key_mask` instead ("" when nothing is stored). The mask holds bullets (U+2022), a blank
// and parentheses, which no provider key contains, so it cannot be mistaken for a real key.
// A key or settings record coming back from the page with the mask means "keep the stored key";
// "" deletes it; any other text replaces it.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "model/settings.hpp"

namespace velmora::keyring {

inline constexpr std::string_view stored_key_mask =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored)";

// True when the page sent the mask back (surrounding white space aside).
bool is_key_mask(std::string_view key);

// The mask for a stored key, "" for none.
std::string mask_key(std::string_view stored_key);

// The key ids of the settings' two key fields.
std::string chat_key_id(const model::SettingsPayload& settings);
std::string image_key_id(const model::SettingsPayload& settings);

// For records leaving the back end: both key fields become the mask or "".
void mask_settings_keys(model::SettingsPayload& settings);

// For records arriving from the page (connection tests and the like): a key field holding the
// mask becomes the key stored for the record's provider. In smoke-test mode, which never reads
// the credential store, it becomes "".
Result<void> resolve_masked_settings(model::SettingsPayload& settings);

}  // namespace velmora::keyring
