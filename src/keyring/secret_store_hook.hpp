#pragma once

// For tests only: replaces the process's credential store and answers the previous one
// (nullptr for the built-in one). Passing nullptr restores the built-in store. Defined in the
// test hooks library that only test programs link (secret_store_hook.cpp).

#include <memory>
#include <mutex>

#include "keyring/secret_store.hpp"

namespace velmora::keyring::testing_hook {

std::unique_ptr<SecretStore> replace_secret_store(std::unique_ptr<SecretStore> store);

}  // namespace velmora::keyring::testing_hook

namespace velmora::keyring::testing_state {

// The store in place of the built-in one, and the lock secret_store() reads it under.
std::unique_ptr<SecretStore>& replacement();
std::mutex& replacement_mutex();

}  // namespace velmora::keyring::testing_state
