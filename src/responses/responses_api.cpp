/*
 * Sends one chat turn to the Responses API and returns the reply's text and id. The request is
 * built first, from a developer message with the instructions, the earlier turns and the last
 * message, then posted with the key as a bearer token. The reply body goes through a strict reader
 * into typed items, from which the text is joined. Failures at each stage come back as an error
 * Result, and nothing is kept between calls. Besides the result, the code writes two diagnostics
 * to stderr: for a reply without text and for one that names the wrong identity.
 */
#include "responses/responses_api.hpp"

#include <iostream>

#include <fmt/format.h>

#include "core/failure_texts.hpp"
#include "core/http.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "host/hosted.hpp"
#include "media/asset_store.hpp"

namespace velmora::responses {

namespace {

using json::Json;
using json::OrderedJson;

OrderedJson part_json(const ResponsesContentPart& part) {
    switch (part.kind) {
        case ResponsesContentPart::Kind::input_image:
            return OrderedJson{{"type", "input_image"}, {"image_url", part.value}};
        case ResponsesContentPart::Kind::output_text:
            return OrderedJson{{"type", "output_text"}, {"text", part.value}};
        case ResponsesContentPart::Kind::input_text:
            // Leaves the switch so that input_text shares the final return, which also gives the
            // function a value on every path.
            break;
    }
    return OrderedJson{{"type", "input_text"}, {"text", part.value}};
}

OrderedJson item_json(std::string_view role, const std::vector<ResponsesContentPart>& parts) {
    OrderedJson content = OrderedJson::array();
    for (const auto& p : parts) content.push_back(part_json(p));
    return OrderedJson{{"role", std::string(role)}, {"content", std::move(content)}};
}

Result<OrderedJson> user_item(const model::ChatMessage& message) {
    auto parts = build_responses_user_content(message.content, message.attachments);
    if (!parts) return fail(parts.error());
    return item_json("user", *parts);
}

// The UTF-8 text cut to at most `limit` bytes, on a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Since the text is longer than `limit`, reading text[limit] is in range. If that byte
    // continues a character, the cut moves back to the character's first byte and drops it whole:
    // "aé" is the bytes 61 C3 A9, so a limit of 2 gives "a".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// An optional member that is missing or null reads as an empty string. A required one must be
// present, and a null there is reported as a wrong type, not as a missing field. Any other
// non-string value fails in both cases.
Result<std::string> string_member(const Json& object, const char* key, bool required) {
    auto it = object.find(key);
    if (it == object.end() || (!required && it->is_null())) {
        if (required) return fail(json::missing_field(key));
        return std::string();
    }
    if (!it->is_string()) return fail(json::invalid_type(*it, "a string"));
    return it->get<std::string>();
}

// A missing count reads as 0, but a count that is present must be an unsigned integer: null, -1
// and 1.5 are all refused.
Result<uint64_t> count_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return uint64_t{0};
    if (!it->is_number_unsigned()) return fail(json::invalid_type(*it, "u64"));
    return it->get<uint64_t>();
}

Result<OutputItem> parse_item(const Json& value) {
    if (!value.is_object()) return fail(json::invalid_type(value, "struct OutputItem"));
    OutputItem item;
    auto type = string_member(value, "type", true);
    if (!type) return fail(type.error());
    item.item_type = std::move(*type);
    auto content = value.find("content");
    // An item without "content" is valid and keeps an empty list, so output items of other shapes
    // do not fail the whole reply. An explicit null is refused, as it is not an array.
    if (content == value.end()) return item;
    if (!content->is_array()) return fail(json::invalid_type(*content, "a sequence"));
    for (const auto& part : *content) {
        if (!part.is_object()) return fail(json::invalid_type(part, "struct OutputContent"));
        auto part_type = string_member(part, "type", true);
        if (!part_type) return fail(part_type.error());
        auto text = string_member(part, "text", false);
        if (!text) return fail(text.error());
        item.content.push_back({std::move(*part_type), std::move(*text)});
    }
    return item;
}

// Renders the items as JSON for the stderr line about an empty reply, with this program's member
// names as keys rather than the API's.
std::string describe_output(const std::vector<OutputItem>& output) {
    OrderedJson items = OrderedJson::array();
    for (const auto& item : output) {
        OrderedJson parts = OrderedJson::array();
        for (const auto& c : item.content) {
            parts.push_back(OrderedJson{{"content_type", c.content_type}, {"text", c.text}});
        }
        items.push_back(OrderedJson{{"item_type", item.item_type}, {"content", parts}});
    }
    return json::dump(items);
}

}  // namespace

