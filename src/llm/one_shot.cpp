/*
 * Sends one system text and one user text to the configured provider and returns the reply.
 * resolve_turn_target picks the address; the Anthropic route then uses the Messages format, and
 * any other route goes to chat completions with the user's own key, even where a turn would use
 * the Responses API.
 */
#include "llm/one_shot.hpp"

#include "core/text.hpp"
#include "llm/wire.hpp"
#include "model/providers.hpp"

namespace velmora::llm {

ProviderFields provider_fields(const model::SettingsPayload& s) {
    return {s.provider, s.model, s.base_url, s.api_key};
}

Result<std::string> request_one_shot(const model::SettingsPayload& s, std::string_view system_text,
                                     std::string_view user_text) {
    constexpr int64_t max_tokens = 300;
    const ProviderFields fields = provider_fields(s);
    // The sign-in token does not serve these requests: the key goes where the turn's would.
    auto target = resolve_turn_target(fields, SignIn::ignore);
    if (!target) return fail(target.error());
    if (target->route == Route::anthropic_messages) {
        // Checked on the fields, not the target, because an empty base URL has already become
        // "/v1" there and would look filled in.
        if (auto valid = validate_provider_config(fields); !valid) return fail(valid.error());
        json::Json messages = json::Json::array({wire_message("user", json::Json(user_text))});
        return send_anthropic_message(
            join_base_url(target->base_url, "/messages"), target->credential.value_or(""),
            anthropic_body(s.model, std::move(messages), max_tokens, std::string(system_text)));
    }
    // This path needs a key whatever the provider; one of spaces alone counts as missing.
    const std::string key(text::trim(s.api_key));
    if (key.empty()) {
        return fail("Title/compaction requires an OpenAI API key (OAuth-only mode skips this)");
    }
    std::string base = std::move(target->base_url);
    if (base.empty()) {
        // Only OpenAI's own row falls back to its fixed address; any other key stays home.
        if (model::chat_protocol(s.provider) != model::Protocol::openai) {
            return fail("Base URL is missing.");
        }
        base = openai_api_base();
    }
    json::Json messages = json::Json::array({wire_message("system", json::Json(system_text)),
                                             wire_message("user", json::Json(user_text))});
    // The codex prefix is cut here, so "openai-codex/gpt-4o" goes out as "gpt-4o".
    return send_chat_completion(join_base_url(base, "/chat/completions"), key,
                                chat_completion_body(strip_codex_model_prefix(s.model),
                                                     std::move(messages), 0.1, max_tokens),
                                FailureForm::plain);
}

}  // namespace velmora::llm
