#pragma once

// For tests only: runs `hook` once the picked file passed its checks and before it is copied, as
// a file that grows meanwhile would be; an empty hook removes it. Defined in the test hooks
// library that only test programs link (asset_store_testing.cpp); the hook it sets is
// asset_store.cpp's.

#include <functional>
#include <mutex>

namespace velmora::media::testing_hook {

void before_asset_copy(std::function<void()> hook);

}  // namespace velmora::media::testing_hook

namespace velmora::media::testing_state {

extern std::mutex hook_mutex;
extern std::function<void()> copy_hook;

}  // namespace velmora::media::testing_state
