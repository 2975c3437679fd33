/*
 * Answers the base address of a service: the override a test has set, or else the build-time
 * constant. Both public functions work on one table under one mutex, so an address can be swapped
 * while other threads ask for it; base() returns a copy made under the lock.
 */
#include "core/hosted.hpp"

#include <mutex>
#include <optional>

#include "core/hosted_testing.hpp"

namespace velmora::core::hosted {
namespace {

std::mutex g_mutex;
// Indexed by the enumerator's value, so a new Service needs one more slot here.
std::optional<std::string> g_overrides[5];

std::optional<std::string>& slot(Service service) {
    return g_overrides[static_cast<int>(service)];
}

std::string_view constant(Service service) {
    switch (service) {
        case Service::openai_api:
            return OPENAI_API_BASE;
        case Service::chatgpt_backend:
            return CHATGPT_BACKEND_BASE;
        case Service::elevenlabs_api:
            return ELEVENLABS_API_BASE;
        case Service::identity_provider:
            return IDENTITY_PROVIDER_BASE;
        case Service::account_service:
            return ACCOUNT_SERVICE_BASE;
    }
    return OPENAI_API_BASE;
}

// "http://127.0.0.1:PORT" or "http://localhost:PORT", optionally followed by a path: the
// authority must be exactly that, so "http://127.0.0.1:1@host" is refused.
bool is_loopback(std::string_view address) {
    for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
        if (!address.starts_with(prefix)) continue;
        std::string_view rest = address.substr(prefix.size());
        // "8080/v1" stops at 4, on the slash, and passes; "1@host" stops at the "@" and is
        // refused.
        const std::size_t port_end = rest.find_first_not_of("0123456789");
        if (port_end == 0) return false;
        return port_end == std::string_view::npos || rest[port_end] == '/';
    }
    return false;
}

}  // namespace

std::string base(Service service) {
    std::lock_guard lock(g_mutex);
    if (const auto& override_base = slot(service)) return *override_base;
    return std::string(constant(service));
}

bool set_base_for_tests(Service service, const std::string& address) {
    std::lock_guard lock(g_mutex);
    if (address.empty()) {
        slot(service).reset();
        return true;
    }
    // A refused address leaves an earlier override in force.
    if (!is_loopback(address)) return false;
    slot(service) = address;
    return true;
}

}  // namespace velmora::core::hosted
