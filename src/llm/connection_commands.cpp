/*
 * Tests whether a provider can be reached, either with the saved settings or with settings sent
 * from the page before saving. Both paths validate the settings, resolve the same target a turn
 * would use and make one short exchange, unless QA mode answers first. They report differently:
 * the saved-settings check turns each failure into a negative result with a message, while the
 * page's test returns failures as errors. The page's test also reads the model list in the reply
 * to name an available model.
 */
#include "llm/connection_commands.hpp"

#include <chrono>
#include <concepts>

#include <fmt/format.h>

#include "core/failure_texts.hpp"
#include "core/http.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "db/connection.hpp"
#include "db/settings_store.hpp"
#include "keyring/key_mask.hpp"
#include "llm/one_shot.hpp"
#include "llm/provider.hpp"
#include "llm/wire.hpp"
#include "model/providers.hpp"
#include "model/qa_mode.hpp"

namespace velmora::llm {
namespace {

using json::Json;

constexpr std::string_view unreachable = core::failure_texts::failed_to_reach_provider;

// The provider's one name; an id outside the table is named as the interface's default.
std::string_view provider_label(std::string_view provider) {
    const model::ProviderRow* row = model::chat_provider(provider);
    return row ? row->name : model::openai_chat_row().name;
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Without a bearer value no authorization header is added at all, so a provider that needs no key
// gets a plain request.
core::http::Request get_models(std::string url, const std::optional<std::string>& bearer) {
    core::http::Request request;
    request.url = std::move(url);
    request.time_limit = core::http::quick_exchange_limit();
    if (bearer) request.headers.push_back({"authorization", "Bearer " + *bearer});
    return request;
}

// A models probe at the address and with the credential the turn would use.
core::http::Request probe_for(const TurnTarget& target) {
    // This route takes its key in x-api-key instead of a bearer header, so the request is built
    // without a credential and its header list is then set as a whole.
    if (target.route == Route::anthropic_messages) {
        auto request = get_models(join_base_url(target.base_url, "/models"), std::nullopt);
        request.headers = {{"x-api-key", target.credential.value_or("")},
                           {"anthropic-version", std::string(anthropic_version)}};
        return request;
    }
    return get_models(join_base_url(target.base_url, "/models"), target.credential);
}

ConnectionCheckResult failed(std::string message) {
    return {false, std::move(message)};
}

// The constraint accepts exactly Error, so a call with plain text goes to the string overload even
// where that text could convert to an Error.
template <std::same_as<Error> E>
ConnectionCheckResult failed(E error) {
    return failed(std::move(error).message());
}

// One quick exchange; a provider that stays silent through the whole limit is named as such, for
// "failed to reach provider" alone reads like a wrong address. The exchange's own kind tells that
// apart from a network failure: a clock of ours can read a moment short of the limit when curl's
// has already called it.
Result<core::http::Response> send_quick(const core::http::Request& request) {
    auto response = core::http::send(request);
    if (response) return response;
    if (!response.error().is(ErrorKind::timed_out)) return fail(std::string(unreachable));
    const auto limit = request.time_limit;
    // Whole seconds are shown as seconds and other limits in milliseconds: 5000 gives "5 s" and
    // 1500 gives "1500 ms".
    const std::string within = limit.count() % 1000 == 0 ? fmt::format("{} s", limit.count() / 1000)
                                                         : fmt::format("{} ms", limit.count());
    return fail(fmt::format("{}: no answer within {}", unreachable, within));
}

}  // namespace

// Collects the model ids from a reply in either of two shapes: an object with named fields, or an
// array holding the fields by position. So {"data":[{"id":"a"}]} and [[["a"]]] both give one id,
// "a". One malformed entry fails the whole reply, and ids gathered before it are discarded.
Result<std::vector<std::string>> read_models_reply(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return fail(std::move(doc.error()));
    // The parser reports repeated keys beside the value, so they have to be refused here before a
    // lookup settles on one of them.
    if (!doc->duplicates.empty()) return fail(json::duplicate_field(doc->duplicates.first_key()));
    const Json& root = doc->value;
    const Json* data = nullptr;
    if (root.is_object()) {
        if (auto it = root.find("data"); it != root.end()) data = &*it;
    } else if (root.is_array()) {
        // The positional form has room for one field only. An empty array passes and leaves the
        // data unset, like an object without that key.
        if (root.size() > 1)
            return fail(json::invalid_length(root.size(), "fewer elements in array"));
        if (!root.empty()) data = &root[0];
    } else {
        return fail(json::invalid_type(root, "struct ModelsResponse"));
    }
    std::vector<std::string> ids;
    // Missing data counts as an empty list, not as an error; data that is present must be an
    // array, so null is refused below.
    if (data == nullptr) return ids;
    if (!data->is_array()) return fail(json::invalid_type(*data, "a sequence"));
    for (const auto& entry : *data) {
        const Json* id = nullptr;
        if (entry.is_object()) {
            auto it = entry.find("id");
            // Unlike the data field, an id is required in both shapes: a missing key or an empty
            // array ends the reading.
            if (it == entry.end()) return fail(json::missing_field("id"));
            id = &*it;
        } else if (entry.is_array()) {
            if (entry.empty()) {
                return fail(json::invalid_length(0, "struct ModelRecord with 1 element"));
            }
            if (entry.size() > 1) {
                return fail(json::invalid_length(entry.size(), "fewer elements in array"));
            }
            id = &entry[0];
        } else {
            return fail(json::invalid_type(entry, "struct ModelRecord"));
        }
        if (!id->is_string()) return fail(json::invalid_type(*id, "a string"));
        ids.push_back(id->get<std::string>());
    }
    return ids;
}

ConnectionCheckResult check_connection_verdict(const db::Opener& opener) {
    if (model::is_qa_mode()) {
        return {true, "QA mode connected via deterministic local smoke-test provider."};
    }
    // The settings are moved out of the inner block so that the connection is released before any
    // network wait begins.
    std::optional<model::SettingsPayload> saved;
    {
        auto db = opener.open();
        if (!db) return failed(std::move(db.error()));
        auto loaded = db::load_settings(*db);
        if (!loaded) return failed(std::move(loaded.error()));
        saved = std::move(*loaded);
    }
    if (!saved) return failed("No provider configured yet.");
    const auto settings = provider_fields(*saved);
    if (auto valid = validate_provider_config(settings); !valid) return failed(valid.error());
    auto target = resolve_turn_target(settings);
    if (!target) return failed(std::move(target.error()));

    // This route is checked with a real message request for the configured model, limited to one
    // output token, instead of the models probe used further down.
    if (target->route == Route::anthropic_messages) {
        auto address = join_base_url(target->base_url, "/messages");
        Json body{{"max_tokens", 1},
                  {"messages", Json::array({wire_message("user", "hi")})},
                  {"model", settings.model}};
        auto check = core::http::json_post(address, body_text(body),
                                           {{"x-api-key", target->credential.value_or("")},
                                            {"anthropic-version", std::string(anthropic_version)}});
        // A user waits for this answer: a silent server must not hold it for long.
        check.time_limit = core::http::quick_exchange_limit();
        auto response = send_quick(check);
        if (!response) return failed(std::move(response.error()));
        // A 400 also counts as connected, since the server answered and objected only to the
        // request itself. Other statuses outside 200 to 299, such as 401, are reported as
        // failures.
        if (is_success(response->status) || response->status == 400) {
            return {true, "Anthropic connected."};
        }
        return failed(plain_status_failure(*response));
    }

    // No request is sent for this route; getting this far means that its target could be resolved,
    // and that decides the answer.
    if (target->route == Route::chatgpt) return {true, "ChatGPT connected via OAuth."};
    auto response = send_quick(probe_for(*target));
    if (!response) return failed(std::move(response.error()));
    if (is_success(response->status)) {
        return {true, std::string(provider_label(settings.provider)) + " connected."};
    }
    return failed(plain_status_failure(*response));
}

// The verdict already carries failures as a negative result, so this wrapper adds only the Result
// type and never returns an error.
Result<ConnectionCheckResult> check_connection(const db::Opener& opener) {
    return check_connection_verdict(opener);
}

Result<ConnectionTestResult> test_api_connection(model::SettingsPayload payload) {
    if (model::is_qa_mode()) {
        return ConnectionTestResult{
            true, payload.provider, payload.model,
            "QA mode is using the deterministic local smoke-test provider."};
    }
    // The page only ever holds the mask of a stored key.
    if (auto resolved = keyring::resolve_masked_settings(payload); !resolved) {
        return fail(std::move(resolved.error()));
    }
    // Taken after the mask step, so validation and the probe use the payload as that step left it.
    // Taken earlier, these fields could still hold the mask in place of the key.
    const auto settings = provider_fields(payload);
    if (auto valid = validate_provider_config(settings); !valid) return fail(valid.error());
    auto target = resolve_turn_target(settings);
    if (!target) return fail(std::move(target.error()));
    auto response = send_quick(probe_for(*target));
    if (!response) return fail(std::move(response.error()));
    if (!is_success(response->status)) return fail(plain_status_failure(*response));
    auto body = response->read_body();
    // An unreadable body and an unexpected structure give the same short text; the detailed reader
    // error is not passed on.
    if (!body) return fail("failed to parse provider response");
    auto ids = read_models_reply(*body);
    if (!ids) return fail("failed to parse provider response");
    // The first listed id is reported, which may differ from the model chosen in the payload; that
    // one is named only when the list is empty.
    std::string model = ids->empty() ? payload.model : ids->front();
    std::string message = "Connected. Model available: " + model;
    return ConnectionTestResult{true, payload.provider, std::move(model), std::move(message)};
}

}  // namespace velmora::llm