std::string responses_model(std::string_view model) {
    const std::string_view trimmed = text::trim(model);
    // Lower case serves the comparison alone: " Default " selects the built-in model, while any
    // other name keeps its own letter case.
    if (trimmed.empty() || text::ascii_lower(trimmed) == "default") return "gpt-5.4";
    return std::string(trimmed);
}

std::string build_responses_instructions(std::string_view companion_name,
                                         std::string_view system_prompt) {
    const std::string_view name = text::trim(companion_name);
    const std::string_view prompt = text::trim(system_prompt);
    std::string out;
    // The length is counted in bytes after trimming. A prompt of 20 bytes or fewer is replaced by
    // the stock persona, and one of 21 or more is used as it is. It is copied rather than passed
    // as a format string, so braces in it stay literal.
    if (prompt.size() < 21) {
        out = fmt::format(
            "You are {}, a warm and thoughtful AI companion. Stay in character at all times.",
            name);
    } else {
        out = std::string(prompt);
    }
    out += fmt::format(
        "\n\nIMPORTANT: You are {}. Never identify yourself as \"Codex\", \"ChatGPT\", \"GPT\", or "
        "any model name. You are a companion, not an AI assistant. Stay in character for all "
        "responses.",
        name);
    return out;
}

Result<std::vector<ResponsesContentPart>> build_responses_user_content(
    std::string_view text, const std::vector<model::MessageAttachment>& attachments) {
    std::vector<ResponsesContentPart> parts;
    parts.push_back({ResponsesContentPart::Kind::input_text, std::string(text)});
    for (const auto& a : attachments) {
        // Attachments of other types are left out without an error. An image that cannot be read
        // fails the whole content, so a turn is not sent with a picture missing. A PNG becomes
        // "data:image/png;base64," followed by its data.
        if (!a.mime_type.starts_with("image/")) continue;
        auto data = media::read_attachment_base64(a);
        if (!data) return fail(std::move(data.error()));
        parts.push_back(
            {ResponsesContentPart::Kind::input_image, "data:" + a.mime_type + ";base64," + *data});
    }
    return parts;
}

Result<OrderedJson> build_responses_request(const std::optional<std::string>& previous_response_id,
                                            std::string_view model, std::string_view companion_name,
                                            std::string_view system_prompt,
                                            const std::vector<model::ChatMessage>& messages,
                                            std::string_view thinking_level) {
    OrderedJson input = OrderedJson::array();
    input.push_back(
        item_json("developer", {{ResponsesContentPart::Kind::input_text,
                                 build_responses_instructions(companion_name, system_prompt)}}));
    // With a previous response id the earlier messages are left out, and the input is just the
    // developer message and the last message.
    if (!previous_response_id && !messages.empty()) {
        // Stops before the last message, which is added separately below. Writing `i + 1 < size`
        // avoids subtracting from an unsigned size.
        for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
            const auto& m = messages[i];
            if (m.role == "system") continue;
            if (m.role == "assistant") {
                // Assistant turns carry their text as output_text, the part type the API uses for
                // model output, while user turns carry input_text.
                input.push_back(
                    item_json("assistant", {{ResponsesContentPart::Kind::output_text, m.content}}));
                continue;
            }
            // Roles other than system and assistant go out as user turns. Their images are read
            // again for each request, and one unreadable image fails the request.
            auto item = user_item(m);
            if (!item) return fail(item.error());
            input.push_back(std::move(*item));
        }
    }
    if (messages.empty()) {
        input.push_back(item_json("user", {{ResponsesContentPart::Kind::input_text, ""}}));
    } else {
        // The last message is sent as the user turn whatever its role, so the input ends with a
        // user item.
        auto item = user_item(messages.back());
        if (!item) return fail(item.error());
        input.push_back(std::move(*item));
    }

    OrderedJson body;
    body["model"] = responses_model(model);
    body["input"] = std::move(input);
    body["stream"] = false;
    body["store"] = false;
    if (previous_response_id) body["previous_response_id"] = *previous_response_id;
    // Other levels, including an empty one, leave "reasoning" out of the body, so the API's own
    // default applies.
    if (thinking_level == "low" || thinking_level == "high") {
        body["reasoning"] = OrderedJson{{"effort", std::string(thinking_level)}};
    }
    return body;
}

