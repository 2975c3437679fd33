/*
 * Builds provider request bodies, posts them and reduces each answer to reply text or a failure.
 * Both senders follow one path: post, then sort out a timeout, an unreachable server and a status
 * outside 200 to 299, in that order, before a reader sees the body. The readers walk the strictly
 * parsed document through member, carrying a JSON pointer beside each value because repeated keys
 * are looked up by path. Embedding calls are handed to the memory code. Nothing is kept between
 * calls.
 */
#include "llm/wire.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/failure_texts.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "llm/provider.hpp"
#include "memory/embeddings.hpp"

namespace velmora::llm {
namespace {

namespace failure_texts = core::failure_texts;

using json::Json;
using json::StrictDocument;

constexpr std::string_view parse_failure = "failed to parse provider response";
constexpr std::string_view empty_reply = "Provider returned an empty response.";

// A listed member of a reply record: object by key (refusing a duplicate), or the positional
// form by index. nullptr when an optional member is absent.
Result<const Json*> member(const StrictDocument& doc, const Json& record, const std::string& at,
                           std::string_view record_name, std::size_t field_count,
                           std::string_view key, std::size_t position, bool required) {
    // The duplicate test comes before the lookup because find yields a single entry and would hide
    // that the key was repeated.
    if (record.is_object()) {
        auto pointer = json::pointer_child(at, key);
        if (doc.duplicated(pointer)) return fail(json::duplicate_field(key));
        auto it = record.find(std::string(key));
        if (it == record.end()) {
            if (required) return fail(json::missing_field(key));
            // This nullptr is a success value, so callers test the Result first and the pointer
            // second.
            return nullptr;
        }
        // The pointer leads into the parsed document and is valid only while that document lives;
        // the readers copy strings out before they return.
        return &*it;
    }
    if (record.is_array()) {
        // Surplus array elements are refused, while unlisted object keys are ignored. With one
        // field, ["a"] is read at position 0, ["a","b"] fails, and [] fails only for a required
        // member.
        if (record.size() > field_count) {
            return fail(json::invalid_length(record.size(), "fewer elements in array"));
        }
        if (position < record.size()) return &record[position];
        if (!required) return nullptr;
        return fail(json::invalid_length(
            record.size(), fmt::format("struct {} with {} element{}", record_name, field_count,
                                       field_count == 1 ? "" : "s")));
    }
    return fail(json::invalid_type(record, fmt::format("struct {}", record_name)));
}

// Path of a member that was just read. It must pick key or index by the same test as member, or
// the duplicate checks further down would look at the wrong place.
std::string child(const Json& record, const std::string& at, std::string_view key,
                  std::size_t position) {
    return record.is_array() ? json::pointer_child(at, position) : json::pointer_child(at, key);
}

// Serves records whose list is their one listed member, hence count 1 and position 0. A null is
// refused, not taken as an empty list.
Result<const Json*> list_member(const StrictDocument& doc, const Json& record,
                                const std::string& at, std::string_view record_name,
                                std::string_view key) {
    auto value = member(doc, record, at, record_name, 1, key, 0, true);
    if (!value) return value;
    if (!(*value)->is_array()) return fail(json::invalid_type(**value, "a sequence"));
    return value;
}

// An empty choices list is well formed and gives "", which later becomes the empty-reply failure;
// a missing list or a null content is an error here.
Result<std::string> chat_reply_text(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return fail(std::move(doc.error()));
    const Json& root = doc->value;
    auto choices = list_member(*doc, root, "", "OpenAiChatResponse", "choices");
    if (!choices) return fail(std::move(choices.error()));
    const auto choices_at = child(root, "", "choices", 0);
    std::optional<std::string> first;
    // Every choice must be a well-formed record; only the first is used.
    for (std::size_t i = 0; i < (*choices)->size(); ++i) {
        const Json& choice = (**choices)[i];
        const auto choice_at = json::pointer_child(choices_at, i);
        auto message = member(*doc, choice, choice_at, "OpenAiChoice", 1, "message", 0, true);
        if (!message) return fail(std::move(message.error()));
        const auto message_at = child(choice, choice_at, "message", 0);
        auto content = member(*doc, **message, message_at, "OpenAiMessage", 1, "content", 0, true);
        if (!content) return fail(std::move(content.error()));
        if (!(*content)->is_string()) return fail(json::invalid_type(**content, "a string"));
        // The loop goes on after the first text is found, so a malformed second choice still fails
        // the whole reply.
        if (!first) first = (*content)->get<std::string>();
    }
    if (!first) return std::string();
    return *first;
}

// Text is optional in a block, unlike the content of a chat choice. Blocks of
// [{"type":"x"},{"text":"Hi"},{"text":"there"}] give "Hi": the first is skipped, the last is
// checked but not joined on. nullopt means that no block had text.
Result<std::optional<std::string>> anthropic_reply_text(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return fail(std::move(doc.error()));
    const Json& root = doc->value;
    auto content = list_member(*doc, root, "", "AnthropicResponse", "content");
    if (!content) return fail(std::move(content.error()));
    const auto content_at = child(root, "", "content", 0);
    std::optional<std::string> first;
    for (std::size_t i = 0; i < (*content)->size(); ++i) {
        const Json& block = (**content)[i];
        auto text = member(*doc, block, json::pointer_child(content_at, i), "AnthropicBlock", 1,
                           "text", 0, false);
        if (!text) return fail(std::move(text.error()));
        if (*text == nullptr || (*text)->is_null()) continue;
        if (!(*text)->is_string()) return fail(json::invalid_type(**text, "a string"));
        if (!first) first = (*text)->get<std::string>();
    }
    return first;
}

// Last step of both readers: " Hi \n" becomes "Hi", and "\n" alone is a failure.
Result<std::string> usable_text(std::string_view text) {
    auto trimmed = text::trim(text);
    if (trimmed.empty()) return fail(std::string(empty_reply));
    return std::string(trimmed);
}

// A failure body can hold arbitrary bytes, so it is repaired to valid UTF-8 before it goes into a
// failure text.
std::string status_body_text(const core::http::Response& response) {
    return text::to_valid_utf8(response.body_or_empty());
}

}  // namespace

json::Json wire_message(std::string_view role, json::Json content) {
    return Json{{"content", std::move(content)}, {"role", std::string(role)}};
}

json::Json chat_completion_body(std::string_view model, json::Json messages, double temperature,
                                std::optional<int64_t> max_tokens) {
    Json body{{"messages", std::move(messages)},
              {"model", std::string(model)},
              {"temperature", temperature}};
    // Without a limit the key is left out, not sent as null, which leaves the choice to the
    // server.
    if (max_tokens) body["max_tokens"] = *max_tokens;
    return body;
}

json::Json anthropic_body(std::string_view model, json::Json messages, int64_t max_tokens,
                          std::optional<std::string> system) {
    Json body{{"max_tokens", max_tokens},
              {"messages", std::move(messages)},
              {"model", std::string(model)}};
    // Anthropic Messages takes the system prompt as a top-level field, not as a message with a
    // role.
    if (system) body["system"] = std::move(*system);
    return body;
}

std::string body_text(const json::Json& body) {
    return json::dump(body);
}

// Trimming only decides whether the body is blank; a body with text is returned with its outer
// whitespace.
std::string plain_status_failure(const core::http::Response& response) {
    auto text = status_body_text(response);
    if (!text::trim(text).empty()) return text;
    return std::string(failure_texts::provider_returned) + core::http::status_text(response.status);
}

Result<std::string> read_chat_completion_reply(std::string_view body) {
    auto text = chat_reply_text(body);
    // The reader's precise complaint is dropped here, so callers see one fixed text for every
    // malformed reply.
    if (!text) return fail(std::string(parse_failure));
    return usable_text(*text);
}

Result<std::string> read_anthropic_reply(std::string_view body) {
    auto text = anthropic_reply_text(body);
    if (!text) return fail(std::string(parse_failure));
    // No text block at all is caught here, blank text in usable_text; both give the same message.
    if (!*text) return fail(std::string(empty_reply));
    return usable_text(**text);
}

Result<std::vector<float>> read_embedding_reply(std::string_view body) {
    return memory::read_embedding_reply(body);
}

// The form changes the wording for an unreachable server and for a bad status only; timeouts and
// reply errors read the same in both. Without a credential no authorization header is sent.
Result<std::string> send_chat_completion(std::string_view address,
                                         const std::optional<std::string>& credential,
                                         const json::Json& body, FailureForm form) {
    std::vector<core::http::Header> headers;
    if (credential) headers.push_back({"authorization", "Bearer " + *credential});
    const auto request = core::http::json_post(std::string(address), body_text(body), headers);
    auto response = core::http::send(request);
    // The full address goes only into the request; failure texts written here show the redacted
    // one.
    const auto shown_address = core::http::redact_address(address);
    // Tested before the general failure so that a timeout keeps its own kind and callers can tell
    // it apart.
    if (!response && response.error().is(ErrorKind::timed_out)) {
        return fail(ErrorKind::timed_out, core::http::model_out_of_time_text(request.time_limit));
    }
    if (!response) {
        if (form == FailureForm::plain) return fail(std::string(failure_texts::failed_to_reach_provider));
        return fail(std::move(response.error())
                        .context(fmt::format("{}{}: ", failure_texts::network_error_reaching,
                                             shown_address)));
    }
    if (response->status < 200 || response->status > 299) {
        if (form == FailureForm::plain) return fail(plain_status_failure(*response));
        // The body is repaired first and then cut to 400 characters, so a long error page does not
        // swamp the message.
        return fail(fmt::format("{}{} from {}: {}", failure_texts::http_status,
                                core::http::status_text(response->status),
                                shown_address, text::take_chars(status_body_text(*response), 400)));
    }
    auto text = response->read_body();
    if (!text) return fail(std::string(parse_failure));
    return read_chat_completion_reply(*text);
}

// Has no form parameter: failures are worded as in the plain form. The key travels in its own
// header, not as a bearer token.
Result<std::string> send_anthropic_message(std::string_view address, std::string_view api_key,
                                           const json::Json& body) {
    const auto request =
        core::http::json_post(std::string(address), body_text(body),
                              {{"x-api-key", std::string(api_key)},
                               {"anthropic-version", std::string(anthropic_version)}});
    auto response = core::http::send(request);
    if (!response && response.error().is(ErrorKind::timed_out)) {
        return fail(ErrorKind::timed_out, core::http::model_out_of_time_text(request.time_limit));
    }
    if (!response) return fail(std::string(failure_texts::failed_to_reach_provider));
    if (response->status < 200 || response->status > 299) {
        return fail(plain_status_failure(*response));
    }
    auto text = response->read_body();
    if (!text) return fail(std::string(parse_failure));
    return read_anthropic_reply(*text);
}

Result<std::vector<float>> request_embedding(std::string_view api_key,
                                             std::string_view input_text) {
    return memory::request_embedding(api_key, input_text);
}

}  // namespace velmora::llm
