/*
 * Saves and reports one provider's key, showing the page the mask in place of a stored key.
 */
#include "keyring/key_commands.hpp"

#include "keyring/key_mask.hpp"
#include "keyring/secrets.hpp"

namespace velmora::keyring {

Result<void> save_chain_api_key(std::string provider, std::string key) {
    // Passing the mask on would overwrite the real key with it.
    if (is_key_mask(key)) return {};
    return save_api_key(provider, key);
}

Result<std::string> get_provider_api_key(std::string provider) {
    auto stored = load_api_key(provider);
    if (!stored) return fail(stored.error());
    return mask_key(*stored);
}

}  // namespace velmora::keyring
