#pragma once

// For tests only: replaces the process's credential store and answers the previous one
// (nullptr for the built-in one). Passing nullptr restores the built-in store.

#include <memory>

#include "db/secrets/secret_store.hpp"

namespace velmora::db::secrets::testing_hook {

std::unique_ptr<SecretStore> replace_secret_store(std::unique_ptr<SecretStore> store);

}  // namespace velmora::db::secrets::testing_hook
