// The harnesses' process store: linked in place of the Secret Service one.

#include <memory>

#include "memory_store.hpp"

namespace velmora::keyring {

std::unique_ptr<SecretStore> make_default_secret_store() {
    return std::make_unique<fuzz::MemoryStore>();
}

}  // namespace velmora::keyring
