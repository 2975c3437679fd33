#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "llm/records.hpp"

namespace velmora::memory {

// "User: Hi there": the role's label and the first 400 characters of the content.
std::string format_transcript_line(const llm::ChatMessage& message);

// How much a message is worth keeping word for word when older turns are compacted.
int32_t score_message_salience(const llm::ChatMessage& message);

// Indices of the `n` most salient messages, each with the assistant reply right after it.
std::set<std::size_t> select_salient_messages(const std::vector<llm::ChatMessage>& messages,
                                              std::size_t n);

// A summary built locally, for when the model cannot write one.
std::string summarize_earlier_context(const std::optional<std::string>& previous_summary,
                                      const std::vector<llm::ChatMessage>& messages);

}  // namespace velmora::memory
