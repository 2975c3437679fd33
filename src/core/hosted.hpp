#pragma once

// Base addresses of the hosted services the back end calls. They are fixed at build time; the
// only way to point them elsewhere is the test hook in core/hosted_testing.hpp, which accepts
// loopback addresses alone. No setting or environment variable reaches them.

#include <string>
#include <string_view>

namespace velmora::core::hosted {

enum class Service {
    openai_api,
    chatgpt_backend,
    elevenlabs_api,
    identity_provider,
    account_service,
};

inline constexpr std::string_view OPENAI_API_BASE = "https://api.openai.com/v1";
inline constexpr std::string_view CHATGPT_BACKEND_BASE = "https://chatgpt.com/backend-api";
inline constexpr std::string_view ELEVENLABS_API_BASE = "https://api.elevenlabs.io";
// OpenAI's identity provider, which renews the Codex program's sign-in.
inline constexpr std::string_view IDENTITY_PROVIDER_BASE = "https://auth.openai.com";
// The platform account's authentication service; empty in a build that sets none.
inline constexpr std::string_view ACCOUNT_SERVICE_BASE = VELMORA_SUPABASE_URL;

// The base address in force (the constant unless a test replaced it).
std::string base(Service service);

}  // namespace velmora::core::hosted
