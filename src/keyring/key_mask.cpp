/*
 * Swaps keys for the mask on the way out and the mask for stored keys on the way in, using the ids
 * to find each field's entry.
 */
#include "keyring/key_mask.hpp"

#include "core/text.hpp"
#include "keyring/secrets.hpp"
#include "model/qa_mode.hpp"

namespace velmora::keyring {

bool is_key_mask(std::string_view key) {
    return text::trim(key) == stored_key_mask;
}

std::string mask_key(std::string_view stored_key) {
    return stored_key.empty() ? std::string() : std::string(stored_key_mask);
}

std::string chat_key_id(const model::SettingsPayload& settings) {
    return settings.provider;
}

std::string image_key_id(const model::SettingsPayload& settings) {
    // The prefix keeps the two keys of one provider apart: "x" is the chat id, "image-provider-x"
    // the image id.
    return "image-provider-" + settings.image_provider;
}

void mask_settings_keys(model::SettingsPayload& settings) {
    settings.api_key = mask_key(settings.api_key);
    settings.image_api_key = mask_key(settings.image_api_key);
}

Result<void> resolve_masked_settings(model::SettingsPayload& settings) {
    const bool qa = model::is_qa_mode();
    // Each pair holds a pointer to its field, so writes through it change the caller's record.
    for (auto [field, id] : {std::pair{&settings.api_key, chat_key_id(settings)},
                             std::pair{&settings.image_api_key, image_key_id(settings)}}) {
        if (!is_key_mask(*field)) continue;
        if (qa) {
            field->clear();
            continue;
        }
        auto stored = load_api_key(id);
        // A failure on the image key returns with the chat key already replaced.
        if (!stored) return fail(stored.error());
        *field = std::move(*stored);
    }
    return {};
}

}  // namespace velmora::keyring
