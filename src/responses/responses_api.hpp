#pragma once

// The OpenAI Responses API route: its request, reply and reading.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "model/chat.hpp"

namespace velmora::responses {

struct ResponsesContentPart {
    enum class Kind { input_text, input_image, output_text };
    Kind kind = Kind::input_text;
    std::string value;  // the text, or the image's data URL
};

struct OutputContent {
    std::string content_type;
    std::string text;
};

struct OutputItem {
    std::string item_type;
    std::vector<OutputContent> content;
};

struct UsageInfo {
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
};

struct ResponsesResponse {
    std::string id;
    std::vector<OutputItem> output;
    std::optional<UsageInfo> usage;
};

struct ResponsesReply {
    std::string text;
    std::string response_id;
};

// "gpt-5.4" for an empty or "default" model, else the trimmed model.
std::string responses_model(std::string_view model);

// Instructions that pin the companion's identity, sent as the developer message.
std::string build_responses_instructions(std::string_view companion_name,
                                         std::string_view system_prompt);

// The text, then each image attachment as a data URL.
Result<std::vector<ResponsesContentPart>> build_responses_user_content(
    std::string_view text, const std::vector<model::MessageAttachment>& attachments);

// The request body, keys in wire order.
Result<json::OrderedJson> build_responses_request(
    const std::optional<std::string>& previous_response_id, std::string_view model,
    std::string_view companion_name, std::string_view system_prompt,
    const std::vector<model::ChatMessage>& messages, std::string_view thinking_level);

// Strict reader of the reply body.
Result<ResponsesResponse> parse_responses_response(std::string_view body);

// The concatenated text of the "output_text"/"text" parts of every "message" item.
std::string find_output_text(const std::vector<OutputItem>& output);

// Warns on stderr when the reply says it is Codex or an AI assistant.
void check_identity_slip(std::string_view companion_name, std::string_view reply);

// One non-streamed turn at OpenAI's Responses API.
Result<ResponsesReply> call_responses_api(const std::optional<std::string>& previous_response_id,
                                          std::string_view api_key, std::string_view model,
                                          std::string_view companion_name,
                                          std::string_view system_prompt,
                                          const std::vector<model::ChatMessage>& messages,
                                          std::string_view thinking_level);

}  // namespace velmora::responses
