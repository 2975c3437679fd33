/*
 * Sets or clears the request key kept in testing_state, holding the mutex declared beside it.
 */
#include "platform/account_testing.hpp"

#include <utility>

namespace velmora::platform {

void testing_hook::set_anon_key_for_tests(std::optional<std::string> key) {
    std::lock_guard lock(testing_state::key_mutex);
    testing_state::key_override = std::move(key);
}

}  // namespace velmora::platform
