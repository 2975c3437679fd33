#pragma once

// Test-only: lets a generated image be downloaded over plain http from a loopback fake server.
// Defined in the test hooks library that only test programs link (image_download_testing.cpp);
// the flag it sets is images.cpp's.

#include <atomic>

namespace velmora::media::testing_hook {

void allow_loopback_http_downloads(bool allow);

}  // namespace velmora::media::testing_hook

namespace velmora::media::testing_state {

extern std::atomic<bool> loopback_http_allowed;

}  // namespace velmora::media::testing_state
