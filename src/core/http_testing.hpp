#pragma once

// Test-only: makes building a request's header list fail. Include from tests alone.

namespace velmora::core::http::testing_hook {

// The `nth` header line added from now on (1 = the next one) fails as when memory runs out;
// 0 turns the fault off.
void fail_header_append(int nth);

}  // namespace velmora::core::http::testing_hook
