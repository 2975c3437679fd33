#pragma once

// Base addresses of the hosted services the back end calls. They are fixed at build time; the
// only ways to point them elsewhere are the test hook in host/hosted_testing.hpp and, for a
// built binary under test, the environment variable VELMORA_TEST_HOSTED_BASES
// ("openai_api=http://127.0.0.1:8080,account_service=http://localhost:9090/x"; the release feed's
// entry is a whole endpoint, "release_feed=http://127.0.0.1:8080/releases/{{target}}/..."). Both
// accept loopback addresses alone, so no setting can send a key to another host.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::host::hosted {

enum class Service {
    openai_api,
    chatgpt_backend,
    elevenlabs_api,
    identity_provider,
    account_service,
    release_feed,
};

inline constexpr std::string_view OPENAI_API_BASE = "https://api.openai.com/v1";
inline constexpr std::string_view CHATGPT_BACKEND_BASE = "https://chatgpt.com/backend-api";
inline constexpr std::string_view ELEVENLABS_API_BASE = "https://api.elevenlabs.io";
// OpenAI's identity provider, which renews the Codex program's sign-in.
inline constexpr std::string_view IDENTITY_PROVIDER_BASE = "https://auth.openai.com";
// The platform account's authentication service; empty in a build that sets none.
inline constexpr std::string_view ACCOUNT_SERVICE_BASE = VELMORA_SUPABASE_URL;

// The updater's release feed: the platform service's address followed by the path whose
// placeholders the updater fills in before each check; empty in a build that sets no address.
inline constexpr std::string_view RELEASE_FEED_ENDPOINT =
    sizeof(VELMORA_PLATFORM_API_URL) > 1 ? VELMORA_PLATFORM_API_URL
        "/releases/{{target}}/{{arch}}/{{current_version}}"
                                         : "";

inline constexpr std::string_view TEST_BASES_VARIABLE = "VELMORA_TEST_HOSTED_BASES";

// The base address in force (the constant unless a test replaced it).
std::string base(Service service);

// True while a test (or VELMORA_TEST_HOSTED_BASES) has pointed the service at a loopback fake.
bool is_test_base(Service service);

struct Origin {
    std::string scheme;  // lower case
    std::string host;    // lower case
    int port = 0;        // the scheme's default when none is written

    bool operator==(const Origin&) const = default;
};

// The origin of an http or https address; none for anything else, or an address with
// user-info.
std::optional<Origin> parse_origin(std::string_view url);

// Whether an address the user typed is the service's own: its constant's origin (so
// "https://api.openai.com/v1" is OpenAI's, port 443), or, while a test points the service at a
// loopback fake, that fake's. A key issued for another host is never sent to the service.
bool is_own_address(Service service, std::string_view url);

// The service a name in VELMORA_TEST_HOSTED_BASES stands for ("openai_api", ...).
std::optional<Service> service_named(std::string_view name);

// An entry of VELMORA_TEST_HOSTED_BASES that was refused, and why ("unknown service ...").
struct RefusedBase {
    std::string entry;
    std::string reason;
    bool operator==(const RefusedBase&) const = default;
};

// Applies a VELMORA_TEST_HOSTED_BASES value; answers the entries it refused (no '=', unknown
// service, no address, not loopback), which change nothing.
std::vector<RefusedBase> apply_test_bases(std::string_view value);

}  // namespace velmora::host::hosted
