/*
 * Decides which base address each hosted service uses: a built-in constant, or a loopback override
 * held in memory. Overrides arrive as a text list, pass the loopback check and land in a
 * mutex-guarded array that later lookups consult first. The same bases, reduced to scheme, host
 * and port, decide whether a URL belongs to a service.
 */
#include "host/hosted.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <mutex>
#include <optional>

#include "core/text.hpp"
#include "host/hosted_testing.hpp"

namespace velmora::host::hosted {
namespace {

struct NamedService {
    std::string_view name;
    Service service;
};

// The override array takes its size from this table but is indexed by enumerator value, so each
// Service needs a row here and values must stay below the row count.
constexpr NamedService NAMED_SERVICES[] = {
    {"openai_api", Service::openai_api},
    {"chatgpt_backend", Service::chatgpt_backend},
    {"elevenlabs_api", Service::elevenlabs_api},
    {"identity_provider", Service::identity_provider},
    {"account_service", Service::account_service},
    {"release_feed", Service::release_feed},
};

// Guards g_overrides. It is not recursive, so code holding it must not call base() or
// is_test_base().
std::mutex g_mutex;
std::optional<std::string> g_overrides[std::size(NAMED_SERVICES)];

// Returns a reference into the shared array, so the caller must hold g_mutex for as long as it
// uses it.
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
        case Service::release_feed:
            return RELEASE_FEED_ENDPOINT;
    }
    return OPENAI_API_BASE;
}

// "http://127.0.0.1:PORT" or "http://localhost:PORT", optionally followed by a path: the
// authority must be exactly that, so "http://127.0.0.1:1@host" is refused.
bool is_loopback(std::string_view address) {
    for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
        if (!address.starts_with(prefix)) continue;
        std::string_view rest = address.substr(prefix.size());
        const std::size_t port_end = rest.find_first_not_of("0123456789");
        if (port_end == 0) return false;
        return port_end == std::string_view::npos || rest[port_end] == '/';
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<Service> service_named(std::string_view name) {
    for (const auto& entry : NAMED_SERVICES) {
        if (entry.name == name) return entry.service;
    }
    return std::nullopt;
}

// Entries are handled left to right, so a later one for the same service replaces an earlier one.
// A refused entry is reported with its reason and the remaining ones still apply.
std::vector<RefusedBase> apply_test_bases(std::string_view value) {
    std::vector<RefusedBase> refused;
    while (!value.empty()) {
        const auto comma = value.find(',');
        const std::string_view entry = trimmed(value.substr(0, comma));
        // Advancing before any check lets each `continue` below move on to the next entry instead
        // of looping on the same one.
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        if (entry.empty()) continue;
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            refused.push_back({std::string(entry), "not service=address"});
            continue;
        }
        // Only the first '=' splits, so the address may contain more. Spaces around it are not
        // trimmed: "openai_api =..." is an unknown service.
        const auto service = service_named(entry.substr(0, equals));
        const std::string address(entry.substr(equals + 1));
        if (!service) {
            std::string known;
            for (const auto& named : NAMED_SERVICES) {
                known += (known.empty() ? "" : ", ") + std::string(named.name);
            }
            refused.push_back({std::string(entry), "unknown service; known: " + known});
        } else if (address.empty()) {
            // Caught here because set_base takes an empty address as a request to clear the
            // override and would report success.
            refused.push_back({std::string(entry), "no address"});
        } else if (!testing_state::set_base(*service, address)) {
            refused.push_back({std::string(entry), "only loopback http addresses count"});
        }
    }
    return refused;
}

// Returns a copy, since the override may be replaced once the lock is released.
std::string base(Service service) {
    std::lock_guard lock(g_mutex);
    if (const auto& override_base = slot(service)) return *override_base;
    return std::string(constant(service));
}

bool is_test_base(Service service) {
    std::lock_guard lock(g_mutex);
    return slot(service).has_value();
}

bool testing_state::set_base(Service service, const std::string& address) {
    std::lock_guard lock(g_mutex);
    if (address.empty()) {
        slot(service).reset();
        return true;
    }
    // A refused address leaves the previous override in place.
    if (!is_loopback(address)) return false;
    slot(service) = address;
    return true;
}

std::optional<Origin> parse_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    Origin origin;
    origin.scheme = text::ascii_lower(url.substr(0, scheme_end));
    if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
    auto rest = url.substr(scheme_end + 3);
    // Without a path, query or fragment the search gives npos, and min turns that into the full
    // length.
    auto authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host contains colons itself, so the port is sought only after the bracket:
    // "[::1]:8080" gives host "[::1]" and port "8080".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    origin.host = text::ascii_lower(host);
    origin.port = origin.scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        int value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first character it cannot use, so "80x" is caught by the end
        // check; it also accepts a minus sign, which the lower bound rejects.
        if (error != std::errc() || end != port.data() + port.size() || value <= 0 ||
            value > 65535) {
            return std::nullopt;
        }
        origin.port = value;
    }
    return origin;
}

// The built-in origin still counts while an override is set. Paths are not compared.
bool is_own_address(Service service, std::string_view url) {
    const auto origin = parse_origin(url);
    if (!origin) return false;
    if (origin == parse_origin(constant(service))) return true;
    // The two calls lock separately. If the override is cleared between them, base() returns the
    // constant, which has already failed to match, so the answer is false.
    return is_test_base(service) && parse_origin(base(service)) == origin;
}

}  // namespace velmora::host::hosted