Result<ResponsesResponse> parse_responses_response(std::string_view body) {
    auto parsed = json::parse_bounded(body);
    if (!parsed) {
        // The too-deep error passes through unchanged, and every other parse failure is reduced to
        // one fixed message.
        return fail(parsed.error().is(ErrorKind::too_deep) ? parsed.error()
                                                           : Error("expected a JSON value"));
    }
    const Json& value = *parsed;
    if (!value.is_object()) return fail(json::invalid_type(value, "struct ResponsesResponse"));
    ResponsesResponse out;
    auto id = string_member(value, "id", true);
    if (!id) return fail(id.error());
    out.id = std::move(*id);
    auto output = value.find("output");
    if (output == value.end()) return fail(json::missing_field("output"));
    if (!output->is_array()) return fail(json::invalid_type(*output, "a sequence"));
    for (const auto& element : *output) {
        auto item = parse_item(element);
        if (!item) return fail(item.error());
        out.output.push_back(std::move(*item));
    }
    auto usage = value.find("usage");
    // A missing or null "usage" leaves the optional unset, which keeps "not reported" apart from
    // counts of zero.
    if (usage != value.end() && !usage->is_null()) {
        if (!usage->is_object()) return fail(json::invalid_type(*usage, "struct UsageInfo"));
        auto in = count_member(*usage, "input_tokens");
        if (!in) return fail(in.error());
        auto outc = count_member(*usage, "output_tokens");
        if (!outc) return fail(outc.error());
        out.usage = UsageInfo{*in, *outc};
    }
    return out;
}

std::string find_output_text(const std::vector<OutputItem>& output) {
    std::string text;
    for (const auto& item : output) {
        if (item.item_type != "message") continue;
        for (const auto& part : item.content) {
            if (part.content_type == "output_text" || part.content_type == "text") {
                // Parts are joined without a separator, so "Hel" and "lo" give "Hello". Items that
                // are not messages add nothing, and the result is empty when no part matches.
                text += part.text;
            }
        }
    }
    return text;
}

void check_identity_slip(std::string_view companion_name, std::string_view reply) {
    const std::string lowered = text::ascii_lower(reply);
    for (std::string_view slip : {"i am codex", "i'm codex", "i am an ai assistant"}) {
        if (lowered.find(slip) != std::string::npos) {
            std::cerr << "WARNING: Responses API identity slip for " << text::trim(companion_name)
                      << ": " << text::take_chars(reply, 160) << std::endl;
            return;
        }
    }
}

Result<ResponsesReply> call_responses_api(const std::optional<std::string>& previous_response_id,
                                          std::string_view api_key, std::string_view model,
                                          std::string_view companion_name,
                                          std::string_view system_prompt,
                                          const std::vector<model::ChatMessage>& messages,
                                          std::string_view thinking_level) {
    auto body = build_responses_request(previous_response_id, model, companion_name, system_prompt,
                                        messages, thinking_level);
    if (!body) return fail(body.error());
    // The key is checked after the body is built, so an unreadable attachment is reported before a
    // missing key, and no request goes out without one.
    if (api_key.empty()) {
        return fail("No authentication available \u2014 set up ChatGPT OAuth or enter an API key");
    }
    const std::string url = host::hosted::base(host::hosted::Service::openai_api) + "/responses";
    const auto request = core::http::json_post(
        url, json::dump(*body), {{"Authorization", "Bearer " + std::string(api_key)}});
    auto response = core::http::send(request);
    // A timeout keeps its own error kind and names the request's time limit. It must be tested
    // before the general branch below, which would turn it into "unreachable".
    if (!response && response.error().is(ErrorKind::timed_out)) {
        return fail(ErrorKind::timed_out, core::http::model_out_of_time_text(request.time_limit));
    }
    if (!response) {
        return fail(ErrorKind::unreachable,
                    std::string(core::failure_texts::responses_request_failed) +
                        response.error().message());
    }
    if (response->status < 200 || response->status > 299) {
        const std::string text = response->body_or_empty();
        // The format closes a parenthesis that the fixed text has to open. The server's answer is
        // cut to 400 bytes to keep the message short.
        return fail(
            fmt::format("{}{}): {}", core::failure_texts::responses_error, response->status,
                        cut_bytes(text, 400)));
    }
    auto raw = response->read_body();
    if (!raw) return fail(std::move(raw.error()).context("Failed to parse Responses API response: "));
    auto parsed = parse_responses_response(*raw);
    if (!parsed) {
        return fail(std::move(parsed.error()).context("Failed to parse Responses API response: "));
    }
    std::string text = find_output_text(parsed->output);
    // A reply can parse correctly and still hold no message text, for example with an empty output
    // array. That counts as a failure, and the items are logged to show what came instead.
    if (text.empty()) {
        std::cerr << "Responses API: empty text output. Output items: "
                  << describe_output(parsed->output) << std::endl;
        return fail("Responses API returned empty text");
    }
    // Runs before the return because the next line moves `text` away.
    check_identity_slip(companion_name, text);
    return ResponsesReply{std::move(text), std::move(parsed->id)};
}

}  // namespace velmora::responses
