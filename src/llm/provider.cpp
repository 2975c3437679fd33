/*
 * Works out where a chat request goes and which credential it carries, from the provider settings
 * and an optional sign-in token. The token comes from a loader registered at run time, which is
 * asked again for each resolution; for a provider that reads it, a token beats both the typed
 * address and the API key. resolve_turn_target builds on the same helpers and adds the choice of
 * API.
 */
#include "llm/provider.hpp"

#include <mutex>

#include "core/text.hpp"
#include "host/hosted.hpp"
#include "model/providers.hpp"

namespace velmora::llm {
namespace {

std::mutex g_loader_mutex;
OAuthTokenLoader g_loader;

Result<std::string> call_loader() {
    OAuthTokenLoader loader;
    {
        // Only the copy is made under the lock. The loader runs outside it, so a slow one does not
        // hold up registration and one that calls set_oauth_token_loader does not deadlock.
        std::lock_guard lock(g_loader_mutex);
        loader = g_loader;
    }
    // No loader registered means not signed in, which is an empty token and not a failure.
    if (!loader) return std::string();
    return loader();
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// The base address for a sign-in token already read ("" when not signed in).
std::string base_url_for_token(const ProviderFields& settings, std::string_view token) {
    if (model::chat_reads_sign_in(settings.provider) && !token.empty()) {
        return chatgpt_backend_base();
    }
    std::string base(without_trailing_slashes(text::trim(settings.base_url)));
    // After trimming, "host/" becomes "host/v1" and "host/v1/" becomes "host/v1", so the suffix is
    // not doubled.
    if (model::chat_protocol(settings.provider) == model::Protocol::anthropic_messages &&
        !base.ends_with("/v1")) {
        base += "/v1";
    }
    return base;
}

}  // namespace

std::string chatgpt_backend_base() {
    return host::hosted::base(host::hosted::Service::chatgpt_backend);
}

std::string openai_api_base() {
    return host::hosted::base(host::hosted::Service::openai_api);
}

void set_oauth_token_loader(OAuthTokenLoader loader) {
    std::lock_guard lock(g_loader_mutex);
    g_loader = std::move(loader);
}

Result<std::string> load_provider_oauth_token() {
    Result<std::string> token;
    // Whatever the loader throws or reports ends as the one message below, so its details do not
    // reach the caller.
    try {
        token = call_loader();
    } catch (...) {
        token = fail("token loader failed");
    }
    if (!token) return fail("failed to load Codex OAuth token");
    // A token of whitespace trims to empty and so counts as not signed in.
    return std::string(text::trim(*token));
}

Result<void> validate_provider_config(const ProviderFields& settings) {
    if (text::trim(settings.model).empty()) return fail("Model is missing.");
    std::string token;
    if (model::chat_reads_sign_in(settings.provider)) {
        auto loaded = load_provider_oauth_token();
        if (!loaded) return fail(std::move(loaded.error()));
        token = std::move(*loaded);
    }
    if (text::trim(settings.base_url).empty()) return fail("Base URL is missing.");
    // A token stands in for the API key only; model and base URL are required before this point
    // either way.
    if (!token.empty()) return {};
    if (model::chat_key_required(settings.provider) && text::trim(settings.api_key).empty()) {
        return fail("API key is required for this provider.");
    }
    return {};
}

std::string resolve_provider_base_url(const ProviderFields& settings) {
    std::string token;
    if (model::chat_reads_sign_in(settings.provider)) {
        // A failed load is treated as signed out here, since a plain string can carry no error;
        // resolve_provider_credentials returns the failure instead.
        if (auto loaded = load_provider_oauth_token()) token = std::move(*loaded);
    }
    return base_url_for_token(settings, token);
}

namespace {

ProviderCredentials credentials_for_token(const ProviderFields& settings, std::string token) {
    // The address must be computed first, as the token is moved into the credential below. With
    // neither token nor key the credential stays nullopt.
    ProviderCredentials out{base_url_for_token(settings, token), std::nullopt};
    if (!token.empty()) {
        out.credential = std::move(token);
    } else if (auto key = text::trim(settings.api_key); !key.empty()) {
        out.credential = std::string(key);
    }
    return out;
}

}  // namespace

Result<ProviderCredentials> resolve_provider_credentials(const ProviderFields& settings) {
    std::string token;
    if (model::chat_reads_sign_in(settings.provider)) {
        auto loaded = load_provider_oauth_token();
        if (!loaded) return fail(std::move(loaded.error()));
        token = std::move(*loaded);
    }
    return credentials_for_token(settings, std::move(token));
}

Result<TurnTarget> resolve_turn_target(const ProviderFields& settings, SignIn sign_in) {
    const model::Protocol protocol = model::chat_protocol(settings.provider);
    if (protocol == model::Protocol::anthropic_messages) {
        // The Messages API takes the key as stored, in its own header.
        return TurnTarget{Route::anthropic_messages, resolve_provider_base_url(settings),
                          settings.api_key};
    }
    std::string token;
    // With SignIn::ignore the token stays empty, so address and credential come from the settings
    // as if signed out.
    if (model::chat_reads_sign_in(settings.provider) && sign_in == SignIn::use) {
        auto loaded = load_provider_oauth_token();
        if (!loaded) return fail(std::move(loaded.error()));
        token = std::move(*loaded);
    }
    // Read before the move on the next line, after which the token's content is unspecified.
    const bool signed_in = !token.empty();
    ProviderCredentials resolved = credentials_for_token(settings, std::move(token));
    TurnTarget target{Route::chat_completions, std::move(resolved.base_url),
                      std::move(resolved.credential)};
    if (protocol != model::Protocol::openai) return target;
    // An address typed as the ChatGPT backend's is the sign-in's route too; without a sign-in
    // its turn goes to the Responses API, OpenAI's as that address is.
    const bool backend = target.base_url == chatgpt_backend_base();
    // With SignIn::use the backend address means this route even without a token; with
    // SignIn::ignore it falls to the next branch.
    if (signed_in || (backend && sign_in == SignIn::use)) {
        target.route = Route::chatgpt;
    } else if (backend ||
               host::hosted::is_own_address(host::hosted::Service::openai_api, target.base_url)) {
        // The Responses API is OpenAI's alone: only an address the user gave as OpenAI's goes
        // there, and then to the hosted address in force.
        target.route = Route::responses;
        target.base_url = openai_api_base();
    }
    return target;
}

// "host/" and "/messages" give "host/messages": one slash at the join, however many either side
// had.
std::string join_base_url(std::string_view base, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string out(without_trailing_slashes(base));
    out += '/';
    out += path;
    return out;
}

std::string strip_codex_model_prefix(std::string_view model) {
    // Every leading repeat is removed, and an id that is nothing but the prefix comes out empty.
    constexpr std::string_view prefix = "openai-codex/";
    while (model.starts_with(prefix)) model.remove_prefix(prefix.size());
    return std::string(model);
}

}  // namespace velmora::llm
