#pragma once

// Turning the provider fields of the settings into what a request needs: validation with the
// user-facing messages, the base address, the bearer credential, address joining and the
// model prefix of the Codex route.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::llm {

// The four settings fields every provider call starts from.
struct ProviderFields {
    std::string provider;
    std::string model;
    std::string base_url;
    std::string api_key;
};

struct ProviderCredentials {
    std::string base_url;
    std::optional<std::string> credential;
};

// The ChatGPT backend's base address in force (see host/hosted.hpp).
std::string chatgpt_backend_base();
std::string openai_api_base();

// Where the OpenAI sign-in token comes from. The Responses API module installs its loader;
// until one is installed nobody is signed in.
using OAuthTokenLoader = std::function<Result<std::string>()>;
void set_oauth_token_loader(OAuthTokenLoader loader);

// The sign-in token, trimmed ("" when not signed in); "failed to load Codex OAuth token".
Result<std::string> load_provider_oauth_token();

Result<void> validate_provider_config(const ProviderFields& settings);
std::string resolve_provider_base_url(const ProviderFields& settings);
// Reads the sign-in token once: the base address and the credential both come from that read,
// so a token only ever goes to the ChatGPT backend.
Result<ProviderCredentials> resolve_provider_credentials(const ProviderFields& settings);

// The four ways a chat turn can go.
enum class Route {
    anthropic_messages,  // POST {base}/messages, the key in x-api-key
    chat_completions,    // POST {base}/chat/completions, the credential as bearer
    responses,           // POST {OpenAI}/responses, the key as bearer
    chatgpt,             // the Codex program with the sign-in token
};

// Where a turn goes and with what credential. The turn, the title and compaction requests and
// both connection tests resolve through this one function, so a test checks the address and
// the key the turn will use.
struct TurnTarget {
    Route route;
    std::string base_url;
    std::optional<std::string> credential;
};

// Whether a ChatGPT sign-in is read (a turn whose token could not be renewed goes on without).
enum class SignIn { use, ignore };

// Fails only when reading the sign-in token fails ("failed to load Codex OAuth token").
Result<TurnTarget> resolve_turn_target(const ProviderFields& settings,
                                       SignIn sign_in = SignIn::use);

std::string join_base_url(std::string_view base, std::string_view path);
std::string strip_codex_model_prefix(std::string_view model);

}  // namespace velmora::llm
