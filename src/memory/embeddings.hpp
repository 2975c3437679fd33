#pragma once

// OpenAI's embeddings endpoint and the vector row of one memory item.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "model/settings.hpp"

namespace velmora::memory {

inline constexpr std::string_view embedding_model = "text-embedding-3-small";
inline constexpr std::size_t embedding_input_limit = 8000;
// A chat turn does not wait longer than this for the embedding of the user's message: without
// it the turn goes on without vector ranking.
inline constexpr std::chrono::seconds turn_embedding_time_limit{20};
// A memory item's embedding is a short exchange: a hanging endpoint must not hold its task.
inline constexpr std::chrono::seconds item_embedding_time_limit{30};

// POST <OpenAI base>/embeddings with the trimmed key; the failure texts the chat core and memory
// writing expect, of kind unreachable when no status arrived. Without `time_limit` the client's
// general bound applies.
Result<std::vector<float>> request_embedding(
    std::string_view api_key, std::string_view text,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);
// The first embedding of a reply body, or the reader's description.
Result<std::vector<float>> read_embedding_reply(std::string_view body);

// Why memory goes on without embeddings, said once on standard error.
inline constexpr std::string_view embeddings_skipped =
    "the chat address is not OpenAI's own, so its key is not sent to OpenAI's embeddings; "
    "memory goes on without them";

// Whether the chat key may embed at OpenAI: a key OpenAI issued (keyring::chat_key_is_openai).
// Says once, the first time it answers no, that memory goes on without embeddings.
bool embeddings_available(const model::SettingsPayload& settings);

// Embeds with the chat key when `embeddings_available`; otherwise fails (kind not_found) with
// `embeddings_skipped` and sends nothing.
Result<std::vector<float>> generate_embedding(
    std::string_view text, const model::SettingsPayload& settings,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Embeds the text and writes the item's one vector row on the task's connection. Every failure
// is dropped: the item just stays without a vector. Answers false when the endpoint could not
// be reached, so the items after it need not try.
bool embed_memory_item(const model::SettingsPayload& settings, std::string_view source_type,
                       std::string_view source_id, std::string_view text, db::Connection& db);

}  // namespace velmora::memory
