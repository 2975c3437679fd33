#pragma once

// Which messages are worth keeping word for word.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/chat.hpp"

namespace velmora::memory {

// "User: Hi there": the role's label and the first 400 characters of the content.
std::string format_transcript_line(const model::ChatMessage& message);

// How much a message is worth keeping word for word when older turns are compacted.
int32_t score_message_salience(const model::ChatMessage& message);

// Indices of the `n` most salient messages, each with the assistant reply right after it.
std::set<std::size_t> select_salient_messages(const std::vector<model::ChatMessage>& messages,
                                              std::size_t n);

// A summary built locally, for when the model cannot write one.
std::string summarize_earlier_context(const std::optional<std::string>& previous_summary,
                                      const std::vector<model::ChatMessage>& messages);

}  // namespace velmora::memory
