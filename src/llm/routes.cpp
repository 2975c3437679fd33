/*
 * Sends one turn to the backend its settings select and answers the reply text. call_model_route
 * resolves the target and hands over to one route, which puts the messages into its backend's form
 * and makes the call. The Codex and Responses turns use a prompt built here from the settings,
 * while the other two send the prepared input.system_prompt. Those first two also save a thread
 * id, and only once a reply has arrived.
 */
#include "llm/routes.hpp"

#include "codex/app_server.hpp"
#include "codex/exec_run.hpp"
#include "codex/token_refresh.hpp"
#include "core/warning.hpp"
#include "db/conversations.hpp"
#include "llm/message_content.hpp"
#include "llm/one_shot.hpp"
#include "llm/provider.hpp"
#include "llm/system_prompt.hpp"
#include "llm/wire.hpp"
#include "model/providers.hpp"
#include "responses/responses_api.hpp"

namespace velmora::llm {

namespace {

using model::chat_protocol;

// Thread ids are stored under the name of the backend that issued them, so codex_route asks for
// its own kind and not for a response id.
constexpr std::string_view responses_thread = "responses";
constexpr std::string_view chatgpt_thread = "chatgpt";

std::optional<std::string> load_thread(const RouteInput& input, std::string_view provider) {
    if (!input.conversation_id) return std::nullopt;
    auto thread = db::load_provider_thread(input.scope.db, *input.conversation_id, provider);
    // A failed lookup counts as no thread: the turn then goes on without one instead of ending in
    // an error.
    return thread ? *thread : std::nullopt;
}

void save_thread(const RouteInput& input, std::string_view thread_id, std::string_view provider) {
    if (!input.conversation_id) return;
    if (auto saved =
            db::save_provider_thread(input.scope.db, *input.conversation_id, thread_id, provider);
        !saved) {
        // The reply is already there at this point, so a failed save is only logged and the user
        // still gets the answer.
        core::warn("failed to save the provider thread", saved.error());
    }
}

Result<std::string> anthropic_route(const RouteInput& input, const TurnTarget& target) {
    const ProviderFields fields = provider_fields(input.settings);
    if (auto valid = validate_provider_config(fields); !valid) return fail(valid.error());
    json::Json messages = json::Json::array();
    for (const auto& m : input.messages) {
        auto converted = to_anthropic_message(m);
        // One message that cannot be converted ends the turn before anything is sent, rather than
        // leaving a gap in the history.
        if (!converted) return fail(converted.error());
        messages.push_back(std::move(*converted));
    }
    // The system prompt travels beside the messages here, not as the first of them, and the model
    // name is passed as set, without the prefix stripping the other routes do.
    return send_anthropic_message(join_base_url(target.base_url, "/messages"),
                                  target.credential.value_or(""),
                                  anthropic_body(input.settings.model, std::move(messages), 512,
                                                 std::string(input.system_prompt)));
}

Result<std::string> openai_compatible_route(const RouteInput& input, const TurnTarget& target) {
    // The system prompt has to be the first element, as the history is appended behind it.
    json::Json messages =
        json::Json::array({wire_message("system", json::Json(std::string(input.system_prompt)))});
    for (const auto& m : input.messages) {
        auto converted = to_openai_message(m);
        if (!converted) return fail(converted.error());
        messages.push_back(std::move(*converted));
    }
    return send_chat_completion(join_base_url(target.base_url, "/chat/completions"),
                                target.credential,
                                chat_completion_body(strip_codex_model_prefix(input.settings.model),
                                                     std::move(messages), 0.85),
                                FailureForm::addressed);
}

// The Codex program answers a ChatGPT sign-in: one exec run for a message with images, the
// app-server for every other turn; either continues the conversation's Codex thread.
Result<std::string> codex_route(const RouteInput& input, const std::string& system_prompt) {
    // The caller must have checked that there is a message. Only this last one is sent, so what
    // was said earlier reaches Codex through the stored thread alone.
    const model::ChatMessage& last = input.messages.back();
    const std::string model = strip_codex_model_prefix(input.settings.model);
    const std::optional<std::string> thread = load_thread(input, chatgpt_thread);
    Result<codex::CodexTurnResult> result;
    if (!last.attachments.empty()) {
        std::vector<std::string> images = collect_image_attachments(last.attachments);
        // Reached when the message has attachments but none with an image type, such as a single
        // PDF.
        if (images.empty()) return fail("No image attachments available for OAuth vision request");
        // Checked against the chat-images folder before the program starts, so a rejected path
        // ends the turn without a run.
        auto inside = codex::check_image_paths(images, input.scope.data_dir() / "chat-images");
        if (!inside) return fail(inside.error());
        result = codex::codex_exec_blocking(
            {system_prompt, model, last.content, thread, std::move(images)});
    } else {
        result = codex::codex_turn_blocking({system_prompt, model, last.content, thread});
    }
    if (!result) return fail(result.error());
    // A failed turn has returned above, which leaves the earlier thread id in place for the next
    // attempt.
    save_thread(input, result->thread_id, chatgpt_thread);
    return std::move(result->text);
}

Result<std::string> openai_route(const RouteInput& input, const TurnTarget& target) {
    // Repeated here because call_model_route makes this check only for a ChatGPT target.
    if (input.messages.empty() || input.messages.back().content.empty()) {
        return fail("No user message to send");
    }
    // This route builds its own prompt, so a compaction summary does not reach it.
    const std::string system_prompt = build_system_prompt(input.settings, input.memory_context);
    // Responses are sent with "store": false, so an earlier response id can never be resolved:
    // every turn carries the full history, and the new id is still kept as the thread.
    auto reply = responses::call_responses_api(std::nullopt, target.credential.value_or(""),
                                               strip_codex_model_prefix(input.settings.model),
                                               input.settings.companion_name, system_prompt,
                                               input.messages, input.settings.thinking_level);
    if (!reply) return fail(reply.error());
    save_thread(input, reply->response_id, responses_thread);
    return std::move(reply->text);
}

}  // namespace

Result<std::string> call_model_route(const RouteInput& input) {
    const ProviderFields fields = provider_fields(input.settings);
    // The result is kept unchecked for now: a failure matches neither test below and is dealt with
    // further down, where the provider decides whether it counts.
    auto target = resolve_turn_target(fields);
    if (target && target->route == Route::anthropic_messages) return anthropic_route(input, *target);
    if (target && target->route == Route::chatgpt) {
        if (input.messages.empty() || input.messages.back().content.empty()) {
            return fail("No user message to send");
        }
        // Renewed first when due; a token that cannot be had sends the turn to the API key.
        auto token = codex::refresh_codex_token();
        if (token && !token->empty()) {
            return codex_route(input, build_system_prompt(input.settings, input.memory_context));
        }
        // Replaces the ChatGPT target, so the tests below judge the outcome of this second lookup,
        // be it another route or an error.
        target = resolve_turn_target(fields, SignIn::ignore);
    }
    if (!target) {
        // The Responses route reads the sign-in silently; the others report its failure.
        if (chat_protocol(input.settings.provider) != model::Protocol::openai) {
            return fail(target.error());
        }
        target = resolve_turn_target(fields, SignIn::ignore);
        if (!target) return fail(target.error());
    }
    if (target->route == Route::responses) return openai_route(input, *target);
    // Reached by chat completions only: anthropic_route validates for itself, and the Responses
    // route has already left.
    if (auto valid = validate_provider_config(fields); !valid) return fail(valid.error());
    return openai_compatible_route(input, *target);
}

// Keeps the order of the attachments and answers an empty list when none is an image, which
// codex_route relies on. From image/png, application/pdf and image/jpeg it returns the first and
// third path.
std::vector<std::string> collect_image_attachments(
    const std::vector<model::MessageAttachment>& attachments) {
    std::vector<std::string> paths;
    for (const auto& a : attachments) {
        if (a.mime_type.starts_with("image/")) paths.push_back(a.local_path);
    }
    return paths;
}

}  // namespace velmora::llm
