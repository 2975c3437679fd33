#include "keyring/secret_store_hook.hpp"

#include <utility>

namespace velmora::keyring {

std::unique_ptr<SecretStore> testing_hook::replace_secret_store(
    std::unique_ptr<SecretStore> store) {
    std::lock_guard lock(testing_state::replacement_mutex());
    // Another store has never shown a prompt.
    prompt_dismissed() = false;
    return std::exchange(testing_state::replacement(), std::move(store));
}

}  // namespace velmora::keyring
