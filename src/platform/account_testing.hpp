#pragma once

// Test-only: replaces the public key the account requests carry. Defined in the test hooks
// library that only test programs link (account_testing.cpp); the key it sets is account.cpp's.

#include <mutex>
#include <optional>
#include <string>

namespace velmora::platform::testing_hook {

// nullopt restores the build's key.
void set_anon_key_for_tests(std::optional<std::string> key);

}  // namespace velmora::platform::testing_hook

namespace velmora::platform::testing_state {

extern std::mutex key_mutex;
extern std::optional<std::string> key_override;

}  // namespace velmora::platform::testing_state
