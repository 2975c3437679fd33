#pragma once

// For tests only: runs `hook` once the picked file passed its checks and before it is copied, as
// a file that grows meanwhile would be; an empty hook removes it.

#include <functional>

namespace velmora::media::testing_hook {

void before_asset_copy(std::function<void()> hook);

}  // namespace velmora::media::testing_hook
