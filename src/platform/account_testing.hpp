#pragma once

// Test-only: replaces the public key the account requests carry. Include from tests alone.

#include <optional>
#include <string>

namespace velmora::platform::testing_hook {

// nullopt restores the build's key.
void set_anon_key_for_tests(std::optional<std::string> key);

}  // namespace velmora::platform::testing_hook
