#pragma once

// The three provider protocols: OpenAI-compatible chat completions, Anthropic Messages and
// embeddings. Request bodies are free-form JSON written compact with sorted keys; replies are
// read whole by strict readers. Every exchange is one request on a fresh client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::llm {

inline constexpr std::string_view anthropic_version = "2023-06-01";
inline constexpr std::string_view embedding_model = "text-embedding-3-small";
inline constexpr std::size_t embedding_input_limit = 8000;

// How `send_chat_completion` words a failure to reach the server or a failure status.
enum class FailureForm { plain, addressed };

// {"content": content, "role": role}
json::Json wire_message(std::string_view role, json::Json content);

json::Json chat_completion_body(std::string_view model, json::Json messages, double temperature,
                                std::optional<int64_t> max_tokens = std::nullopt);
json::Json anthropic_body(std::string_view model, json::Json messages, int64_t max_tokens,
                          std::optional<std::string> system = std::nullopt);

// The body as it goes on the wire: compact, keys in byte order.
std::string body_text(const json::Json& body);

Result<std::string> send_chat_completion(std::string_view address,
                                         const std::optional<std::string>& credential,
                                         const json::Json& body, FailureForm form);
Result<std::string> send_anthropic_message(std::string_view address, std::string_view api_key,
                                           const json::Json& body);
Result<std::vector<float>> request_embedding(std::string_view api_key, std::string_view text);

// Reply readers: the reply text (trimmed, never empty) or the failure text.
Result<std::string> read_chat_completion_reply(std::string_view body);
Result<std::string> read_anthropic_reply(std::string_view body);
// The embedding, or the reader's description (without the caller's prefix).
Result<std::vector<float>> read_embedding_reply(std::string_view body);

// The text of a failure status in the plain form: the body when it is not blank, else
// "Provider returned <status text>".
std::string plain_status_failure(const core::http::Response& response);

}  // namespace velmora::llm
