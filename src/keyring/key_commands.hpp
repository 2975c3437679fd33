#pragma once

// The two commands through which the page stores and checks one provider's key.

#include <string>

#include "core/result.hpp"

namespace velmora::keyring {

// The mask keeps the stored key, a blank key deletes it, any other text replaces it.
Result<void> save_chain_api_key(std::string provider, std::string key);

// The mask when a key is stored, "" when none: the key itself never leaves the back end.
Result<std::string> get_provider_api_key(std::string provider);

}  // namespace velmora::keyring
