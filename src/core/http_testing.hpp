#pragma once

// Test-only hooks of the HTTP client, defined in the test hooks library that only test programs
// link (http_testing.cpp); the state they set is http.cpp's.

#include <atomic>
#include <chrono>

namespace velmora::core::http::testing_hook {

// The `nth` header line added from now on (1 = the next one) fails as when memory runs out;
// 0 turns the fault off.
void fail_header_append(int nth);

// Lets requests through again after cancel_all().
void allow_requests_again();

// What quick_exchange_limit() answers from now on; zero restores the standard limit.
void set_quick_exchange_limit(std::chrono::milliseconds limit);

// What overall_exchange_limit() and transfer_idle_limit() answer from now on; zero restores the
// standard limit.
void set_overall_exchange_limit(std::chrono::milliseconds limit);
void set_transfer_idle_limit(std::chrono::milliseconds limit);

}  // namespace velmora::core::http::testing_hook

namespace velmora::core::http::testing_state {

// Counts down to an injected failure; 0 when off.
extern std::atomic<int> appends_before_failure;
// Milliseconds; 0 for the standard limit.
extern std::atomic<long long> quick_limit_override;
extern std::atomic<long long> overall_limit_override;
extern std::atomic<long long> idle_limit_override;

}  // namespace velmora::core::http::testing_state
