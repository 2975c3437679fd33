/*
 * Moves the given hook into the shared copy hook while holding its mutex.
 */
#include "media/asset_store_testing.hpp"

#include <utility>

namespace velmora::media {

void testing_hook::before_asset_copy(std::function<void()> hook) {
    std::lock_guard lock(testing_state::hook_mutex);
    testing_state::copy_hook = std::move(hook);
}

}  // namespace velmora::media
