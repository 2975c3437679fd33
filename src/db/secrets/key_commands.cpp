/*
 * Saves provider API keys and hands them back only through mask_key.
 */
#include "db/secrets/key_commands.hpp"

#include "db/secrets/key_mask.hpp"
#include "db/secrets/secrets.hpp"

namespace velmora::db::secrets {

Result<void> save_chain_api_key(std::string provider, std::string key) {
    // A mask sent back succeeds without a write, so it cannot replace the stored key.
    if (is_key_mask(key)) return {};
    return save_api_key(provider, key);
}

Result<std::string> get_provider_api_key(std::string provider) {
    auto stored = load_api_key(provider);
    if (!stored) return fail(stored.error());
    return mask_key(*stored);
}

}  // namespace velmora::db::secrets
