#pragma once

// Test-only: lets a generated image be downloaded over plain http from a loopback fake server.
// Include from tests alone.

namespace velmora::media::testing_hook {

void allow_loopback_http_downloads(bool allow);

}  // namespace velmora::media::testing_hook
