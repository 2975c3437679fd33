/*
 * Each setter overwrites one shared atomic, so its value applies to later reads on any thread and
 * stays until it is set again.
 */
#include "core/http_testing.hpp"

#include "core/http.hpp"

namespace velmora::core::http {

void testing_hook::fail_header_append(int nth) {
    // A negative count is stored as 0, the off state.
    testing_state::appends_before_failure.store(nth > 0 ? nth : 0);
}

void testing_hook::allow_requests_again() {
    resume_requests();
}

void testing_hook::set_quick_exchange_limit(std::chrono::milliseconds limit) {
    testing_state::quick_limit_override.store(limit.count());
}

void testing_hook::set_overall_exchange_limit(std::chrono::milliseconds limit) {
    testing_state::overall_limit_override.store(limit.count());
}

void testing_hook::set_transfer_idle_limit(std::chrono::milliseconds limit) {
    testing_state::idle_limit_override.store(limit.count());
}

}  // namespace velmora::core::http
